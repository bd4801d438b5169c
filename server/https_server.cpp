#include "server/https_server.h"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace server {
namespace {

// One write per answer. httplib writes an answer's head and its body with two SSL_write
// calls, and each goes out at once as a TLS record and a packet of its own, so every answer
// with a body costs the client two wake-ups and both sides two system calls. After a
// connection's first request, its write side gets this filter: it holds what one answer
// writes and sends it in one write when the answer is complete (the logger hook runs right
// after httplib's last write of an answer), when OpenSSL flushes (alerts), or when it holds
// more than a full record.
class HeldWrites {
 public:
  static constexpr std::size_t kLimit = 16 * 1024 + 512;

  // Puts the filter on `ssl`'s write side, once per connection.
  static void Install(SSL* ssl) {
    BIO* below = SSL_get_wbio(ssl);
    if (!below || BIO_method_type(below) == Type()) return;
    BIO* filter = BIO_new(Method());
    if (!filter) return;  // answers then simply leave in two writes
    BIO_up_ref(below);    // SSL_set0_wbio gives up the reference SSL held on it
    BIO_push(filter, below);
    SSL_set0_wbio(ssl, filter);
  }
  // Sends what `ssl`'s filter holds, if it has one.
  static void Flush(const SSL* ssl) {
    BIO* w = SSL_get_wbio(ssl);
    if (w && BIO_method_type(w) == Type()) (void)BIO_flush(w);
  }
  // The next write goes out at once (an interim "100 Continue" the client waits for).
  static void PassNext(const SSL* ssl) {
    BIO* w = SSL_get_wbio(ssl);
    if (w && BIO_method_type(w) == Type()) static_cast<HeldWrites*>(BIO_get_data(w))->passNext_ = true;
  }

 private:
  static int Type() {
    static const int type = BIO_get_new_index() | BIO_TYPE_FILTER;
    return type;
  }
  static BIO_METHOD* Method() {
    static BIO_METHOD* method = [] {
      BIO_METHOD* m = BIO_meth_new(Type(), "one write per answer");
      BIO_meth_set_write_ex(m, &Write);
      BIO_meth_set_ctrl(m, &Ctrl);
      BIO_meth_set_create(m, &Create);
      BIO_meth_set_destroy(m, &Destroy);
      return m;
    }();
    return method;
  }
  static int Create(BIO* b) {
    BIO_set_data(b, new HeldWrites);
    BIO_set_init(b, 1);
    return 1;
  }
  static int Destroy(BIO* b) {
    auto* self = static_cast<HeldWrites*>(BIO_get_data(b));
    if (self && BIO_next(b)) Send(b);  // whatever is left, as far as it goes
    delete self;
    BIO_set_data(b, nullptr);
    return 1;
  }
  static int Write(BIO* b, const char* data, std::size_t n, std::size_t* written) {
    auto* self = static_cast<HeldWrites*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    self->held_.append(data, n);
    *written = n;
    if (self->passNext_ || self->held_.size() >= kLimit) {
      self->passNext_ = false;
      if (!Send(b) && !BIO_should_retry(b)) return 0;
    }
    return 1;
  }
  // Writes out what is held; false when not all of it could go (retry flags copied).
  static bool Send(BIO* b) {
    auto* self = static_cast<HeldWrites*>(BIO_get_data(b));
    BIO* next = BIO_next(b);
    std::size_t sent = 0;
    bool ok = true;
    while (sent < self->held_.size()) {
      std::size_t n = 0;
      if (BIO_write_ex(next, self->held_.data() + sent, self->held_.size() - sent, &n) <= 0) {
        BIO_copy_next_retry(b);
        ok = false;
        break;
      }
      sent += n;
    }
    self->held_.erase(0, sent);
    return ok;
  }
  static long Ctrl(BIO* b, int cmd, long num, void* ptr) {
    auto* self = static_cast<HeldWrites*>(BIO_get_data(b));
    BIO* next = BIO_next(b);
    if (!next) return 0;
    switch (cmd) {
      case BIO_CTRL_FLUSH:
        BIO_clear_retry_flags(b);
        if (!Send(b)) return 0;
        return BIO_ctrl(next, cmd, num, ptr);
      case BIO_CTRL_WPENDING: return static_cast<long>(self->held_.size()) + BIO_ctrl(next, cmd, num, ptr);
      default: return BIO_ctrl(next, cmd, num, ptr);
    }
  }

  std::string held_;
  bool passNext_ = false;
};

}  // namespace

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
  http_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    if (req.ssl) HeldWrites::Install(const_cast<SSL*>(req.ssl));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http_->set_logger([](const httplib::Request& req, const httplib::Response&) {
    if (req.ssl) HeldWrites::Flush(req.ssl);
  });
  http_->set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response&) {
    if (req.ssl) HeldWrites::PassNext(req.ssl);
    return 100;
  });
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
