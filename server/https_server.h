// The HTTPS front: cpp-httplib's server with the limits set, every request going through the
// route table, and a stop that lets requests under way finish.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "server/app.h"
#include "server/tls.h"

namespace httplib {
class Server;
class SSLServer;
}  // namespace httplib

namespace server {

class HttpsServer {
 public:
  // `mountFirst` may add handlers straight onto the HTTP server (the account service's);
  // they are tried before the route table.
  HttpsServer(ServerContext& ctx, const TlsFiles& tls, const ServerLimits& limits,
              const std::function<void(httplib::Server&)>& mountFirst = {});
  ~HttpsServer();

  // Binds to host:port (port 0: any free port) and returns the port. Throws when it cannot.
  int Bind(const std::string& host, int port);
  // Answers requests until Stop; returns once every request under way has been answered.
  void Serve();
  // Safe from any thread.
  void Stop();

 private:
  ServerContext& ctx_;
  Router router_;
  std::unique_ptr<httplib::SSLServer> http_;
};

}  // namespace server
