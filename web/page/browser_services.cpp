/*
 * Connects the game's sharing, clipboard and reminder interfaces to the page's JavaScript. A share
 * takes a round trip: the sheet keeps the callback under a number, the page reports back with that
 * number through tf_share_done, and the result waits in a queue until DeliverBrowserAnswers runs
 * the callback. Copying and reminders are one-way calls with no answer queued.
 * InstallBrowserServices has to run first, since answers are dropped while there is no sheet.
 */
#include "web/page/browser_services.h"

#include <emscripten.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/device.h"
#include "platform/notifications.h"
#include "platform/share_sheet.h"

// clang-format off
// Shares `len` bytes of PNG and a message; the answer comes through tf_share_done(id, how)
// with how 0 shared through the sheet, 1 not shared, 2 downloaded and copied.
EM_JS(void, tf_share, (int id, const uint8_t* png, int len, const char* subject, const char* message), {
  const bytes = HEAPU8.slice(png, png + len);
  const subj = UTF8ToString(subject), text = UTF8ToString(message);
  const done = (how) => Module._tf_share_done(id, how);
  const file = new File([bytes], "Tumblefern.png", {type : "image/png"});
  const data = {files : [file], title : subj, text : text};
  if (navigator.share && navigator.canShare && navigator.canShare(data)) {
    // A player who closes the sheet (AbortError) gets 1 with no fallback; another rejection tries
    // the download and gives 2 if that works, else 1.
    navigator.share(data).then(() => done(0), (e) => done(e && e.name === "AbortError" ? 1 : Module.tfFallbackShare(file, text) ? 2 : 1));
    return;
  }
  done(Module.tfFallbackShare(file, text) ? 2 : 1);
});

// The write ends later, so 1 means it was started; a later refusal is swallowed and doesn't reach
// the caller.
EM_JS(int, tf_copy_text, (const char* text), {
  const t = UTF8ToString(text);
  if (!navigator.clipboard || !navigator.clipboard.writeText) return 0;
  navigator.clipboard.writeText(t).catch(() => {});
  Module.tfLastCopied = t;
  return 1;
});

EM_JS(void, tf_notify_at, (double ms, const char* title, const char* body), {
  Module.tfScheduleNotification(ms, UTF8ToString(title), UTF8ToString(body));
});
EM_JS(void, tf_notify_cancel, (), { Module.tfCancelNotifications(); });
// clang-format on

namespace web {

namespace {

// Pairs of share number and how, in order of arrival.
std::deque<std::pair<int, int>>& Answers() {
  static std::deque<std::pair<int, int>> answers;
  return answers;
}

class BrowserShareSheet : public platform::ShareSheet {
 public:
  void Share(platform::ShareRequest request, platform::ShareCallback callback) override {
    std::ifstream in(request.file, std::ios::binary);
    std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int id = next_++;
    waiting_[id] = std::move(callback);
    // The page copies the bytes before this call returns, so png may be freed afterwards. Without
    // a share sheet the page answers inside this very call, which is why answers are queued rather
    // than run at once.
    tf_share(id, png.data(), static_cast<int>(png.size()), request.subject.c_str(), request.message.c_str());
  }
  void Answer(int id, int how) {
    auto it = waiting_.find(id);
    // An unknown or already answered number is ignored, so a callback runs at most once.
    if (it == waiting_.end()) return;
    auto cb = std::move(it->second);
    // Erased before the call, so a callback that shares again finds the map in a settled state.
    waiting_.erase(it);
    if (how == 0)
      cb(platform::ShareResult::Shared, "share");
    else if (how == 2)
      cb(platform::ShareResult::Shared, "download");
    else
      cb(platform::ShareResult::NotShared, "");
  }

 private:
  int next_ = 1;
  std::map<int, platform::ShareCallback> waiting_;
};

class BrowserClipboard : public platform::Clipboard {
 public:
  bool SetText(const std::string& text) override { return tf_copy_text(text.c_str()) != 0; }
};

class BrowserNotifications : public platform::LocalNotifications {
 public:
  void Initialize(std::vector<platform::NotificationChannel> channels) override { ready_ = !channels.empty(); }
  void CancelAllPending() override { tf_notify_cancel(); }
  void RemoveAllShown() override {}
  void Schedule(const platform::Reminder& reminder) override {
    if (!ready_) throw std::logic_error("reminders: Schedule before Initialize named a channel");
    engine::LocalDateTime now = engine::GetClock().LocalNow();
    // The page gets a delay, not a date: delivery 90 seconds from now gives 90000. Both times must
    // be local.
    double ms = std::chrono::duration<double, std::milli>(reminder.DeliveryTime - now).count();
    tf_notify_at(ms, reminder.Title.c_str(), reminder.Body.c_str());
  }

 private:
  bool ready_ = false;
};

// The same object the platform holds, kept under its own type because DeliverBrowserAnswers needs
// Answer.
std::shared_ptr<BrowserShareSheet>& Sheet() {
  static std::shared_ptr<BrowserShareSheet> sheet;
  return sheet;
}

}  // namespace

void InstallBrowserServices() {
  Sheet() = std::make_shared<BrowserShareSheet>();
  platform::SetShareSheet(Sheet());
  platform::SetClipboard(std::make_shared<BrowserClipboard>());
  platform::SetNotifications(std::make_shared<BrowserNotifications>());
}

void DeliverBrowserAnswers() {
  // The queue is emptied before callbacks run, so an answer added by one of them waits for the
  // next delivery instead of changing the deque being walked.
  auto answers = std::move(Answers());
  Answers().clear();
  for (auto [id, how] : answers)
    if (Sheet()) Sheet()->Answer(id, how);
}

}  // namespace web

extern "C" EMSCRIPTEN_KEEPALIVE void tf_share_done(int id, int how) { web::Answers().emplace_back(id, how); }
