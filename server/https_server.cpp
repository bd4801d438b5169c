/*
 * Serves HTTP/1 over TLS on asynchronous I/O, with handlers on a separate worker pool. The
 * acceptor counts each client against the caps and makes a Connection, which goes through
 * handshake, head, body, handler and answer, then reads the next request or closes. Each
 * connection runs on its own strand and lives as long as a pending operation holds a pointer to
 * it; its destructor gives its place in the counts back. Impl's mutex guards the counts and the
 * list of open connections, which Stop walks. Bind must come before Serve, and Serve returns once
 * Stop was called and the last connection has ended.
 */
#include "server/https_server.h"

#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "server/log.h"

namespace server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using std::chrono::seconds;

// TLS 1.2 offers only forward-secret AEAD suites; TLS 1.3's own suites are all AEAD.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Connections beyond a cap are answered 503; at most this many at once, the rest are closed
// as they come.
constexpr int kMaxRefusing = 64;
// What an answer that ends a connection early reads and throws away, at most, so that the
// client sees the answer instead of a reset: bytes, and seconds.
constexpr std::size_t kDrainBytes = 16 << 20;
constexpr int kDrainSeconds = 2;
// What a body still coming is given once the server stops.
constexpr std::chrono::seconds kStopGrace{5};

// Handlers run here, never on the I/O threads; a bounded queue in front.
class WorkerPool {
 public:
  // Starts the threads in the body, when all members exist. A thread uses the mutex, the queue and
  // the flag at once, which is also why threads_ is declared last.
  WorkerPool(int threads, std::size_t queueLength) : queueLength_(queueLength) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
  }
  // Jobs still queued are run before the threads end, so destruction can take as long as those
  // jobs do.
  ~WorkerPool() {
    {
      // The flag is set under the mutex, so a thread between testing its condition and going to
      // sleep cannot miss the wake-up.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // False when the queue is full.
  bool TrySubmit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      // Counts waiting jobs only; those already taken by a thread are not in the queue. With a
      // length of 0 every job is refused, even when the threads are idle.
      if (jobs_.size() >= queueLength_) return false;
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Reached with an empty queue only when stopping, since the wait ends for one of the two
        // reasons. Testing the queue and not the flag is what lets the remaining jobs run first.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without the mutex, so other threads can take jobs meanwhile. An exception leaving the
      // job would end the process, so a job must catch its own.
      job();
    }
  }

  std::size_t queueLength_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Served connections count against the total and their address. Refused ones count only against
// kMaxRefusing and still go through the handshake and a request head, because the 503 has to be
// sent inside TLS.
enum class Admission { Served, Refused };

// The PROXY protocol header a load balancer opens its connections with (version 1, text, or
// version 2, binary): the client's address, taken from what a balancer in front says.
enum class ProxyHeader { NeedMore, Bad, Done };
// The most that is read while looking for the header; a header that announces more is Bad. After
// the 16 fixed bytes of version 2 this leaves 520 for addresses and extras.
constexpr std::size_t kMaxProxyHeader = 536;

// Works on everything received so far and starts over on each call, so it keeps no state between
// reads. `used` is set when the answer is Done and tells how many bytes to drop; what follows
// belongs to the TLS handshake. `address` is left as it was when the header names no client
// address.
ProxyHeader ParseProxyHeader(std::string_view in, std::string& address, std::size_t& used) {
  // The length is given explicitly because the signature holds a zero byte, where a plain literal
  // would end.
  static constexpr std::string_view kV2("\r\n\r\n\0\r\nQUIT\n", 12);
  // Too short to tell the versions apart for certain: waits as long as the bytes could still begin
  // either form, and gives up at the first that fits neither.
  if (in.size() < kV2.size()) {
    bool prefix =
        kV2.substr(0, in.size()) == in || std::string_view("PROXY ").substr(0, std::min<std::size_t>(in.size(), 6)) ==
                                              in.substr(0, std::min<std::size_t>(in.size(), 6));
    return prefix ? ProxyHeader::NeedMore : ProxyHeader::Bad;
  }
  if (in.substr(0, kV2.size()) == kV2) {
    if (in.size() < 16) return ProxyHeader::NeedMore;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    // The length counts what follows the 16 fixed bytes, high byte first: 00 0C is 12, so the
    // header ends after 28 bytes.
    std::size_t length = (std::size_t{byte(14)} << 8) | byte(15);
    // Refused before waiting for the rest, so a length that can never fit does not hold the
    // connection until its timeout.
    if ((byte(12) >> 4) != 2 || 16 + length > kMaxProxyHeader) return ProxyHeader::Bad;
    if (in.size() < 16 + length) return ProxyHeader::NeedMore;
    used = 16 + length;
    if ((byte(12) & 0xF) == 0) return ProxyHeader::Done;  // LOCAL: the balancer's own (health checks)
    if ((byte(12) & 0xF) != 1) return ProxyHeader::Bad;
    // The high half of this byte is the address family: 1 is IPv4, with two addresses of 4 bytes
    // and two ports of 2, 12 in all. The source address comes first, at byte 16.
    if (byte(13) >> 4 == 1 && length >= 12) {
      net::ip::address_v4::bytes_type b;
      std::copy(in.begin() + 16, in.begin() + 20, b.begin());
      address = net::ip::address_v4(b).to_string();
    } else if (byte(13) >> 4 == 2 && length >= 36) {
      net::ip::address_v6::bytes_type b;
      std::copy(in.begin() + 16, in.begin() + 32, b.begin());
      net::ip::address_v6 v6(b);
      // An IPv4 client written in IPv6 form gets its IPv4 text, so it is counted under one address
      // whichever way it came.
      address = v6.is_v4_mapped() ? net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string() : v6.to_string();
    }
    // Any other family, or a block too short for its family, is accepted and keeps the address
    // passed in.
    return ProxyHeader::Done;
  }
  if (in.substr(0, 6) != "PROXY ") return ProxyHeader::Bad;
  std::size_t end = in.find("\r\n");
  // Without a line end the text form may still be on its way, but only up to 107 bytes; a longer
  // start is refused.
  if (end == std::string_view::npos) return in.size() < 108 ? ProxyHeader::NeedMore : ProxyHeader::Bad;
  used = end + 2;
  std::string_view line = in.substr(6, end - 6);  // "TCP4 src dst sport dport" or "UNKNOWN ..."
  if (line.rfind("UNKNOWN", 0) == 0) return ProxyHeader::Done;
  if (line.rfind("TCP4 ", 0) != 0 && line.rfind("TCP6 ", 0) != 0) return ProxyHeader::Bad;
  std::string_view rest = line.substr(5);
  beast::error_code ec;
  auto parsed = net::ip::make_address(std::string(rest.substr(0, rest.find(' '))), ec);
  // The address is parsed and written out again, so different spellings of one address share one
  // entry in the counts.
  if (ec) return ProxyHeader::Bad;
  address = parsed.to_string();
  return ProxyHeader::Done;
}

// A request the parser refused (as opposed to a connection that ended or timed out).
bool IsMalformed(const beast::error_code& ec) {
  static const auto& kHttp = beast::error_code(http::error::bad_target).category();
  return ec && ec.category() == kHttp && ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_more;
}

class Connection;

}  // namespace

struct HttpsServer::Impl {
  Impl(ServerContext& c, const ServerLimits& l)
      : ctx(c), limits(l), workers(l.Threads, static_cast<std::size_t>(l.QueuedRequests)) {}

  // Counts a new connection from `address`: served, refused (503), or nothing (close it).
  std::optional<Admission> Admit(const std::string& address) {
    std::lock_guard lock(mutex);
    // Creates an entry of 0 for an address not seen before; the reference stays usable until the
    // erase below.
    int& mine = perAddress[address];
    if (served < limits.MaxConnections && mine < limits.MaxConnectionsPerAddress) {
      ++mine;
      ++served;
      return Admission::Served;
    }
    // Removes the entry just created when nothing was counted on it, so refused clients do not
    // make the map grow.
    if (mine == 0) perAddress.erase(address);
    if (refusing < kMaxRefusing) {
      ++refusing;
      return Admission::Refused;
    }
    return std::nullopt;
  }
  // Undoes exactly what Admit counted, so it must be called once per admission with the same
  // address and kind. The address entry goes when its count reaches 0.
  void Release(const std::string& address, Admission admission) {
    std::lock_guard lock(mutex);
    if (admission == Admission::Refused) {
      --refusing;
      return;
    }
    --served;
    auto it = perAddress.find(address);
    if (it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
  }

  void Accept();
  void OnAccept(beast::error_code ec, tcp::socket socket);

  ServerContext& ctx;
  ServerLimits limits;
  Router router;
  net::io_context ioc;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  net::steady_timer acceptPause{ioc};
  // Atomic because connections read it on their own strands while Stop's handler sets it on
  // another I/O thread.
  std::atomic<bool> stopping{false};

  std::mutex mutex;  // guards the counts and the connection list
  std::unordered_map<std::string, int> perAddress;
  int served = 0;
  int refusing = 0;
  // Plain pointers that keep nothing alive: a connection enters itself when constructed and leaves
  // in its destructor, both under the mutex.
  std::unordered_set<Connection*> open;

  WorkerPool workers;  // last: its threads end before the rest goes
};

namespace {

// One client connection, from the handshake to the close. Everything but the handler runs
// on the connection's strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `admission` is empty behind a balancer: the connection is admitted once its PROXY header
  // has named the client.
  Connection(HttpsServer::Impl& s, tcp::socket socket, std::string address, std::optional<Admission> admission)
      : s_(s),
        stream_(std::move(socket), s.tls),
        buffer_(s.limits.MaxHeadBytes + 1024),
        address_(std::move(address)),
        admission_(admission) {
    std::lock_guard lock(s_.mutex);
    s_.open.insert(this);
  }
  // Runs when the last pending operation lets go of the connection.
  ~Connection() {
    {
      // The lock ends with this block because Release takes the same mutex, which cannot be locked
      // twice by one thread.
      std::lock_guard lock(s_.mutex);
      s_.open.erase(this);
    }
    // Uses address_ as it stood at admission, so address_ must not change once the connection is
    // admitted. A connection that was never admitted has nothing to give back.
    if (admission_) s_.Release(address_, *admission_);
  }

  // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
  // object.
  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->admission_) return self->Handshake();
      // Set once for the whole PROXY header and not again per read, so sending it byte by byte
      // gains no time. The handshake then starts its own period.
      self->Lowest().expires_after(seconds(self->Limits().HandshakeSeconds));
      self->ReadProxyHeader();
    });
  }

  // The server stops: a connection waiting for a client or for the rest of a head is closed;
  // a body still coming gets a few seconds more; a request whose handler runs is answered.
  void StopWhenIdle() {
    // Moves to the connection's strand, since state_ and the deadlines are touched only there.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      switch (self->state_) {
        case State::Handshake:
        case State::Idle:
        // Cancelling makes the pending read finish with an error, and its handler then closes the
        // connection.
        case State::Head: self->Lowest().cancel(); break;
        case State::Body: {
          auto grace = std::chrono::steady_clock::now() + kStopGrace;
          // Only ever shortens the time: a body with 2 seconds left keeps those 2, one with 30
          // left gets 5. Both the stored deadline and the running timer are changed, as the next
          // ReadBody works its time out from the stored one.
          if (grace < self->bodyDeadline_) {
            self->bodyDeadline_ = grace;
            self->Lowest().expires_at(grace);
          }
          break;
        }
        // A connection in Working or Writing finishes its answer; Write and ReadRequest look at
        // the stopping flag and do not go on to another request.
        default: break;
      }
    });
  }

 private:
  // Tells StopWhenIdle what the connection is waiting for, so each step sets it before starting
  // its operation.
  enum class State { Handshake, Idle, Head, Body, Working, Writing, Closing };

  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }
  const ServerLimits& Limits() const { return s_.limits; }

  void ReadProxyHeader() {
    state_ = State::Handshake;
    // Reads from the TCP layer below TLS, as the header comes in plain text before the handshake.
    // The room asked for shrinks as the buffer fills, so no more than kMaxProxyHeader bytes
    // gather.
    stream_.next_layer().async_read_some(buffer_.prepare(kMaxProxyHeader - buffer_.size()),
                                         [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                           self->buffer_.commit(n);
                                           if (ec) return self->Close();
                                           auto data = self->buffer_.data();
                                           std::string_view in(static_cast<const char*>(data.data()), data.size());
                                           std::size_t used = 0;
                                           switch (ParseProxyHeader(in, self->address_, used)) {
                                             case ProxyHeader::NeedMore:
                                               // The buffer is full and the header still
                                               // incomplete: another read would have no room.
                                               if (self->buffer_.size() >= kMaxProxyHeader) return self->Close();
                                               return self->ReadProxyHeader();
                                             case ProxyHeader::Bad: return self->Close();
                                             case ProxyHeader::Done: break;
                                           }
                                           self->buffer_.consume(used);
                                           // Comes after the parse has replaced address_, so the
                                           // caps count the client and not the balancer.
                                           self->admission_ = self->s_.Admit(self->address_);
                                           if (!self->admission_) return self->Close();
                                           self->Handshake();
                                         });
  }

  void Handshake() {
    state_ = State::Handshake;
    Lowest().expires_after(seconds(Limits().HandshakeSeconds));
    // What came after a PROXY header is the start of the handshake.
    stream_.async_handshake(ssl::stream_base::server, buffer_.data(),
                            [self = shared_from_this()](beast::error_code ec, std::size_t used) {
                              // Drops what the handshake took from the buffer, so that those bytes
                              // are not read again as the start of a request.
                              self->buffer_.consume(used);
                              if (ec) return self->Close();
                              self->ReadRequest();
                            });
  }

  void ReadRequest() {
    state_ = State::Idle;
    // Catches a connection that was answering when the server stopped and now comes back for its
    // next request.
    if (s_.stopping) return Close();
    // A parser handles one message only, so every request gets a new one.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(Limits().MaxHeadBytes));
    // The route's cap is known once the head is read; until then no length is too large.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // A new connection's head is due within the head's time from the handshake's end; a
    // kept-alive one may idle for its idle time first, and then has the head's time.
    if (served_ == 0 || buffer_.size() > 0) {
      headDeadline_ = std::chrono::steady_clock::now() + seconds(Limits().HeadSeconds);
      return ReadHead();
    }
    Lowest().expires_after(seconds(Limits().KeepAliveSeconds));
    // Waits for the first bytes only; the buffer keeps them for the parser. The size is held to
    // the room left because prepare throws when asked for more than the buffer's maximum.
    stream_.async_read_some(buffer_.prepare(std::min<std::size_t>(4096, buffer_.max_size() - buffer_.size())),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec) return self->Close();
                              self->headDeadline_ =
                                  std::chrono::steady_clock::now() + seconds(self->Limits().HeadSeconds);
                              self->ReadHead();
                            });
  }

  void ReadHead() {
    state_ = served_ == 0 && buffer_.size() == 0 ? State::Idle : State::Head;
    // A fixed point in time, not a period from now: a client that sends its head slowly does not
    // extend it.
    Lowest().expires_at(headDeadline_);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHead(ec); });
  }

  void OnHead(beast::error_code ec) {
    // Order matters in these tests: the size errors are also parser errors, and IsMalformed below
    // would turn them into a 400.
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
      return Refuse(431, "the request head is too large");
    if (IsMalformed(ec)) return Refuse(400, "malformed request");
    if (ec) return Close();
    const auto& head = parser_->get();
    if (std::distance(head.begin(), head.end()) > Limits().MaxHeaderLines)
      return Refuse(431, "the request has too many header lines");
    // Only now can an over-cap connection be told so, as this is the first point where an HTTP
    // answer can follow a request.
    if (admission_ == Admission::Refused)
      return Refuse(503, "the server has too many connections open, try again later", 1);
    method_ = std::string(head.method_string());
    // Needs the method and target, and so has to wait for the head. HEAD gets the limit of the GET
    // route.
    std::size_t limit = s_.router.BodyLimitFor(method_, head.target());
    // Refuses by the announced length before any of the body is asked for. A chunked body
    // announces none and is held by the parser's limit set below.
    if (auto length = parser_->content_length(); length && *length > limit)
      return Refuse(413, "the request body is too large");
    parser_->body_limit(limit);
    if (parser_->is_done()) return Dispatch();
    // The client waits for a go-ahead before sending its body. It is given after the size check,
    // so a body too large is refused without being sent.
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      state_ = State::Writing;
      // Shared with the completion handler because the message must outlive the asynchronous
      // write.
      auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, head.version());
      Lowest().expires_after(seconds(Limits().WriteTimeoutSeconds));
      http::async_write(stream_, *interim, [self = shared_from_this(), interim](beast::error_code ec, std::size_t) {
        if (ec) return self->Close();
        self->StartBody();
      });
      return;
    }
    StartBody();
  }

  void StartBody() {
    state_ = State::Body;
    // The time for the whole body; ReadBody also limits each single wait within it.
    bodyDeadline_ = std::chrono::steady_clock::now() + seconds(Limits().BodySeconds);
    ReadBody();
  }

  void ReadBody() {
    auto left = bodyDeadline_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return Close();
    // The shorter of the two limits counts: with 3 seconds left for the body and a read timeout of
    // 10, this read gets 3.
    Lowest().expires_after(std::min<std::chrono::steady_clock::duration>(left, seconds(Limits().ReadTimeoutSeconds)));
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == http::error::body_limit) return self->Refuse(413, "the request body is too large");
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return self->Refuse(431, "the request's trailer is too large");
      if (IsMalformed(ec)) return self->Refuse(400, "malformed request");
      if (ec) return self->Close();
      if (self->parser_->is_done()) return self->Dispatch();
      // Calls itself from the completion handler, so the stack does not grow with the number of
      // reads.
      self->ReadBody();
    });
  }

  // The whole request is here: its handler runs on a worker, and the answer comes back here.
  void Dispatch() {
    state_ = State::Working;
    // No network operation runs while the handler works, so no timer should either; Write sets the
    // next one.
    Lowest().expires_never();
    auto& head = parser_->get();
    keepAlive_ = head.keep_alive();
    version_ = head.version();
    auto req = std::make_shared<HttpRequest>();
    req->method = method_;
    // Target, fields and body are copied or moved out before the parser is reset, because they
    // point into its message.
    req->target = std::string(head.target());
    for (const auto& field : head)
      req->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    req->body = std::move(head.body());
    // The address the connection was counted under: the one from the PROXY header where there is
    // one.
    req->remoteAddress = address_;
    parser_.reset();
    // While the handler runs, this connection has nothing pending on the io_context. Without the
    // guard the context could run out of work after a stop, Serve would return, and the answer
    // would never be written.
    auto work = std::make_shared<net::executor_work_guard<net::io_context::executor_type>>(s_.ioc.get_executor());
    // The job runs off the strand, so it touches only its own request and answer and the shared
    // router; `self` keeps the connection alive meanwhile.
    bool queued = s_.workers.TrySubmit([self = shared_from_this(), req, work] {
      auto res = std::make_shared<HttpResponse>();
      try {
        self->s_.router.Dispatch(*req, *res);
      } catch (const std::exception& e) {
        LogLimited("request failed", std::string("request failed: ") + e.what());
        *res = HttpResponse{};
        AnswerError(*res, 500, "internal error");
      }
      // Back to the strand for the write. The guard goes along, so the context has work until this
      // handler has run.
      net::post(self->stream_.get_executor(), [self, res, work] { self->Write(std::move(*res), false); });
    });
    if (!queued) {
      // The request was read to its end, so this 503 is not `early` and the connection may stay
      // open for a retry.
      HttpResponse busy;
      AnswerError(busy, 503, "the server is busy, try again later");
      busy.SetHeader("Retry-After", "1");
      Write(std::move(busy), false);
    }
  }

  // Sends an answer; `early` when the request was not read to its end: the connection then
  // closes after it.
  void Write(HttpResponse res, bool early) {
    state_ = State::Writing;
    ++served_;
    // served_ already counts this answer: with a maximum of 100 the hundredth is sent with
    // keep-alive off. A stop also ends the connection here.
    bool keep = !early && keepAlive_ && !s_.stopping && served_ < Limits().KeepAliveMaxRequests;
    auto msg = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(res.status), version_);
    for (auto& [name, value] : res.headers) msg->insert(name, value);
    if (!res.contentType.empty()) msg->set(http::field::content_type, res.contentType);
    // Taken before the body is moved away. A HEAD answer goes out without a body but with the
    // length GET would have.
    std::size_t length = res.body.size();
    if (method_ != "HEAD") msg->body() = std::move(res.body);
    msg->content_length(length);
    msg->keep_alive(keep);
    Lowest().expires_after(seconds(Limits().WriteTimeoutSeconds));
    // The handler holds `msg`, as the write reads from it until it completes.
    http::async_write(stream_, *msg, [self = shared_from_this(), msg, keep, early](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      if (early) return self->Drain(0);
      if (!keep) return self->Shutdown();
      self->ReadRequest();
    });
  }

  // Answers a request refused before its end was read, then closes.
  void Refuse(int status, std::string_view message, int retryAfter = 0) {
    HttpResponse res;
    AnswerError(res, status, message);
    if (retryAfter > 0) res.SetHeader("Retry-After", std::to_string(retryAfter));
    // A head refused while being parsed has no version to rely on, so the answer goes out as
    // HTTP/1.1, which the library writes as 11.
    if (parser_ && parser_->is_header_done()) {
      method_ = std::string(parser_->get().method_string());
      version_ = parser_->get().version();
    } else {
      version_ = 11;
    }
    parser_.reset();
    // Sent as early, which turns keep-alive off and leads to Drain: the unread rest of this
    // request must not be taken for a new one.
    Write(std::move(res), true);
  }

  // Reads what the client still sends, a bounded amount for a bounded time, so that the
  // answer reaches it before the close.
  void Drain(std::size_t drained) {
    state_ = State::Closing;
    // The first call only: the timer is set once for the whole drain, so the reads that follow do
    // not extend it.
    if (drained == 0) {
      buffer_.consume(buffer_.size());
      Lowest().expires_after(seconds(kDrainSeconds));
    }
    // Ends the drain after 16 << 20 = 16777216 bytes, even when time is left.
    if (drained >= kDrainBytes) return Close();
    stream_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this(), drained](beast::error_code ec, std::size_t n) {
                              if (ec) return self->Close();
                              self->Drain(drained + n);
                            });
  }

  void Shutdown() {
    state_ = State::Closing;
    // The TLS close waits for the peer's own, so it gets one second; the connection is closed
    // whatever comes of it.
    Lowest().expires_after(seconds(1));
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->Close(); });
  }

  // Starts nothing new, so the object goes once the handlers still holding it have finished. The
  // shutdown error is ignored, as the peer may already be gone.
  void Close() {
    state_ = State::Closing;
    beast::error_code ignored;
    Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    Lowest().close();
  }

  HttpsServer::Impl& s_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  // Carries bytes over from step to step: what one read brings beyond the current header,
  // handshake or request is left for the next.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string address_;
  std::optional<Admission> admission_;
  State state_ = State::Handshake;
  std::string method_;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  int served_ = 0;
  std::chrono::steady_clock::time_point headDeadline_{};
  std::chrono::steady_clock::time_point bodyDeadline_{};
  std::array<char, 4096> scratch_{};
};

}  // namespace

void HttpsServer::Impl::Accept() {
  // Gives every accepted socket a strand of its own, so one connection's handlers never overlap
  // while different connections run in parallel. One accept is pending at a time, and OnAccept
  // starts the next.
  acceptor.async_accept(net::make_strand(ioc),
                        [this](beast::error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

void HttpsServer::Impl::OnAccept(beast::error_code ec, tcp::socket socket) {
  // Closing the acceptor ends the pending accept with an error; returning here keeps that from
  // starting another.
  if (stopping || !acceptor.is_open()) return;
  if (ec) {
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space) {
      // Out of descriptors: take a breath instead of spinning on the same error.
      LogLimited("accept", "cannot accept a connection: " + ec.message());
      acceptPause.expires_after(std::chrono::milliseconds(100));
      acceptPause.async_wait([this](beast::error_code) {
        if (!stopping) Accept();
      });
      return;
    }
    return Accept();
  }
  beast::error_code peerError;
  auto peer = socket.remote_endpoint(peerError);
  // The client has already gone. The socket is dropped, and accepting must go on, since nothing
  // else restarts it.
  if (peerError) return Accept();
  auto address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  std::string text = address.to_string();
  // Small answers go out at once instead of waiting to be joined with later data. A failure here
  // is ignored: the connection works without the option.
  socket.set_option(tcp::no_delay(true), peerError);
  if (limits.ProxyProtocol) {
    // Behind a balancer every connection comes from it; the caps count the clients it names.
    std::make_shared<Connection>(*this, std::move(socket), std::move(text), std::nullopt)->Start();
    return Accept();
  }
  // With no admission the socket is closed when it goes out of scope, with neither handshake nor
  // answer.
  auto admission = Admit(text);
  if (admission) {
    std::make_shared<Connection>(*this, std::move(socket), std::move(text), admission)->Start();
  }
  Accept();
}

HttpsServer::HttpsServer(ServerContext& ctx, const TlsFiles& tls, const ServerLimits& limits,
                         const std::function<void(Router&)>& addRoutes)
    : impl_(std::make_unique<Impl>(ctx, limits)) {
  impl_->router.SetBodyLimit(limits.MaxBodyBytes);
  RegisterAllApis(ctx, impl_->router);
  // Added after the server's own routes, which win when both match the same path and method, as
  // the router takes the first.
  if (addRoutes) addRoutes(impl_->router);

  auto& t = impl_->tls;
  SSL_CTX* native = t.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Sets the suites up to TLS 1.2 only; those of TLS 1.3 are configured separately in OpenSSL and
  // keep their defaults.
  if (SSL_CTX_set_cipher_list(native, kTls12Suites) != 1) throw std::runtime_error("cannot set the TLS 1.2 suites");
  beast::error_code ec;
  t.use_certificate_chain_file(tls.CertPath, ec);
  if (!ec) t.use_private_key_file(tls.KeyPath, ssl::context::pem, ec);
  // Also fails when both files load but the key does not belong to the certificate, so a wrong
  // pair shows at the start and not at the first handshake.
  if (ec || SSL_CTX_check_private_key(native) != 1)
    throw std::runtime_error("cannot load the certificate " + tls.CertPath + " and its key");
}

HttpsServer::~HttpsServer() = default;

int HttpsServer::Bind(const std::string& host, int port) {
  auto fail = [&] { throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port)); };
  beast::error_code ec;
  tcp::resolver resolver(impl_->ioc);
  auto found =
      resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) fail();
  // Only the first address found is used: a host name with several listens on one of them.
  tcp::endpoint at = found.begin()->endpoint();
  auto& a = impl_->acceptor;
  // Each step runs only if the one before succeeded, so `ec` keeps the first error for the test at
  // the end.
  a.open(at.protocol(), ec);
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(at, ec);
  if (!ec) a.listen(1024, ec);
  if (ec) fail();
  // The port really bound, which matters when 0 was asked for and the system chose one.
  return a.local_endpoint().port();
}

void HttpsServer::Serve() {
  if (!impl_->acceptor.is_open()) throw std::runtime_error("the server is not bound");
  impl_->Accept();
  std::vector<std::thread> more;
  // The calling thread is one of the I/O threads, so only IoThreads - 1 are started; with 1 there
  // are none besides the caller.
  for (int i = 1; i < impl_->limits.IoThreads; ++i) more.emplace_back([this] { impl_->ioc.run(); });
  // Returns when no work is left: the acceptor is closed, and no connection has an operation or
  // handler pending.
  impl_->ioc.run();
  for (auto& t : more) t.join();
}

// Only posts the work and returns, so it does not wait for connections to end; Serve returning is
// the sign of that. The posted part needs a thread in Serve to run it.
void HttpsServer::Stop() {
  Impl* s = impl_.get();
  net::post(s->ioc, [s] {
    // Set before the connections are told, so one that finishes its answer in between sees the
    // flag and does not read on.
    s->stopping = true;
    beast::error_code ignored;
    s->acceptor.close(ignored);
    s->acceptPause.cancel();
    // Declared outside the lock: letting go of the last pointer runs a connection's destructor,
    // which takes the same mutex.
    std::vector<std::shared_ptr<Connection>> all;
    {
      std::lock_guard lock(s->mutex);
      // A connection whose destructor is waiting for the mutex is still in the list, but its weak
      // pointer no longer locks, so it is skipped.
      for (Connection* c : s->open)
        if (auto p = c->weak_from_this().lock()) all.push_back(std::move(p));
    }
    for (auto& c : all) c->StopWhenIdle();
  });
}

}  // namespace server
