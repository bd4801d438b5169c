#include "platform/share_sheet.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "engine/device.h"
#include "engine/engine.h"
#include "engine/widgets.h"

namespace platform {

namespace {

// The sheet's look: a dimmed backdrop and a card with the picture, the message and a row of
// three controls.
constexpr engine::Rect kScreen{0, 0, 1280, 720};
// Child rectangles are measured from the parent's corner. The card is centred on the screen (240 +
// 800 + 240 = 1280), and so is the picture on the card (80 + 640 + 80 = 800).
constexpr engine::Rect kCardRect{240, 40, 800, 640};
constexpr engine::Rect kPictureRect{80, 24, 640, 360};
constexpr engine::Rect kMessageRect{40, 396, 720, 120};
// The three controls are 230 wide with gaps of 15 and margins of 40: 40 + 230 + 15 = 285, 285 +
// 230 + 15 = 530, and 530 + 230 + 40 = 800, the card's width. Changing one width means moving the
// others.
constexpr engine::Rect kSaveRect{40, 548, 230, 64};
constexpr engine::Rect kCopyRect{285, 548, 230, 64};
constexpr engine::Rect kCancelRect{530, 548, 230, 64};
constexpr float kMessageFontSize = 24;
constexpr float kControlFontSize = 26;
constexpr engine::Color kClear{0, 0, 0, 0};
constexpr engine::Color kBackdropColor{8, 12, 10, 200};
constexpr engine::Color kCardColor{29, 69, 38, 255};
constexpr engine::Color kControlColor{244, 233, 200, 255};
constexpr engine::Color kControlTextColor{29, 69, 38, 255};
constexpr engine::Color kCancelColor{70, 70, 80, 255};
// The saved picture's line: a strip at the bottom of the screen.
constexpr engine::Rect kNoticeRect{140, 628, 1000, 64};
constexpr float kNoticeFontSize = 22;
constexpr engine::Color kNoticeColor{29, 69, 38, 235};

// Read when the default sheet is built, so a later change of the variable does not affect a sheet
// already in use.
constexpr const char* kVerdictVariable = "TUMBLEFERN_SHARE_SHEET";
// What "Save picture" and "Copy message" report as the target of the share.
constexpr const char* kPicturesTarget = "pictures";
constexpr const char* kClipboardTarget = "clipboard";
// Names tried for a saved picture before giving up.
constexpr int kMaxNameTries = 1000;

// An answer waiting for its callback. Sheets queue these instead of calling back on the spot, so
// game code never runs inside Share() or a button's listener.
struct Delivery {
  ShareCallback callback;
  ShareResult result;
  std::string target;
};

// Calls the waiting callbacks. Each is moved out first, so one may open the next sheet.
void DeliverAll(std::deque<Delivery>& due) {
  // The queue is checked again after every call, so an answer queued by a callback goes out in
  // this same pass. An exception derived from std::exception is logged and does not hold back the
  // answers behind it.
  while (!due.empty()) {
    Delivery d = std::move(due.front());
    due.pop_front();
    if (!d.callback) continue;
    try {
      d.callback(d.result, d.target);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "share sheet: the callback failed: %s\n", e.what());
    }
  }
}

// Runs `tick` once per frame, between frames, for as long as it returns true.
class Pump : public engine::Behaviour {
 public:
  std::function<bool()> tick;
  void Awake() override { StartRoutine(Run()); }

 private:
  // Waits for a frame before the first tick, so nothing is delivered in the frame step that
  // created the pump. When the tick is empty or returns false, the pump removes its own object.
  engine::Routine Run() {
    while (true) {
      co_await engine::NextFrame();
      if (!tick || !tick()) {
        object().Destroy();
        co_return;
      }
    }
  }
};

// A pump in the current world, kept across scene loads; `pump` is reused while it lives.
void EnsurePump(engine::Ref<engine::Object>& pump, const std::string& name, std::function<bool()> tick) {
  engine::World* world = engine::World::Current();
  if (!world) return;  // the answers wait until there is a frame loop
  // A living pump in this world keeps the tick it was given first, and the new one is dropped.
  // That works because each sheet passes a tick bound to the same state every time. A pump from
  // another world is not reused.
  if (engine::Object* p = pump.get(); p && p->world() == world && !p->IsDestroyed()) return;
  auto root = std::make_unique<engine::Object>(name);
  auto behaviour = std::make_unique<Pump>();
  // Set before the behaviour is attached, so the tick is in place by the time the routine runs.
  behaviour->tick = std::move(tick);
  root->AddBehaviour(std::move(behaviour), "SharePump");
  engine::Object& o = world->Adopt(std::move(root));
  world->KeepOnLoad(o);
  pump = o.ref();
}

std::unique_ptr<engine::Object> WidgetObject(const std::string& name, engine::WidgetKind kind, engine::Rect rect) {
  auto o = std::make_unique<engine::Object>(name);
  engine::Widget& w = o->AddWidget();
  w.kind = kind;
  w.rect = rect;
  return o;
}

// A function-local static, so it is constructed on first use and does not depend on the order in
// which other globals are set up.
std::function<ShareSheetLabels()>& LabelSource() {
  static std::function<ShareSheetLabels()> source;
  return source;
}

// Asks the source afresh on every call, so a sheet and its later notice each get the labels of the
// moment. Without a source, or when it throws, the default labels are used so that the sheet can
// still open.
ShareSheetLabels CurrentLabels() {
  auto& source = LabelSource();
  if (!source) return {};
  try {
    return source();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "share sheet: labels unavailable (%s)\n", e.what());
    return {};
  }
}

// A path as the player would write it: the home folder as "~".
std::string ShortPath(const std::filesystem::path& file) {
  const char* home = std::getenv("HOME");
  std::string path = file.string();
  if (home && *home) {
    std::string prefix = std::filesystem::path(home).lexically_normal().string();
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    // The character after the prefix must be a slash, so only whole folder names match. With
    // HOME=/home/me, "/home/me/Pictures/a.png" becomes "~/Pictures/a.png", while
    // "/home/meadow/a.png" stays as it is.
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/')
      return "~" + path.substr(prefix.size());
  }
  return path;
}

// Also strips a carriage return, which getline leaves on lines with Windows endings. A string of
// blanks alone gives an empty one.
std::string Trim(std::string s) {
  auto start = s.find_first_not_of(" \t\r");
  auto end = s.find_last_not_of(" \t\r");
  return start == std::string::npos ? std::string() : s.substr(start, end - start + 1);
}

}  // namespace

// The match is exact and case-sensitive: "Shared" gives nothing. The caller decides whether that
// is an error.
std::optional<ShareResult> ParseShareResult(const std::string& text) {
  if (text == "shared") return ShareResult::Shared;
  if (text == "not-shared") return ShareResult::NotShared;
  if (text == "undetermined") return ShareResult::Undetermined;
  return std::nullopt;
}

void SetShareSheetLabels(std::function<ShareSheetLabels()> source) { LabelSource() = std::move(source); }

// --- pictures folder ----------------------------------------------------------------------------

std::filesystem::path PicturesFolder() {
  // The first usable XDG_PICTURES_DIR line wins, and an unusable one is passed over. With
  // HOME=/home/me, the value "$HOME/Images" gives /home/me/Images. Without a usable line the
  // answer is Pictures in the home folder, or an empty path when HOME is unset or empty, which
  // SaveNewPicture refuses.
  const char* homeEnv = std::getenv("HOME");
  std::filesystem::path home = homeEnv && *homeEnv ? homeEnv : "";
  const char* configEnv = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path config = configEnv && *configEnv ? std::filesystem::path(configEnv) : home / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (in && std::getline(in, line)) {
    line = Trim(line);
    const std::string key = "XDG_PICTURES_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = Trim(line.substr(key.size()));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // The setting holds "$HOME/..." or an absolute path, nothing else.
    if (value.rfind("$HOME", 0) == 0 && !home.empty()) {
      std::string rest = value.substr(5);
      if (rest.empty() || rest == "/") return home;
      // The leading slash is dropped because joining a path with an absolute one would discard the
      // home folder.
      if (rest.front() == '/') return home / rest.substr(1);
    } else if (!value.empty() && value.front() == '/') {
      return value;
    }
  }
  if (home.empty()) return {};
  return home / "Pictures";
}

std::filesystem::path SaveNewPicture(const std::filesystem::path& picture, const std::filesystem::path& folder) {
  if (folder.empty()) throw std::runtime_error("there is no pictures folder (HOME is not set)");
  // The whole picture is read before anything is created, so a source that cannot be opened leaves
  // no empty file behind.
  std::ifstream in(picture, std::ios::binary);
  if (!in) throw std::runtime_error(picture.string() + ": the picture cannot be read");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ec;
  // The error code is not checked here; if the folder could not be made, opening the file below
  // fails and reports the reason.
  std::filesystem::create_directories(folder, ec);

  std::string stamp = engine::FormatDateTime(engine::GetClock().LocalNow());  // "yyyy-MM-dd HH:mm:ss"
  for (char& c : stamp)
    if (c == ':') c = '.';
  for (int n = 1; n <= kMaxNameTries; ++n) {
    // A stamp ending in 10:15:30 gives a name ending in "10.15.30.png". If that is taken, the next
    // tries end in "10.15.30 (2).png", then "(3)", up to "(1000)".
    std::string name = "Tumblefern " + stamp + (n == 1 ? "" : " (" + std::to_string(n) + ")") + ".png";
    std::filesystem::path file = folder / name;
    // O_EXCL: the name is taken only if nobody has it, so no file is ever replaced.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Only a taken name leads to another try. Other errors, such as a missing folder or no
      // permission, would fail for every name, so they end the search.
      if (errno == EEXIST) continue;
      throw std::runtime_error(file.string() + ": " + std::strerror(errno));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      // One write may take only part of the bytes, so the loop continues from `done`. A call
      // interrupted by a signal is simply repeated.
      ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // Kept before the clean-up, since close and remove may overwrite errno and the message
        // would then name the wrong cause.
        int err = errno;
        ::close(fd);
        std::filesystem::remove(file, ec);
        throw std::runtime_error(file.string() + ": " + std::strerror(err));
      }
      done += static_cast<std::size_t>(w);
    }
    // Some file systems report a failed write only on closing, so the file counts as saved only
    // after this succeeds. Otherwise the partial file is removed.
    if (::close(fd) != 0) {
      std::filesystem::remove(file, ec);
      throw std::runtime_error(file.string() + ": the picture could not be written");
    }
    return file;
  }
  throw std::runtime_error(folder.string() + ": no free name for the picture");
}

// --- desktop sheet -------------------------------------------------------------------------

struct DesktopShareSheet::State {
  DesktopShareSheetOptions options;
  // True from an accepted Share() until Close(). While it is set, `request` and `callback` belong
  // to the sheet on screen, and further requests are turned away without touching them.
  bool open = false;
  ShareRequest request;
  ShareCallback callback;
  std::deque<Delivery> due;
  engine::Ref<engine::Object> pump;
  engine::Ref<engine::Object> panel;
  std::filesystem::path lastSaved;
  // Separate from the panel because it appears once the sheet has closed and runs on its own
  // timer.
  engine::Ref<engine::Object> notice;
  double noticeLeft = 0;

  // The single way a sheet ends. The panel may already be gone, or never have been built, so it is
  // checked first. The callback is only queued here; the next Tick() calls it.
  void Close(ShareResult result, std::string target) {
    open = false;
    if (engine::Object* p = panel.get()) p->Destroy();
    panel.reset();
    due.push_back({std::move(callback), result, std::move(target)});
    callback = nullptr;
  }

  // Runs once per frame from the pump. The check for a lost panel comes before delivery, so its
  // Undetermined answer goes out in the same frame.
  bool Tick() {
    // A sheet taken away by something else (the world going) has no verdict.
    if (open && !panel) Close(ShareResult::Undetermined, "");
    DeliverAll(due);
    if (engine::Object* n = notice.get()) {
      // Counts unscaled time, so slowed or paused game time does not hold the notice up. With no
      // current world the remainder is subtracted from itself, which gives 0 and ends the notice.
      noticeLeft -= engine::World::Current() ? engine::World::Current()->unscaledDeltaTime() : noticeLeft;
      if (noticeLeft <= 0) {
        n->Destroy();
        notice.reset();
      }
    }
    return true;
  }

  // The line that says where the picture went, over whatever the game shows next.
  void ShowNotice(const std::filesystem::path& file) {
    engine::World* world = engine::World::Current();
    if (!world) return;
    // Only one notice stands at a time; a second save replaces the first and starts the full time
    // again.
    if (engine::Object* old = notice.get()) old->Destroy();
    std::string text = CurrentLabels().pictureSavedTo;
    const std::string where = ShortPath(file);
    // The label may place the path itself: "Saved to {0}" becomes "Saved to ~/Pictures/a.png". A
    // label without "{0}" gets the path added after a space.
    if (auto at = text.find("{0}"); at != std::string::npos) {
      text.replace(at, 3, where);
    } else {
      text += " " + where;
    }
    auto root = WidgetObject(DesktopShareSheet::kNoticeName, engine::WidgetKind::Panel, kNoticeRect);
    root->widget()->color = kNoticeColor;
    auto line = WidgetObject("Text", engine::WidgetKind::Text, {16, 0, kNoticeRect.w - 32, kNoticeRect.h});
    line->widget()->text = text;
    line->widget()->fontSize = kNoticeFontSize;
    root->AddChild(std::move(line));
    engine::Object& o = world->Adopt(std::move(root));
    world->KeepOnLoad(o);
    notice = o.ref();
    noticeLeft = DesktopShareSheet::kNoticeSeconds;
  }

  void SavePicture(engine::Widget& control) {
    if (!open) return;
    try {
      // Saving comes before Close(), because a failed save throws and must leave the request and
      // callback in place for another choice.
      lastSaved =
          SaveNewPicture(request.file, options.picturesFolder.empty() ? PicturesFolder() : options.picturesFolder);
      Close(ShareResult::Shared, kPicturesTarget);
      ShowNotice(lastSaved);
    } catch (const std::exception& e) {
      // The sheet stays open for the other choices.
      std::fprintf(stderr, "share sheet: %s\n", e.what());
      control.interactable = false;
    }
  }

  void CopyMessage(engine::Widget& control) {
    if (!open) return;
    // The sheet closes only when the clipboard accepts the text. On failure just this control is
    // disabled, so saving and cancelling remain possible.
    if (GetClipboard().SetText(request.message)) {
      Close(ShareResult::Shared, kClipboardTarget);
    } else {
      std::fprintf(stderr, "share sheet: the message could not be copied to the clipboard\n");
      control.interactable = false;
    }
  }

  void BuildPanel(const std::shared_ptr<State>& self);
};

void DesktopShareSheet::State::BuildPanel(const std::shared_ptr<State>& self) {
  engine::World* world = engine::World::Current();
  // Leaves `panel` empty, which Share() takes as the sign that the sheet could not be shown.
  if (!world) return;
  ShareSheetLabels labels = CurrentLabels();
  std::weak_ptr<State> weak = self;

  // A clear root with a coloured backdrop child, as the video sheet does, so that clicks
  // never reach the controls beneath.
  auto root = WidgetObject(kPanelName, engine::WidgetKind::Panel, kScreen);
  root->widget()->color = kClear;
  auto backdrop = WidgetObject("Backdrop", engine::WidgetKind::Panel, kScreen);
  backdrop->widget()->color = kBackdropColor;
  root->AddChild(std::move(backdrop));

  auto card = WidgetObject("Card", engine::WidgetKind::Panel, kCardRect);
  card->widget()->color = kCardColor;

  auto picture = WidgetObject("Picture", engine::WidgetKind::Image, kPictureRect);
  picture->widget()->picture = std::string(kFilePicturePrefix) + request.file.string();
  card->AddChild(std::move(picture));

  auto message = WidgetObject("Message", engine::WidgetKind::Text, kMessageRect);
  message->widget()->text = request.message;
  message->widget()->fontSize = kMessageFontSize;
  card->AddChild(std::move(message));

  auto control = [&](const char* name, engine::Rect rect, const std::string& label, engine::Color color,
                     std::function<void(State&, engine::Widget&)> action) {
    auto o = WidgetObject(name, engine::WidgetKind::Button, rect);
    engine::Widget& w = *o->widget();
    w.text = label;
    w.fontSize = kControlFontSize;
    w.color = color;
    w.textColor = color == kCancelColor ? engine::Color{255, 255, 255, 255} : kControlTextColor;
    // Moving the owning pointer into the card does not move the widget, so this pointer stays good
    // while the button exists. The sheet's state is captured weakly, and a click after it is gone
    // does nothing.
    engine::Widget* widget = &w;
    w.listeners.push_back([weak, widget, action] {
      if (auto s = weak.lock()) action(*s, *widget);
    });
    card->AddChild(std::move(o));
  };
  control("SavePicture", kSaveRect, labels.savePicture, kControlColor,
          [](State& s, engine::Widget& w) { s.SavePicture(w); });
  control("CopyMessage", kCopyRect, labels.copyMessage, kControlColor,
          [](State& s, engine::Widget& w) { s.CopyMessage(w); });
  control("Cancel", kCancelRect, labels.cancel, kCancelColor, [](State& s, engine::Widget&) {
    if (s.open) s.Close(ShareResult::NotShared, "");
  });
  // Relies on Cancel being the last child added to the card; a control added after it would get
  // the Esc key instead.
  card->children().back()->widget()->cancels = true;  // Esc closes the sheet
  root->AddChild(std::move(card));

  // Added last, so it is drawn over the whole scene; kept if the scene changes beneath.
  engine::Object& o = world->Adopt(std::move(root));
  world->KeepOnLoad(o);
  panel = o.ref();
}

DesktopShareSheet::DesktopShareSheet(DesktopShareSheetOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

DesktopShareSheet::~DesktopShareSheet() {
  if (engine::Object* p = state_->panel.get()) p->Destroy();
  if (engine::Object* p = state_->pump.get()) p->Destroy();
}

void DesktopShareSheet::Share(ShareRequest request, ShareCallback callback) {
  State& s = *state_;
  std::weak_ptr<State> weak = state_;
  // Comes before the check for an open sheet, because a refused request needs the pump for its
  // answer too.
  EnsurePump(s.pump, "ShareSheetService", [weak] {
    // Holding the state for the whole tick keeps the queue alive even if a callback destroys or
    // replaces the sheet. Once the state is gone, the tick returns false and the pump ends.
    auto locked = weak.lock();
    return locked && locked->Tick();
  });
  // A second request while the sheet is up is answered NotShared and leaves the first one running.
  if (s.open) {
    s.due.push_back({std::move(callback), ShareResult::NotShared, ""});
    return;
  }
  s.open = true;
  s.request = std::move(request);
  s.callback = std::move(callback);
  s.BuildPanel(state_);
  if (!s.panel) s.Close(ShareResult::Undetermined, "");  // no world to draw it in
}

bool DesktopShareSheet::IsOpen() const { return state_->open; }
const std::filesystem::path& DesktopShareSheet::lastSaved() const { return state_->lastSaved; }

// --- scripted sheet ------------------------------------------------------------------------

struct ScriptedShareSheet::State {
  // The callback of a request left without a verdict, kept until Finish() supplies one.
  ShareCallback held;
  bool open = false;
  std::deque<Delivery> due;
  engine::Ref<engine::Object> pump;
};

ScriptedShareSheet::ScriptedShareSheet() : state_(std::make_shared<State>()) {}

ScriptedShareSheet::~ScriptedShareSheet() {
  if (engine::Object* p = state_->pump.get()) p->Destroy();
}

void ScriptedShareSheet::Share(ShareRequest request, ShareCallback callback) {
  State& s = *state_;
  std::weak_ptr<State> weak = state_;
  EnsurePump(s.pump, "ScriptedShareSheet", [weak] {
    auto locked = weak.lock();
    if (!locked) return false;
    DeliverAll(locked->due);
    return true;
  });
  // Recorded before the check for an open sheet, so refused requests appear in the list as well.
  // They do not use up a scripted result.
  requests.push_back(std::move(request));
  if (s.open) {
    s.due.push_back({std::move(callback), ShareResult::NotShared, ""});
    return;
  }
  // Scripted results go first, each used once, then `otherwise` answers. With results holding
  // NotShared and `otherwise` set to Shared, the first request gets NotShared and the second
  // Shared. With no verdict at all, the sheet stays open until Finish().
  std::optional<ShareResult> verdict = otherwise;
  if (!results.empty()) {
    verdict = results.front();
    results.pop_front();
  }
  if (verdict) {
    s.due.push_back({std::move(callback), *verdict, *verdict == ShareResult::Shared ? "scripted" : ""});
  } else {
    s.open = true;
    s.held = std::move(callback);
  }
}

bool ScriptedShareSheet::IsOpen() const { return state_->open; }

// Does nothing unless a request is held. The answer is queued like any other, so the callback runs
// on a later tick and not inside this call.
void ScriptedShareSheet::Finish(ShareResult result) {
  State& s = *state_;
  if (!s.open) return;
  s.open = false;
  s.due.push_back({std::move(s.held), result, result == ShareResult::Shared ? "scripted" : ""});
  s.held = nullptr;
}

// --- the sheet and clipboard in use ---------------------------------------------------------

namespace {

std::shared_ptr<ShareSheet> MakeDefaultSheet() {
  auto sheet = std::make_shared<ScriptedShareSheet>();
  sheet->otherwise = ShareResult::Shared;
  // An unset or empty variable leaves the verdict at Shared. An unknown word throws, so a misspelt
  // setting is noticed instead of leaving every sheet open without an answer.
  if (const char* env = std::getenv(kVerdictVariable); env && *env) {
    sheet->otherwise = ParseShareResult(env);
    if (!sheet->otherwise)
      throw std::invalid_argument(std::string(kVerdictVariable) + "=\"" + env +
                                  "\" is not one of shared, not-shared, undetermined");
  }
  return sheet;
}

std::shared_ptr<ShareSheet>& SheetSlot() {
  static std::shared_ptr<ShareSheet> sheet;
  return sheet;
}

// Never holds null: it starts with a recording clipboard, and SetClipboard() puts a fresh one in
// place of nullptr. GetClipboard() relies on this when it dereferences without a check.
std::shared_ptr<Clipboard>& ClipboardSlot() {
  static std::shared_ptr<Clipboard> clipboard = std::make_shared<RecordingClipboard>();
  return clipboard;
}

}  // namespace

ShareSheet& GetShareSheet() {
  auto& s = SheetSlot();
  // If building the default throws, the slot stays empty and the next call tries again.
  if (!s) s = MakeDefaultSheet();
  return *s;
}
// Passing nullptr empties the slot, so the next GetShareSheet() builds a new default and reads the
// environment again. References from earlier calls last only while something still owns the old
// sheet.
void SetShareSheet(std::shared_ptr<ShareSheet> sheet) { SheetSlot() = std::move(sheet); }

Clipboard& GetClipboard() { return *ClipboardSlot(); }
void SetClipboard(std::shared_ptr<Clipboard> clipboard) {
  ClipboardSlot() = clipboard ? std::move(clipboard) : std::make_shared<RecordingClipboard>();
}

}  // namespace platform
