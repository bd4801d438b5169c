/*
 * Turns a mail into message text and delivers it by one of two routes: a file in an outbox folder
 * or an SMTP transfer by libcurl. Both build the text with FormatMail and throw when delivery
 * fails. QueuedMailer wraps either one: Send queues a copy, and a single thread passes the mails
 * on to the inner mailer, so failures come out through the error callback instead of Send.
 */
#include "server/mail.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server/account_util.h"

namespace server {

namespace {

// Header values never carry line breaks (an address or subject from a request could
// otherwise add headers of its own).
std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// ASCII text stays readable and has its line breaks flattened. Anything else is base64 as a whole,
// which also leaves no raw line break in the header.
std::string EncodedWord(const std::string& text) {
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) ascii = false;
  if (ascii) return OneLine(text);
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    // Three bytes make 24 bits, read as four 6-bit digits; missing bytes count as zero and show as
    // "=". The two bytes C3 A9 (é) give "w6k=".
    uint32_t n = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) n |= static_cast<unsigned char>(text[i + 2]);
    out += b64[n >> 18 & 63];
    out += b64[n >> 12 & 63];
    out += i + 1 < text.size() ? b64[n >> 6 & 63] : '=';
    out += i + 2 < text.size() ? b64[n & 63] : '=';
  }
  return "=?UTF-8?B?" + out + "?=";
}

// The fixed +0000 is right because gmtime_r gives UTC. The day and month names follow the
// process's locale, so it must stay one with English names.
std::string DateHeader() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

class OutboxMailer : public Mailer {
 public:
  OutboxMailer(std::filesystem::path folder, std::string from) : folder_(std::move(folder)), from_(std::move(from)) {
    std::filesystem::create_directories(folder_);
    // Set outright, because create_directories goes by the umask and leaves the mode of an
    // existing folder alone.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  }
  void Send(const Mail& mail) override {
    std::string text = FormatMail(mail, from_);
    std::string name = std::to_string(NowSeconds()) + "-" + Base64Url(RandomBytes(9)) + ".eml";
    auto tmp = folder_ / ("." + name);
    // O_EXCL makes a name clash an error, so no mail is written over another.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
      throw std::runtime_error("the outbox file " + tmp.string() + " cannot be made: " + std::strerror(errno));
    // A short write counts as a failure. The fsync comes before the rename, so the final name does
    // not appear ahead of its contents.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // Whole files only: a reader of the outbox never sees half a mail.
    if (!ok || std::rename(tmp.c_str(), (folder_ / name).c_str()) != 0) {
      std::filesystem::remove(tmp);
      throw std::runtime_error("the outbox file " + name + " cannot be written");
    }
  }

 private:
  std::filesystem::path folder_;
  std::string from_;
};

struct Upload {
  std::string text;
  size_t at = 0;
};

// libcurl calls this until it returns 0, which happens once `at` has reached the end of the text.
size_t ReadUpload(char* out, size_t size, size_t count, void* user) {
  auto* u = static_cast<Upload*>(user);
  size_t n = std::min(size * count, u->text.size() - u->at);
  std::memcpy(out, u->text.data() + u->at, n);
  u->at += n;
  return n;
}

class SmtpMailer : public Mailer {
 public:
  explicit SmtpMailer(SmtpSettings s) : s_(std::move(s)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }
  void Send(const Mail& mail) override {
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("the mail relay cannot be used: libcurl does not start");
    // libcurl keeps a pointer to `up`, so it has to live until curl_easy_perform returns.
    Upload up{FormatMail(mail, s_.from)};
    std::string from = "<" + OneLine(s_.from) + ">", to = "<" + OneLine(mail.to) + ">";
    // libcurl does not copy this list: free it only after the transfer.
    curl_slist* rcpt = curl_slist_append(nullptr, to.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, s_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &up);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // Keeps libcurl's timeouts from using signals, which do not suit a process with many threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (!s_.user.empty()) {
      curl_easy_setopt(curl, CURLOPT_USERNAME, s_.user.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, s_.password.c_str());
    }
    // A login and the mail's link must not cross the network in the clear.
    bool loopback = s_.url.find("://127.") != std::string::npos || s_.url.find("://localhost") != std::string::npos ||
                    s_.url.find("://[::1]") != std::string::npos;
    // ALL fails the transfer when TLS cannot be had; TRY carries on without it.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, loopback ? CURLUSESSL_TRY : CURLUSESSL_ALL);
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
      throw std::runtime_error(std::string("the mail relay refused the mail: ") + curl_easy_strerror(rc));
  }

 private:
  SmtpSettings s_;
};

class QueuedMailer : public Mailer {
 public:
  QueuedMailer(std::unique_ptr<Mailer> inner, std::function<void(const std::string&)> onError)
      : inner_(std::move(inner)), onError_(std::move(onError)), worker_([this] { Run(); }) {}
  ~QueuedMailer() override {
    {
      std::lock_guard lock(m_);
      // Set under the lock, so the worker cannot miss it between testing its condition and going
      // to sleep.
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }
  void Send(const Mail& mail) override {
    {
      std::lock_guard lock(m_);
      queue_.push_back(mail);
    }
    cv_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock lock(m_);
    while (true) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to send
      Mail mail = std::move(queue_.front());
      queue_.pop_front();
      // Unlocked during the delivery, so Send never waits for a slow relay.
      lock.unlock();
      try {
        // An exception that left the thread would end the whole process.
        inner_->Send(mail);
      } catch (const std::exception& e) {
        if (onError_) onError_(e.what());
      }
      lock.lock();
    }
  }

  std::unique_ptr<Mailer> inner_;
  std::function<void(const std::string&)> onError_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Mail> queue_;
  bool stop_ = false;
  // Declared last because the thread starts in the constructor and uses the members above at once.
  std::thread worker_;
};

}  // namespace

std::unique_ptr<Mailer> MakeQueuedMailer(std::unique_ptr<Mailer> inner,
                                         std::function<void(const std::string&)> onError) {
  return std::make_unique<QueuedMailer>(std::move(inner), std::move(onError));
}

std::string FormatMail(const Mail& mail, const std::string& from) {
  std::string out;
  out += "Date: " + DateHeader() + "\r\n";
  out += "From: " + OneLine(from) + "\r\n";
  out += "To: " + OneLine(mail.to) + "\r\n";
  out += "Subject: " + EncodedWord(mail.subject) + "\r\n";
  out += "Message-ID: <" + Base64Url(RandomBytes(12)) + "@tumblefern>\r\n";
  out += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  // Drops each CR and writes each LF as CRLF, so "a\nb" and "a\r\nb" both come out as "a\r\nb".
  for (size_t i = 0; i < mail.body.size(); ++i) {
    char c = mail.body[i];
    // (libcurl dot-stuffs the lines itself when it sends the mail.)
    if (c == '\n') {
      out += "\r\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  out += "\r\n";
  return out;
}

std::unique_ptr<Mailer> MakeOutboxMailer(std::filesystem::path folder, std::string from) {
  return std::make_unique<OutboxMailer>(std::move(folder), std::move(from));
}

std::unique_ptr<Mailer> MakeSmtpMailer(SmtpSettings settings) {
  return std::make_unique<SmtpMailer>(std::move(settings));
}

}  // namespace server
