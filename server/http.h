// The server's request plumbing: the request and answer as handlers see them, where requests
// are checked once (size, UTF-8, JSON shape), the route table every endpoint group registers
// into, and the answer helpers.
//
// Routes are matched against the raw request target, before any percent-decoding, so an
// escaped "/" inside a user name or e-mail address stays inside its value. A pattern is a
// chain of literal pieces and values; a value is one or more characters other than "/", and
// reaches the handler percent-decoded and checked to be UTF-8.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "online/wire_records.h"
#include "server/request_error.h"

namespace server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as it was read: the whole head and body, within the front's limits.
struct HttpRequest {
  std::string method;  // as sent: "GET", "HEAD", "POST", ...
  std::string target;  // the raw request target, query included
  HeaderList headers;  // in the order sent
  std::string body;
  std::string remoteAddress;  // the client's IP address as text

  // The first value of a header (names compare without case), or nothing.
  std::optional<std::string> Header(std::string_view name) const;
  // The first value of a query parameter, or of a form field when the body is
  // application/x-www-form-urlencoded, decoded ("+" is a space); "" when absent.
  std::string Param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;  // besides Content-Type and Content-Length, which the front sets
  std::string body;
  std::string contentType;

  // Sets a header, replacing one of the same name.
  void SetHeader(std::string_view name, std::string value);
  void SetContent(std::string text, std::string_view type) {
    body = std::move(text);
    contentType = type;
  }
};

// What a handler gets: the request and its decoded path values, in pattern order.
struct Call {
  const HttpRequest& Request;
  std::vector<std::string> Values;

  // The body parsed as one JSON object. Throws RequestError 400 with a readable reason.
  online::Json BodyJson() const;
  // A header's value, or nothing.
  std::optional<std::string> Header(std::string_view name) const { return Request.Header(name); }
};

using Handler = std::function<void(const Call&, HttpResponse&)>;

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
  // than `maxBody` (0: the router's body limit) is refused 413 before the handler runs, and
  // is never read whole.
  void Add(std::string method, Pattern pattern, Handler handler, std::size_t maxBody = 0);
  void SetBodyLimit(std::size_t bytes) { bodyLimit_ = bytes; }
  // The largest body the route of this method and target takes: the body limit for an
  // unknown route (its answer will be 404 or 405).
  std::size_t BodyLimitFor(std::string_view method, std::string_view target) const;
  // Answers one request: 404 for an unknown path, 405 for a known path with another method.
  // A handler's RequestError becomes its answer, a StoreError a 503, anything else a 500.
  void Dispatch(const HttpRequest& req, HttpResponse& res) const;

 private:
  struct Route {
    std::string method;
    Pattern pattern;
    Handler handler;
    std::size_t maxBody = 0;
  };
  // The route for the method and target, and whether any route has that path.
  const Route* Find(std::string_view method, std::string_view target, std::vector<std::string>& values,
                    bool& pathKnown) const;
  std::vector<Route> routes_;
  std::size_t bodyLimit_ = 16 * 1024;
};

// Answer helpers. Error bodies are {"error": "<message>"}.
void AnswerJson(HttpResponse& res, const online::Json& body, int status = 200);
void AnswerText(HttpResponse& res, std::string body, const char* contentType, int status = 200);
void AnswerError(HttpResponse& res, int status, std::string_view message);
// A yes/no check's answer: the bare text "true" or "false".
void AnswerBool(HttpResponse& res, bool yes);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view text);
// Percent-decodes path text ("%2F" -> "/"; "+" stays "+"). Throws RequestError 400 on a
// broken escape or when the result is not UTF-8.
std::string DecodePathValue(std::string_view raw);

}  // namespace server
