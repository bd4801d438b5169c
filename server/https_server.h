// The HTTPS front: an event-driven server (Boost.Beast over Boost.Asio, TLS by OpenSSL) that
// reads requests on a few I/O threads and runs their handlers on a bounded pool of workers.
//
// A client costs no worker until its whole request has arrived, and only bounded memory:
// the head is held to a size and a number of lines, the body to its route's cap whatever its
// framing; the TLS handshake and the request head each have a deadline, an idle kept-alive
// connection is closed, and connections are capped per client address and in total (503
// beyond). Every request goes through the route table.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "server/app.h"
#include "server/tls.h"

namespace server {

class HttpsServer {
 public:
  // `addRoutes` may add routes of its own to the route table (the account service's).
  // Throws when the certificate or its key cannot be loaded.
  HttpsServer(ServerContext& ctx, const TlsFiles& tls, const ServerLimits& limits,
              const std::function<void(Router&)>& addRoutes = {});
  ~HttpsServer();

  // Binds to host:port (port 0: any free port) and returns the port. Throws when it cannot.
  int Bind(const std::string& host, int port);
  // Answers requests until Stop; returns once every request under way has been answered.
  void Serve();
  // Safe from any thread, also before Serve.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
