// HTTP requests for the game's backend and the connectivity probe, run on worker threads.
//
// A request is sent with Send (its completion runs on the worker thread that made the
// exchange; it must not touch scene objects) or with Fetch (a Task the main thread polls).
// Each request gets its own connection and lives for one exchange; several may be under
// way at once. Redirects are never followed. TLS verification is always on: a request that
// names a trusted certificate file trusts that certificate alone and pins its public key,
// one without trusts the system's authorities.
//
// An origin whose connection set-up ran out of time is taken as unreachable for one
// connect time-out afterwards: requests to it fail at once instead of each waiting out the
// time-out again (so a backend that never answers holds the startup once, not per request).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/routine.h"

namespace platform {

struct HttpRequest {
  std::string method = "GET";  // GET, POST or HEAD
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent with POST
  // Time to set up the connection (TCP and TLS), and for the whole exchange.
  std::chrono::milliseconds connectTimeout{3000};
  std::chrono::milliseconds totalTimeout{10000};
  // A PEM certificate: the only certificate trusted for this request, its public key pinned.
  // Empty: the system's certificate authorities.
  std::string trustedCertificateFile;
  // Requests naming the same lane are performed one after another, in the order they were
  // sent (uploads that must not overtake each other); "" runs at once beside the rest.
  std::string lane;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

// No response: refused or unreachable, name resolution, TLS or pin failure, time-out.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpClient {
 public:
  // The response, or the failure (an HttpError) as an exception pointer.
  using Completion = std::function<void(HttpResponse response, std::exception_ptr failure)>;

  virtual ~HttpClient() = default;
  // Starts the exchange and returns at once; `done` runs once, on a worker thread, when it
  // has ended (also when it failed). A null `done` means nobody waits for the answer.
  virtual void Send(HttpRequest request, Completion done) = 0;

  // The exchange as a task the main thread polls: ends with the response (of any status),
  // or fails with the HttpError.
  engine::Task<HttpResponse> Fetch(HttpRequest request);
};

// libcurl. Its threads are joined when the client goes away: exchanges still under way
// get a short grace to finish (so an upload started just before quitting still goes out),
// then are aborted.
class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient();
  ~CurlHttpClient() override;
  void Send(HttpRequest request, Completion done) override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// "scheme://host:port" of an absolute URL, lower-cased; "" when it has no scheme.
std::string OriginOf(const std::string& url);

// The client the game uses; the platform's own (MakeDefaultHttpClient) until another is
// installed (null puts it back).
HttpClient& GetHttpClient();
void SetHttpClient(std::shared_ptr<HttpClient> client);
// The platform's client: libcurl natively, the browser's fetch in the WebAssembly build.
std::shared_ptr<HttpClient> MakeDefaultHttpClient();

}  // namespace platform
