// The server's lines on standard error, "tumblefern-server: <line>". Lines of one kind are
// rate-limited: a fault that every request meets (a full disk, a store gone) writes the first
// few lines of each minute and then how many more there were, not one line per request.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace server {

// Writes `line` unless `kind` has had its share this minute; the next line of that kind
// after the minute says how many were left out.
void LogLimited(std::string_view kind, const std::string& line);

// The limiter itself, for a sink and clock of one's own (tests).
class LogLimiter {
 public:
  static constexpr int kLinesPerWindow = 5;
  static constexpr std::chrono::seconds kWindow{60};

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit LogLimiter(std::function<void(const std::string&)> sink, Clock clock = {});
  ~LogLimiter();
  void Write(std::string_view kind, const std::string& line);

 private:
  struct State;
  std::function<void(const std::string&)> sink_;
  Clock clock_;
  State* state_;
};

}  // namespace server
