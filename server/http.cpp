/*
 * Turns a raw request into a handler call and an answer. Router finds the route by running each
 * Pattern over the still escaped target; Dispatch then checks the body size, decodes the path
 * values and runs the handler, and what the handler throws becomes an error answer. The route
 * search and size rule are shared with BodyLimitFor, so a limit asked for early agrees with the
 * one Dispatch applies. Query and form parameters are decoded by looser rules than path values: a
 * broken escape there stays as text instead of ending the request.
 */
#include "server/http.h"

#include <algorithm>
#include <cctype>

#include "server/basics.h"
#include "server/log.h"
#include "server/store.h"

namespace server {

// Reads one character per round: the lead byte gives the length and the top bits, each following
// byte adds six. E2 82 AC starts with 2, becomes 0x82 after the second byte and 0x20AC after the
// third.
bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      // A continuation byte with no lead byte, or a byte from F8 up, cannot start a character.
      return false;
    }
    // Checked before the following bytes are read, so a text cut in the middle of a character is
    // never read past its end.
    if (i + static_cast<std::size_t>(len) > n) return false;
    for (int k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest value each length may carry: C0 80 would decode to 0 in two bytes and is
    // refused, so a character has one spelling only.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::string DecodePathValue(std::string_view raw) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // An escape cut off by the end of the text counts as broken, the same as one with a wrong
    // digit.
    int hi = i + 1 < raw.size() ? hex(raw[i + 1]) : -1;
    int lo = i + 2 < raw.size() ? hex(raw[i + 2]) : -1;
    if (hi < 0 || lo < 0) throw RequestError(400, "broken percent escape in the path");
    // "%2F" gives 2 * 16 + 15 = 47, the slash. The loop's own step passes the second digit after
    // the 2 added below.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked on the decoded whole, since one character may be spread over several escapes.
  if (!IsValidUtf8(out)) throw RequestError(400, "the path is not valid UTF-8");
  // "%00" decodes to a valid UTF-8 character and gets past the check above, so it needs its own.
  if (out.find('\0') != std::string::npos) throw RequestError(400, "the path holds a NUL character");
  return out;
}

online::Json Call::BodyJson() const {
  if (!IsValidUtf8(Request.body)) throw RequestError(400, "the request body is not valid UTF-8");
  try {
    return online::ParseWireText(Request.body);
  } catch (const online::WireFormatError& e) {
    throw RequestError(400, std::string("the request body is not a JSON object: ") + e.what());
  }
}

namespace {

// Header names compare without the case of ASCII letters.
bool SameName(std::string_view a, std::string_view b) { return a.size() == b.size() && LowerAscii(a) == LowerAscii(b); }

// Query and form text: "+" is a space, "%XX" a byte; a broken escape stays as it is.
std::string DecodeFormText(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      // Both digits were checked above, so stoi cannot throw here.
      out += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits at "&" and "=" before decoding, so an escaped one stays inside its name or value. The
// first pair with the name wins; in "a=1&b" the name b is found with an empty value, which differs
// from nothing found.
std::optional<std::string> FindParam(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    std::size_t eq = pair.find('=');
    if (DecodeFormText(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : DecodeFormText(pair.substr(eq + 1));
    // Needed for the loop to end: npos + 1 wraps to 0, and the last pair would be looked at again
    // without end.
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (SameName(key, name)) return value;
  return std::nullopt;
}

// The query goes first: a parameter present there, even empty, hides a form field of the same
// name.
std::string HttpRequest::Param(std::string_view name) const {
  std::size_t q = target.find('?');
  if (q != std::string::npos)
    if (auto v = FindParam(std::string_view(target).substr(q + 1), name)) return *v;
  auto type = Header("Content-Type");
  // Compares only the start, so a charset after the media type does not matter.
  if (type && type->rfind("application/x-www-form-urlencoded", 0) == 0)
    if (auto v = FindParam(body, name)) return *v;
  return {};
}

void HttpResponse::SetHeader(std::string_view name, std::string value) {
  for (auto& [key, v] : headers)
    if (SameName(key, name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::string(name), std::move(value));
}

// Joins neighbouring literals into one piece, so a pattern built from several Text calls matches
// as if written in one.
Pattern& Pattern::Text(std::string_view literal) {
  if (!pieces_.empty() && !pieces_.back().isValue)
    pieces_.back().text += literal;
  else
    pieces_.push_back({false, std::string(literal)});
  return *this;
}

Pattern& Pattern::Value() {
  pieces_.push_back({true, {}});
  return *this;
}

bool Pattern::Match(std::string_view path, std::vector<std::string>& values) const {
  values.clear();
  return MatchFrom(0, path, values);
}

// Matches the pieces from `piece` on against what is left of the path, going back to a shorter
// value when the rest does not fit. With value, "-", value, the path "x-y-z" gives "x-y" and "z".
bool Pattern::MatchFrom(std::size_t piece, std::string_view rest, std::vector<std::string>& values) const {
  // The pattern is used up, so the path must be too: a pattern never matches just the start of a
  // path.
  if (piece == pieces_.size()) return rest.empty();
  const Piece& p = pieces_[piece];
  if (!p.isValue) {
    // A rest shorter than the literal compares unequal here, which keeps the substr below within
    // range.
    if (rest.substr(0, p.text.size()) != p.text) return false;
    return MatchFrom(piece + 1, rest.substr(p.text.size()), values);
  }
  // A value: try every length of at least one character without "/", longest first.
  std::size_t maxLen = rest.find('/');
  if (maxLen == std::string_view::npos) maxLen = rest.size();
  for (std::size_t len = maxLen; len >= 1; --len) {
    values.emplace_back(rest.substr(0, len));
    if (MatchFrom(piece + 1, rest.substr(len), values)) return true;
    // Takes back the failed try, so `values` is empty again when the whole match fails.
    values.pop_back();
  }
  return false;
}

std::string Pattern::Describe() const {
  std::string out;
  for (const auto& p : pieces_) out += p.isValue ? "{}" : p.text;
  return out;
}

void Router::Add(std::string method, Pattern pattern, Handler handler, std::size_t maxBody) {
  routes_.push_back({std::move(method), std::move(pattern), std::move(handler), maxBody});
}

// Routes are tried in the order they were added, and the first with both path and method wins. A
// path match with another method only sets pathKnown and the search goes on. The pointer returned
// points into routes_, so adding a route later may invalidate it.
const Router::Route* Router::Find(std::string_view method, std::string_view target, std::vector<std::string>& values,
                                  bool& pathKnown) const {
  std::string_view withoutQuery = target.substr(0, target.find('?'));
  std::string_view routeMethod = method == "HEAD" ? std::string_view("GET") : method;
  pathKnown = false;
  std::vector<std::string_view> candidates{target};
  if (withoutQuery.size() != target.size()) candidates.push_back(withoutQuery);
  for (std::string_view path : candidates) {
    for (const auto& r : routes_) {
      if (!r.pattern.Match(path, values)) continue;
      pathKnown = true;
      if (r.method == routeMethod) return &r;
    }
  }
  return nullptr;
}

// Runs the same search as Dispatch, so a body can be refused from its head alone by the limit that
// Dispatch would apply.
std::size_t Router::BodyLimitFor(std::string_view method, std::string_view target) const {
  std::vector<std::string> values;
  bool known = false;
  const Route* r = Find(method, target, values, known);
  return r && r->maxBody ? r->maxBody : bodyLimit_;
}

void Router::Dispatch(const HttpRequest& req, HttpResponse& res) const {
  std::vector<std::string> raw;
  bool pathKnown = false;
  const Route* r = Find(req.method, req.target, raw, pathKnown);
  if (!r) {
    if (pathKnown)
      AnswerError(res, 405, "method not allowed here");
    else
      AnswerError(res, 404, "no such endpoint");
    return;
  }
  if (req.body.size() > (r->maxBody ? r->maxBody : bodyLimit_)) {
    AnswerError(res, 413, "the request body is too large");
    return;
  }
  try {
    // Values are decoded inside the try, so a broken escape is answered 400 before the handler
    // runs.
    Call call{req, {}};
    for (const auto& v : raw) call.Values.push_back(DecodePathValue(v));
    r->handler(call, res);
  } catch (const RequestError& e) {
    // Replaces status, body and content type only; headers the handler had set before it threw
    // stay in the answer.
    AnswerError(res, e.status, e.what());
    if (e.retryAfter > 0) res.SetHeader("Retry-After", std::to_string(e.retryAfter));
  } catch (const online::WireFormatError& e) {
    AnswerError(res, 400, e.what());
  } catch (const StoreError& e) {
    // The log names the route by its pattern, with "{}" for the values, so user names in the path
    // are not written to it. The client gets a general text, and the details go to the log only.
    LogLimited("storage fault", "storage fault on " + r->pattern.Describe() + ": " + e.what());
    AnswerError(res, 503, "the store is not available, try again later");
  } catch (const std::exception& e) {
    LogLimited("request failed", std::string("request failed on ") + r->pattern.Describe() + ": " + e.what());
    AnswerError(res, 500, "internal error");
  }
}

void AnswerJson(HttpResponse& res, const online::Json& body, int status) {
  res.status = status;
  res.SetContent(body.dump(), "application/json; charset=utf-8");
}

void AnswerText(HttpResponse& res, std::string body, const char* contentType, int status) {
  res.status = status;
  res.SetContent(std::move(body), contentType);
}

void AnswerError(HttpResponse& res, int status, std::string_view message) {
  online::Json j = online::Json::object();
  // Messages are ours, but may quote request text: never let that make the answer fail.
  j["error"] = IsValidUtf8(message) ? std::string(message) : std::string("bad request");
  AnswerJson(res, j, status);
}

void AnswerBool(HttpResponse& res, bool yes) { AnswerText(res, yes ? "true" : "false", "text/plain; charset=utf-8"); }

}  // namespace server
