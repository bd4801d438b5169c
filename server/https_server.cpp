#include "server/https_server.h"

#include <httplib.h>

#include <cstdio>
#include <stdexcept>

namespace server {

HttpsServer::HttpsServer(ServerContext& ctx, const TlsFiles& tls, const ServerLimits& limits,
                         const std::function<void(httplib::Server&)>& mountFirst)
    : ctx_(ctx) {
  router_.SetBodyLimit(limits.MaxBodyBytes);
  RegisterAllApis(ctx_, router_);
  http_ = std::make_unique<httplib::SSLServer>(tls.CertPath.c_str(), tls.KeyPath.c_str());
  if (!http_->is_valid()) throw std::runtime_error("cannot load the certificate " + tls.CertPath + " and its key");
  int threads = limits.Threads;
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  // Bodies up to the largest a route takes (tournament recordings); the route table holds
  // every other route to MaxBodyBytes.
  http_->set_payload_max_length(router_.LargestBody());
  http_->set_keep_alive_max_count(static_cast<std::size_t>(limits.KeepAliveMaxRequests));
  http_->set_keep_alive_timeout(limits.KeepAliveSeconds);
  http_->set_read_timeout(limits.ReadTimeoutSeconds, 0);
  http_->set_write_timeout(limits.WriteTimeoutSeconds, 0);
  http_->set_tcp_nodelay(true);
  if (mountFirst) mountFirst(*http_);
  Router* router = &router_;
  auto dispatch = [router](const httplib::Request& req, httplib::Response& res) { router->Dispatch(req, res); };
  for (const char* any : {".*"}) {
    http_->Get(any, dispatch);
    http_->Post(any, dispatch);
    http_->Put(any, dispatch);
    http_->Delete(any, dispatch);
    http_->Patch(any, dispatch);
    http_->Options(any, dispatch);
  }
  http_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tumblefern-server: request failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "tumblefern-server: request failed\n");
    }
    AnswerError(res, 500, "internal error");
  });
  // Answers httplib makes itself (a body over the cap, a malformed request) get a JSON body too.
  http_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* reason = res.status == 413   ? "the request body is too large"
                         : res.status == 414 ? "the request path is too long"
                         : res.status == 400 ? "malformed request"
                                             : "request refused";
    AnswerError(res, res.status, reason);
  });
}

HttpsServer::~HttpsServer() = default;

int HttpsServer::Bind(const std::string& host, int port) {
  int bound = port == 0 ? http_->bind_to_any_port(host) : (http_->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
  return bound;
}

void HttpsServer::Serve() { http_->listen_after_bind(); }

void HttpsServer::Stop() { http_->stop(); }

}  // namespace server
