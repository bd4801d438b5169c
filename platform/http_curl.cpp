// The HTTP client over libcurl: one easy handle and one worker thread per exchange.
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/cipher.h"
#include "platform/http.h"

namespace platform {

namespace {

// An answer bigger than this is not one of ours; the exchange is cut off.
constexpr std::size_t kMaxResponseBytes = 8u << 20;
// Exchanges under way when the client goes away get this long to finish before they are
// aborted, and this long again to wind down after the abort.
constexpr std::chrono::seconds kShutdownGrace{2};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw HttpError("the trusted certificate file " + path + " cannot be read");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "sha256//" and the Base64 SHA-256 of the certificate's public key (its DER
// SubjectPublicKeyInfo), the form libcurl pins.
std::string PublicKeyPin(const std::string& pem, const std::string& path) {
  // The BIO reads straight from pem without copying it; the parsed certificate stands on its own,
  // so the BIO can go at once. Only the first certificate in the text is used for the pin.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) throw HttpError("out of memory reading " + path);
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) throw HttpError("the trusted certificate file " + path + " holds no PEM certificate");
  EVP_PKEY* key = X509_get_pubkey(cert);
  unsigned char* der = nullptr;
  // With der null, i2d_PUBKEY allocates the buffer itself, which is why OPENSSL_free releases it
  // below. A missing key becomes length -1 and ends in the same error as a failed encoding.
  int len = key ? i2d_PUBKEY(key, &der) : -1;
  EVP_PKEY_free(key);
  X509_free(cert);
  if (len <= 0) throw HttpError("the certificate in " + path + " has no readable public key");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(len), digest);
  OPENSSL_free(der);
  // The 32 digest bytes become 44 Base64 characters.
  return "sha256//" + Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Origins whose connection set-up timed out, with the time until which they count as
// unreachable.
class UnreachableOrigins {
 public:
  void Mark(const std::string& origin, std::chrono::steady_clock::time_point until) {
    std::lock_guard lock(m_);
    until_[origin] = until;
  }
  // An entry whose time has passed is dropped on the way, so the next request tries the origin
  // again.
  bool Unreachable(const std::string& origin) {
    std::lock_guard lock(m_);
    auto it = until_.find(origin);
    if (it == until_.end()) return false;
    if (it->second > std::chrono::steady_clock::now()) return true;
    until_.erase(it);
    return false;
  }

 private:
  std::mutex m_;
  std::map<std::string, std::chrono::steady_clock::time_point> until_;
};

UnreachableOrigins& Unreachable() {
  static UnreachableOrigins origins;
  return origins;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError("libcurl cannot start");
  });
}

// State of one exchange, handed to both libcurl callbacks through their user pointer. abort points
// at the client's shared flag, which has to outlive the exchange.
struct Transfer {
  std::string body;
  bool tooBig = false;
  const std::atomic<bool>* abort = nullptr;
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Checked before appending, so the body never grows past the limit; an answer of exactly 8 MiB
  // still passes.
  if (t->body.size() + n > kMaxResponseBytes) {
    t->tooBig = true;
    return 0;  // makes libcurl stop with a write error
  }
  t->body.append(data, n);
  return n;
}

// libcurl calls this repeatedly during a transfer, also while no data flows, and a non-zero result
// aborts it. This is how the client's destructor reaches a running exchange.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->abort->load(std::memory_order_relaxed) ? 1 : 0;
}

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A refused option ends the request before anything is sent, so a libcurl build without key
// pinning, say, cannot carry on unpinned.
void Check(CURLcode code, const char* what) {
  if (code != CURLE_OK) throw HttpError(std::string("cannot set ") + what + ": " + curl_easy_strerror(code));
}

// Runs one blocking exchange on the calling thread: sets up a fresh handle, asks the table of
// unreachable origins, performs, then turns the outcome into a response or an HttpError. An HTTP
// status such as 404 is still a response.
HttpResponse Perform(const HttpRequest& req, const std::atomic<bool>& abort) {
  std::unique_ptr<CURL, EasyFree> h(curl_easy_init());
  if (!h) throw HttpError("libcurl cannot make a request");
  CURL* c = h.get();
  Transfer transfer;
  transfer.abort = &abort;
  char error[CURL_ERROR_SIZE] = {0};
  const bool pinned = !req.trustedCertificateFile.empty();

  Check(curl_easy_setopt(c, CURLOPT_URL, req.url.c_str()), "the address");
  Check(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error), "the error buffer");
  // Without this libcurl may use signals for its time-outs, which does not mix with several
  // threads.
  Check(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L), "no signals");
  Check(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connectTimeout.count())),
        "the connect time-out");
  Check(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.totalTimeout.count())), "the time-out");
  // A pinned request refuses plain http, where there is no certificate to check.
  Check(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, pinned ? "https" : "http,https"), "the protocols");
  Check(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L), "no redirects");
  Check(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L), "peer verification");
  Check(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L), "host verification");
  Check(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnData), "the body reader");
  Check(curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer), "the body reader");
  Check(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L), "progress");
  Check(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress), "progress");
  Check(curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer), "progress");

  std::string pem;
  std::string pin;
  if (pinned) {
    pem = ReadFile(req.trustedCertificateFile);
    pin = PublicKeyPin(pem, req.trustedCertificateFile);
    curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
    Check(curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob), "the trusted certificate");
    // The blob takes the place of the default certificate file, but a built-in certificate
    // directory would still be consulted, so it is cleared as well.
    Check(curl_easy_setopt(c, CURLOPT_CAPATH, nullptr), "no other authorities");
    Check(curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY, pin.c_str()), "the pinned key");
  }

  std::unique_ptr<curl_slist, ListFree> headers;
  auto addHeader = [&](const std::string& line) {
    // curl_slist_append returns the head of the list, which is the same pointer after the first
    // line. release() must come before reset(), or the list would be freed while still in use; on
    // failure the list stays owned as it was.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) throw HttpError("out of memory for a request header");
    headers.release();
    headers.reset(next);
  };
  for (const auto& line : req.headers) addHeader(line);

  if (req.method == "HEAD") {
    Check(curl_easy_setopt(c, CURLOPT_NOBODY, 1L), "HEAD");
  } else if (req.method == "POST") {
    Check(curl_easy_setopt(c, CURLOPT_POST, 1L), "POST");
    // The explicit size lets the body hold zero bytes. libcurl does not copy the POSTFIELDS data,
    // so req.body must stay unchanged until the transfer ends.
    Check(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size())), "the body");
    Check(curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data()), "the body");
    addHeader("Expect:");  // no 100-continue round trip
  } else if (req.method != "GET") {
    throw HttpError("unsupported HTTP method " + req.method);
  }
  if (headers) Check(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()), "the headers");

  const std::string origin = OriginOf(req.url);
  if (Unreachable().Unreachable(origin))
    throw HttpError(req.method + " " + req.url + " failed: " + origin + " did not answer a moment ago");
  CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // Only a time-out during set-up marks the origin; a server that connected and then answered
    // slowly is not marked. A zero time means the step never completed, and for https the TLS
    // handshake counts too. With a connect time-out of 3000 ms, later requests fail at once for 3
    // seconds.
    curl_off_t connected = 0;
    curl_off_t secured = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &secured);
    const bool tls = origin.rfind("https://", 0) == 0;
    if (connected == 0 || (tls && secured == 0))
      Unreachable().Mark(origin, std::chrono::steady_clock::now() + req.connectTimeout);
  }
  if (code != CURLE_OK) {
    // Both causes surface as general libcurl errors, so the flags are asked first to name the real
    // reason.
    if (transfer.tooBig) throw HttpError("the answer from " + req.url + " is larger than any the game expects");
    if (abort.load()) throw HttpError("the request to " + req.url + " was cut off: the game is closing");
    std::string detail = error[0] ? error : curl_easy_strerror(code);
    throw HttpError(req.method + " " + req.url + " failed: " + detail);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse response;
  response.status = static_cast<int>(status);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace

// Held by the client and by each worker thread, so a thread that outlasts the client still has
// valid state. m guards the count and the lanes; abort is atomic because transfers read it without
// the lock.
struct CurlHttpClient::Shared {
  struct Job {
    HttpRequest request;
    Completion done;
  };
  std::mutex m;
  std::condition_variable idle;
  // Counts queued lane jobs as well as running ones.
  int inFlight = 0;
  std::atomic<bool> abort{false};
  // Jobs waiting behind the one under way in each busy lane.
  std::map<std::string, std::deque<Job>> lanes;
};

CurlHttpClient::CurlHttpClient() : shared_(std::make_shared<Shared>()) { InitCurlOnce(); }

// Waits at most twice the grace, 4 seconds in all. wait_for gives up the lock while waiting, which
// the workers need to count themselves out.
CurlHttpClient::~CurlHttpClient() {
  std::unique_lock lock(shared_->m);
  auto none = [this] { return shared_->inFlight == 0; };
  if (!shared_->idle.wait_for(lock, kShutdownGrace, none)) {
    shared_->abort = true;
    // Threads still running after this hold their own reference to the shared state.
    shared_->idle.wait_for(lock, kShutdownGrace, none);
  }
}

void CurlHttpClient::Send(HttpRequest request, Completion done) {
  std::string lane = request.lane;
  {
    std::lock_guard lock(shared_->m);
    ++shared_->inFlight;
    if (!lane.empty()) {
      // A lane is busy exactly while it has an entry in the map, even an empty one.
      auto busy = shared_->lanes.find(lane);
      if (busy != shared_->lanes.end()) {
        // The lane's thread takes it when the jobs before it are done.
        busy->second.push_back({std::move(request), std::move(done)});
        return;
      }
      shared_->lanes[lane];  // the lane is busy from now on
    }
  }
  std::shared_ptr<Shared> shared = shared_;
  try {
    std::thread([shared, lane, job = Shared::Job{std::move(request), std::move(done)}]() mutable {
      while (true) {
        HttpResponse response;
        std::exception_ptr failure;
        try {
          response = Perform(job.request, shared->abort);
        } catch (...) {
          failure = std::current_exception();
        }
        // The completion runs without the lock held, so it may itself call Send.
        if (job.done) {
          try {
            job.done(std::move(response), failure);
          } catch (...) {
            // A completion must not throw; nobody is there to hear it.
          }
        }
        std::lock_guard lock(shared->m);
        // Counted down only after the completion has run, so the destructor waits for completions
        // too.
        if (--shared->inFlight == 0) shared->idle.notify_all();
        if (lane.empty()) return;
        auto& waiting = shared->lanes[lane];
        // Decided under the same lock Send takes: a new job is either seen here or finds the lane
        // gone and starts its own thread, so none is stranded between the two.
        if (waiting.empty()) {
          shared->lanes.erase(lane);
          return;
        }
        job = std::move(waiting.front());
        waiting.pop_front();
      }
    }).detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(shared_->m);
      --shared_->inFlight;
      if (!lane.empty()) {
        // Whatever queued behind this one in the meantime is lost with it.
        shared_->inFlight -= static_cast<int>(shared_->lanes[lane].size());
        shared_->lanes.erase(lane);
        if (shared_->inFlight == 0) shared_->idle.notify_all();
      }
    }
    throw HttpError(std::string("cannot start a request thread: ") + e.what());
  }
}

std::shared_ptr<HttpClient> MakeDefaultHttpClient() { return std::make_shared<CurlHttpClient>(); }

}  // namespace platform
