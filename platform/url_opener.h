// Opening a web address outside the game. The desktop hands it to xdg-open; headless runs
// and tests record it instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Returns at once; the browser (if any) starts on its own.
  virtual void Open(const std::string& url) = 0;
};

// Starts xdg-open with the address as its only argument (no shell is involved).
class DesktopUrlOpener : public UrlOpener {
 public:
  void Open(const std::string& url) override;
};

// Keeps every address it was asked to open.
class RecordingUrlOpener : public UrlOpener {
 public:
  void Open(const std::string& url) override { opened.push_back(url); }
  std::vector<std::string> opened;
};

// The opener the game uses; a RecordingUrlOpener until the app installs another.
UrlOpener& GetUrlOpener();
void SetUrlOpener(std::shared_ptr<UrlOpener> opener);

}  // namespace platform
