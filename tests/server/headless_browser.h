// Debian's Chromium, headless, driven over its DevTools pipe (--remote-debugging-pipe: JSON
// messages separated by NUL bytes on file descriptors 3 and 4, so no port is opened). It
// runs with a fresh profile folder, no network services of its own, trusts one server
// certificate by its public key, and is stopped by its PID when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace accounts_test {

class HeadlessBrowser {
 public:
  // Whether Debian's chromium is installed.
  static bool Available();
  // Starts the browser trusting the certificate in `certificatePem` (a PEM file).
  explicit HeadlessBrowser(const std::string& certificatePem);
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // Opens `url` in the page and waits until it has loaded.
  void Open(const std::string& url);
  // The value of a JavaScript expression evaluated in the page (awaiting a promise).
  nlohmann::json Evaluate(const std::string& expression);
  // Focuses the element matching `selector` and types `text` into it as keyboard input.
  void Type(const std::string& selector, const std::string& text);
  // Clicks the element matching `selector` and waits for the page it leads to.
  void ClickAndWait(const std::string& selector);
  // The page's visible text.
  std::string Text();

 private:
  nlohmann::json Call(const std::string& method, nlohmann::json params, bool onPage = true);
  void WaitForNewDocument(const std::string& timeOriginBefore);

  pid_t pid_ = -1;
  int toBrowser_ = -1, fromBrowser_ = -1;
  int nextId_ = 1;
  std::string session_;
  std::string buffer_;
  std::filesystem::path profile_;
};

}  // namespace accounts_test
