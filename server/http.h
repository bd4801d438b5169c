// The server's request plumbing: where requests enter and are checked once (size, UTF-8,
// JSON shape), the route table the endpoint groups register into, and the answer helpers.
//
// Routes are matched against the raw request target, before any percent-decoding, so an
// escaped "/" inside a user name or e-mail address stays inside its value. A pattern is a
// chain of literal pieces and values; a value is one or more characters other than "/", and
// reaches the handler percent-decoded and checked to be UTF-8.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "online/wire_records.h"

namespace server {

// A request refused where it enters; becomes an answer with this status and message.
class RequestError : public std::runtime_error {
 public:
  RequestError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

// What a handler gets: the request and its decoded path values, in pattern order.
struct Call {
  const httplib::Request& Request;
  std::vector<std::string> Values;

  // The body parsed as one JSON object. Throws RequestError 400 with a readable reason.
  online::Json BodyJson() const;
  // A header's value, or nothing.
  std::optional<std::string> Header(std::string_view name) const;
};

using Handler = std::function<void(const Call&, httplib::Response&)>;

// A route pattern: literal text with a value wherever Value() was appended.
class Pattern {
 public:
  Pattern& Text(std::string_view literal);
  Pattern& Value();

  // Matches a raw path; fills `values` (still escaped) on success.
  bool Match(std::string_view path, std::vector<std::string>& values) const;
  std::string Describe() const;

 private:
  struct Piece {
    bool isValue = false;
    std::string text;
  };
  bool MatchFrom(std::size_t piece, std::string_view rest, std::vector<std::string>& values) const;
  std::vector<Piece> pieces_;
};

class Router {
 public:
  // Registers a handler for a method ("GET" also answers HEAD) and pattern. A body larger
  // than `maxBody` (0: the router's body limit) is answered 413 before the handler runs.
  void Add(std::string method, Pattern pattern, Handler handler, std::size_t maxBody = 0);
  void SetBodyLimit(std::size_t bytes) { bodyLimit_ = bytes; }
  // The largest body any route takes.
  std::size_t LargestBody() const;
  // Answers one request: 404 for an unknown path, 405 for a known path with another method.
  void Dispatch(const httplib::Request& req, httplib::Response& res) const;

 private:
  struct Route {
    std::string method;
    Pattern pattern;
    Handler handler;
    std::size_t maxBody = 0;
  };
  std::vector<Route> routes_;
  std::size_t bodyLimit_ = 16 * 1024;
};

// Answer helpers. Error bodies are {"error": "<message>"}.
void AnswerJson(httplib::Response& res, const online::Json& body, int status = 200);
void AnswerText(httplib::Response& res, std::string body, const char* contentType, int status = 200);
void AnswerError(httplib::Response& res, int status, std::string_view message);
// A yes/no check's answer: the bare text "true" or "false".
void AnswerBool(httplib::Response& res, bool yes);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view text);
// Percent-decodes path text ("%2F" -> "/"; "+" stays "+"). Throws RequestError 400 on a
// broken escape or when the result is not UTF-8.
std::string DecodePathValue(std::string_view raw);

}  // namespace server
