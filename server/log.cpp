/*
 * Counts the lines of each kind in a window of their own, under one mutex, and drops those beyond
 * the cap. What passes goes to the sink after the lock is released, so a slow sink holds up no
 * other kind. LogLimited shares one limiter across the process.
 */
#include "server/log.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace server {

struct LogLimiter::State {
  struct Kind {
    std::chrono::steady_clock::time_point windowStart{};
    int written = 0;
    long long leftOut = 0;
  };
  std::mutex mutex;
  std::map<std::string, Kind, std::less<>> kinds;
};

LogLimiter::LogLimiter(std::function<void(const std::string&)> sink, Clock clock)
    : sink_(std::move(sink)), clock_(std::move(clock)), state_(new State) {}

LogLimiter::~LogLimiter() { delete state_; }

void LogLimiter::Write(std::string_view kind, const std::string& line) {
  auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
  std::string note;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->kinds.find(kind);
    if (it == state_->kinds.end()) {
      // A bounded number of kinds: they are the server's own words, never request text.
      it = state_->kinds.emplace(std::string(kind), State::Kind{now, 0, 0}).first;
    }
    State::Kind& k = it->second;
    // The window opens at the kind's first line, not on the clock's minute. With 12 lines left
    // out, the first line after 60 seconds writes the note for 12, then itself.
    if (now - k.windowStart >= kWindow) {
      if (k.leftOut > 0)
        note = std::to_string(k.leftOut) + " more line(s) of the kind \"" + std::string(kind) + "\" were left out";
      k = {now, 0, 0};
    }
    if (k.written >= kLinesPerWindow) {
      ++k.leftOut;
      return;
    }
    ++k.written;
  }
  if (!note.empty()) sink_(note);
  sink_(line);
}

void LogLimited(std::string_view kind, const std::string& line) {
  static LogLimiter limiter(
      [](const std::string& text) { std::fprintf(stderr, "tumblefern-server: %s\n", text.c_str()); });
  limiter.Write(kind, line);
}

}  // namespace server
