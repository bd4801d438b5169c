/*
 * Drives one Chromium page from a test by exchanging NUL-ended JSON messages with the browser over
 * two pipes. The constructor starts the process, opens a blank page and attaches to it; the
 * session id it gets back goes into every later message meant for the page. The other page methods
 * come down to Call, which sends one command and reads until the answer with its number arrives.
 * Open and ClickAndWait note the document's time origin before they act, then poll until a
 * different one has finished loading.
 */
#include "tests/server/headless_browser.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/test_world.h"

namespace accounts_test {

namespace {

using nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr std::chrono::seconds kPatience{20};

// Base64 of the SHA-256 of the certificate's public key, the form Chromium's
// --ignore-certificate-errors-spki-list takes: only this one key is trusted.
std::string SpkiHash(const std::string& pemFile) {
  FILE* f = std::fopen(pemFile.c_str(), "r");
  if (!f) throw std::runtime_error("cannot read " + pemFile);
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) throw std::runtime_error(pemFile + " holds no certificate");
  unsigned char* der = nullptr;
  // With der null, i2d allocates the buffer, which OPENSSL_free releases below. The key still
  // belongs to cert, so cert is freed only after the encoding.
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  X509_free(cert);
  if (len <= 0) throw std::runtime_error("no public key in " + pemFile);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(len), digest);
  OPENSSL_free(der);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
}

}  // namespace

bool HeadlessBrowser::Available() { return std::filesystem::exists(kChromium); }

HeadlessBrowser::HeadlessBrowser(const std::string& certificatePem) {
  profile_ = test_support::MakeTempDir("accounts-chromium");
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("no pipes for the browser");
  std::vector<std::string> args = {kChromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile_.string(),
                                   "--ignore-certificate-errors-spki-list=" + SpkiHash(certificatePem),
                                   "about:blank"};
  if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");  // Chromium's sandbox refuses root
  std::string log = (profile_ / "browser.log").string();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot start the browser");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The pipe ends the browser expects: it reads commands on 3 and writes answers on 4.
    int r = dup(in[0]), w = dup(out[1]);
    // pipe() may itself have handed out 3 and 4, so both ends were copied before either number is
    // overwritten.
    dup2(r, 3);
    dup2(w, 4);
    if (FILE* f = std::freopen(log.c_str(), "a", stderr)) dup2(fileno(f), 1);
    // Drops inherited descriptors from 5 to 255, such as the test's own pipe ends; a copy of the
    // write end here would hide the closing of toBrowser_ from the browser.
    for (int fd = 5; fd < 256; ++fd) close(fd);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(kChromium, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  toBrowser_ = in[1];
  fromBrowser_ = out[0];
  // session_ is still empty, so these two calls go to the browser itself. The flat form of
  // attaching lets later messages name the page by a sessionId beside their id.
  json target = Call("Target.createTarget", {{"url", "about:blank"}}, false);
  json attached = Call("Target.attachToTarget", {{"targetId", target.at("targetId")}, {"flatten", true}}, false);
  session_ = attached.at("sessionId").get<std::string>();
  Call("Page.enable", json::object());
  Call("Runtime.enable", json::object());
}

HeadlessBrowser::~HeadlessBrowser() {
  if (toBrowser_ >= 0) close(toBrowser_);
  if (fromBrowser_ >= 0) close(fromBrowser_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Up to 100 waits of 50 ms, 5 seconds. If the loop has reaped the child, the next waitpid
    // returns -1, not 0, and SIGKILL is skipped.
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(profile_, ec);
}

json HeadlessBrowser::Call(const std::string& method, json params, bool onPage) {
  int id = nextId_++;
  json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (onPage) msg["sessionId"] = session_;
  std::string text = msg.dump();
  text.push_back('\0');
  for (size_t at = 0; at < text.size();) {
    ssize_t n = write(toBrowser_, text.data() + at, text.size() - at);
    if (n <= 0) throw std::runtime_error("the browser went away");
    at += static_cast<size_t>(n);
  }
  auto end = std::chrono::steady_clock::now() + kPatience;
  while (true) {
    size_t nul;
    // One read may bring several messages or part of one. After "{A}\0{B" the first is taken and
    // "{B" stays in buffer_ for the next read, even across calls.
    while ((nul = buffer_.find('\0')) != std::string::npos) {
      json reply = json::parse(buffer_.substr(0, nul), nullptr, false);
      buffer_.erase(0, nul + 1);
      if (!reply.is_object() || !reply.contains("id") || reply["id"] != id) continue;  // events and other answers
      if (reply.contains("error")) throw std::runtime_error(method + " failed: " + reply["error"].dump());
      return reply.value("result", json::object());
    }
    // The deadline covers the whole call, so it is not extended by events that keep arriving. A
    // poll that times out or is interrupted comes back here.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) throw std::runtime_error(method + ": the browser did not answer");
    pollfd p{fromBrowser_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[65536];
    ssize_t n = read(fromBrowser_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("the browser went away; see " + (profile_ / "browser.log").string());
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

json HeadlessBrowser::Evaluate(const std::string& expression) {
  json r = Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  if (r.contains("exceptionDetails")) throw std::runtime_error("script failed: " + r["exceptionDetails"].dump());
  return r.at("result").value("value", json());
}

void HeadlessBrowser::WaitForNewDocument(const std::string& before) {
  // The page's time origin changes with every new document, also one at the same address.
  auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    try {
      json state = Evaluate("[document.readyState, performance.timeOrigin]");
      // Both origins are compared as dump() text. "complete" alone would also fit the old page,
      // which stays loaded until the new one replaces it.
      if (state.is_array() && state[0] == "complete" && state[1].dump() != before) return;
    } catch (const std::runtime_error&) {
      // the old document went away mid-question
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("no new page was loaded");
}

void HeadlessBrowser::Open(const std::string& url) {
  // Read before navigating, because afterwards it could already be the new page's origin and the
  // change would go unnoticed. An address that differs only in its fragment loads no new document
  // and runs into the time-out.
  std::string before = Evaluate("performance.timeOrigin").dump();
  json r = Call("Page.navigate", {{"url", url}});
  if (r.contains("errorText") && !r["errorText"].get<std::string>().empty())
    throw std::runtime_error("cannot open " + url + ": " + r["errorText"].get<std::string>());
  WaitForNewDocument(before);
}

void HeadlessBrowser::Type(const std::string& selector, const std::string& text) {
  // dump() turns the selector into a quoted JavaScript string: a[href="/x"] becomes
  // "a[href=\"/x\"]". If nothing matches, focus() on null throws in the page and Evaluate passes
  // that on as an exception.
  Evaluate("document.querySelector(" + json(selector).dump() + ").focus()");
  Call("Input.insertText", {{"text", text}});
}

void HeadlessBrowser::ClickAndWait(const std::string& selector) {
  std::string before = Evaluate("performance.timeOrigin").dump();
  Evaluate("document.querySelector(" + json(selector).dump() + ").click()");
  // A click that loads no new document ends in an exception after the wait.
  WaitForNewDocument(before);
}

std::string HeadlessBrowser::Text() { return Evaluate("document.body.innerText").get<std::string>(); }

}  // namespace accounts_test
