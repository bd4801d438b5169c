/*
 * Answers GET requests for the browser build by reading files from one folder on each request. A
 * name from the URL must pass a character check and have a known extension before the disk is
 * touched; then the compressed or the plain file is read and the headers are set to match.
 * Whatever fails these steps gets a 404.
 */
#include "server/web_files.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace server {
namespace {

// No slash is among the allowed characters and a leading dot is refused, so neither "../x" nor
// ".." can lead out of the folder.
bool SafeName(const std::string& name) {
  if (name.empty() || name.size() > 100 || name[0] == '.') return false;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool EndsWith(const std::string& s, const char* tail) {
  std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

bool TakesGzip(const HttpRequest& req) {
  auto accept = req.Header("Accept-Encoding");
  return accept && accept->find("gzip") != std::string::npos;
}

// Reads a regular file whole; false when there is none.
bool ReadFile(const std::filesystem::path& file, std::string& out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return static_cast<bool>(in) || in.eof();
}

void Serve(const std::filesystem::path& folder, const std::string& name, const HttpRequest& req, HttpResponse& res) {
  // A request for "app.js.gz" itself ends here with a 404, as ".gz" has no content type; the
  // compressed copy is reached only through "app.js".
  std::string type = WebContentType(name);
  if (!SafeName(name) || type.empty()) return AnswerError(res, 404, "no such file");
  std::string body;
  // When the client takes gzip but there is no ".gz" copy, the second read falls back to the plain
  // file.
  bool gzipped = TakesGzip(req) && ReadFile(folder / (name + ".gz"), body);
  if (!gzipped && !ReadFile(folder / name, body)) return AnswerError(res, 404, "no such file");
  AnswerText(res, std::move(body), type.c_str());
  // The content type still comes from the plain name, so a compressed "app.wasm" stays
  // application/wasm and only this header tells of the packing.
  if (gzipped) res.SetHeader("Content-Encoding", "gzip");
  // Set on plain answers too, so that a cache keeps the two forms apart.
  res.SetHeader("Vary", "Accept-Encoding");
  // A new build is picked up at the next load; the browser asks again each time.
  res.SetHeader("Cache-Control", "no-cache");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.SetHeader("Referrer-Policy", "same-origin");
  // The policy governs the page that loads the other files, so only HTML carries it.
  // 'wasm-unsafe-eval' permits compiling WebAssembly without permitting eval of JavaScript.
  if (EndsWith(name, ".html"))
    res.SetHeader("Content-Security-Policy",
                  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
                  "img-src 'self' data: blob:; connect-src 'self'; frame-ancestors 'none'");
}

}  // namespace

std::string WebContentType(const std::string& name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".data", "application/octet-stream"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
  };
  // The comparison is case-sensitive: "A.PNG" gets an empty type and is not served.
  for (const auto& [ext, type] : kTypes)
    if (EndsWith(name, ext)) return type;
  return {};
}

void RegisterWebFiles(Router& router, const std::filesystem::path& folder) {
  // Relative links need the final slash: "a.js" on a page at /play would mean /a.js, but at /play/
  // it means /play/a.js.
  router.Add("GET", Pattern().Text("/play"), [](const Call&, HttpResponse& res) {
    res.status = 308;
    res.SetHeader("Location", kWebPath);
  });
  // The handlers hold their own copy of the folder, since they run after this function has
  // returned.
  router.Add("GET", Pattern().Text(kWebPath),
             [folder](const Call& call, HttpResponse& res) { Serve(folder, "index.html", call.Request, res); });
  router.Add("GET", Pattern().Text(kWebPath).Value(),
             [folder](const Call& call, HttpResponse& res) { Serve(folder, call.Values[0], call.Request, res); });
}

}  // namespace server
