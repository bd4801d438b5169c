/*
 * Turns reminders into helper-program command lines for the desktop, or records them in memory for
 * headless use. With a user session manager, Schedule builds a systemd-run timer command; without
 * one, it adds the reminder to a JSON file that Initialize reads at the next start. Command lines
 * pass from the caller to a single worker thread through queue_, and so run one at a time in the
 * order asked. mutex_ guards queue_, busy_ and stopping_, and wake_ signals changes both ways.
 * Initialize has to name a channel before Schedule is called.
 */
#include "platform/notifications.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace platform {

namespace {

// A timer that is already due still waits this long, so the unit exists before it fires.
constexpr long long kSoonestSeconds = 1;

std::string Urgency(NotificationImportance importance) {
  switch (importance) {
    case NotificationImportance::Low: return "low";
    case NotificationImportance::High: return "critical";
    default: return "normal";
  }
}

// A path systemd reads as one property value: absolute, and nothing it would split on or
// expand.
bool SafeForProperty(const std::filesystem::path& p) {
  const std::string s = p.string();
  if (s.empty() || s.front() != '/') return false;
  // Bytes are compared as unsigned: in UTF-8 the letter é starts with byte 195, which a signed
  // char would hold as a negative number and so refuse as if it were below a space.
  for (unsigned char c : s)
    if (c <= ' ' || c == '%' || c == '\\' || c == '"' || c == '\'' || c == '$' || c == 0x7f) return false;
  return true;
}

}  // namespace

// --- recording ------------------------------------------------------------------------------

void RecordingNotifications::Initialize(std::vector<NotificationChannel> list) {
  channels = std::move(list);
  calls.push_back("initialize");
}

void RecordingNotifications::CancelAllPending() {
  pending.clear();
  calls.push_back("cancel-all");
}

void RecordingNotifications::RemoveAllShown() {
  shown.clear();
  calls.push_back("remove-shown");
}

void RecordingNotifications::Schedule(const Reminder& reminder) {
  // Thrown before anything is stored, so a refused reminder shows up neither in pending nor in
  // calls.
  if (channels.empty()) throw std::logic_error("a reminder cannot be scheduled before a channel is registered");
  pending.push_back(reminder);
  calls.push_back("schedule");
}

// --- desktop --------------------------------------------------------------------------------

bool UserSessionManagerRunning() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code ec;
  // With the error_code overload a missing or unreadable path answers false instead of throwing.
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "systemd" / "private", ec);
}

DesktopNotifications::DesktopNotifications(DesktopNotificationOptions options) : options_(std::move(options)) {
  if (!options_.runner) options_.runner = std::make_shared<SpawnProcessRunner>();
  userManager_ = options_.userManager.value_or(UserSessionManagerRunning());
  // Started last, because Work uses options_.runner without taking the mutex; the runner has to be
  // in place before the thread exists.
  worker_ = std::thread([this] { Work(); });
}

DesktopNotifications::~DesktopNotifications() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so the change cannot fall between the worker's test of its condition
    // and its going to sleep, which would lose the wake-up and hang the join.
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void DesktopNotifications::Run(std::vector<std::string> argv) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(argv));
  }
  // The worker and Flush wait on the same condition variable, so waking just one thread might pick
  // a Flush caller and leave the worker asleep.
  wake_.notify_all();
}

void DesktopNotifications::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough: the worker takes a command off before running it, so busy_
  // covers the last one still in progress.
  wake_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void DesktopNotifications::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to run
    std::vector<std::string> argv = std::move(queue_.front());
    queue_.pop_front();
    // Set in the same locked stretch as the pop, so Flush cannot see an empty queue and an idle
    // worker in between.
    busy_ = true;
    // The lock is released while the program runs, so that Run can queue more commands without
    // waiting for it.
    lock.unlock();
    int status = options_.runner->Run(argv);
    if (status != 0) std::fprintf(stderr, "reminders: %s ended with status %d\n", argv.front().c_str(), status);
    lock.lock();
    busy_ = false;
    wake_.notify_all();
  }
}

std::filesystem::path DesktopNotifications::Folder() const {
  return options_.folder.empty() ? engine::Paths::PersistentData() : options_.folder;
}
std::filesystem::path DesktopNotifications::KeptFile() const { return Folder() / kKeptFileName; }
std::filesystem::path DesktopNotifications::ShownIdsFile() const { return Folder() / kShownIdsFileName; }
std::filesystem::path DesktopNotifications::GameLockFile() const {
  return options_.gameLock.empty() ? Folder() / kGameLockFileName : options_.gameLock;
}

std::string DesktopNotifications::OpenGameCondition() const {
  // flock exits 1 when the lock is taken, which makes the timer's service skip its command;
  // the lock is held only while `true` runs, so a game starting then is not kept out.
  if (!SafeForProperty(GameLockFile())) return "";
  // The path goes in without quotes, which relies on the check above: a space in it would split it
  // into two arguments.
  return "/usr/bin/flock --nonblock --conflict-exit-code 1 " + GameLockFile().string() + " /bin/true";
}

// Takes urgency and category from the first channel. A Low channel with the Id "daily" gives
// notify-send --app-name=Tumblefern --urgency=low --category=daily, then the texts, under the
// default application name.
std::vector<std::string> DesktopNotifications::NotifyCommand(const Reminder& reminder, bool printId) const {
  NotificationImportance importance =
      channels_.empty() ? NotificationImportance::Default : channels_.front().Importance;
  std::vector<std::string> argv{"notify-send", "--app-name=" + options_.appName, "--urgency=" + Urgency(importance)};
  if (!channels_.empty()) argv.push_back("--category=" + channels_.front().Id);
  // The printed number is of use only where standard output is captured, as Schedule arranges for
  // its timers.
  if (printId) argv.push_back("--print-id");
  // The texts come after "--", so a title starting with a dash is still a title.
  argv.push_back("--");
  argv.push_back(reminder.Title);
  argv.push_back(reminder.Body);
  return argv;
}

void DesktopNotifications::Initialize(std::vector<NotificationChannel> list) {
  // Stored before the kept reminders are handled, since NotifyCommand reads the channels.
  channels_ = std::move(list);
  if (userManager_) return;
  // The reminders kept at an earlier start that are due by now are shown now.
  std::vector<Reminder> kept = ReadKept();
  if (kept.empty()) return;
  engine::LocalDateTime now = engine::GetClock().LocalNow();
  std::vector<Reminder> later;
  for (const Reminder& r : kept) {
    if (r.DeliveryTime <= now) {
      Run(NotifyCommand(r, false));
    } else {
      later.push_back(r);
    }
  }
  // The file is rewritten only if something was due, so a reminder shown now does not come back at
  // the next start.
  if (later.size() != kept.size()) WriteKept(later);
}

void DesktopNotifications::CancelAllPending() {
  // Numbering can restart at 0 because the stop command below is queued ahead of later systemd-run
  // commands, and the single worker keeps that order: the old unit 0 is stopped before a new one
  // is asked for.
  nextUnit_ = 0;
  if (!userManager_) {
    std::error_code ec;
    std::filesystem::remove(KeptFile(), ec);
    return;
  }
  // Patterns match the units the user manager has loaded; no shell expands them.
  Run({"systemctl", "--user", "--quiet", "stop", options_.unitPrefix + "*.timer", options_.unitPrefix + "*.service"});
}

void DesktopNotifications::RemoveAllShown() {
  std::ifstream in(ShownIdsFile());
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    // Only plain notification numbers go on a command line.
    if (line.empty() || line.size() > 10 || line.find_first_not_of("0123456789") != std::string::npos) continue;
    // The "u" is the D-Bus signature of an unsigned 32-bit number, whose largest value,
    // 4294967295, has the ten digits allowed above.
    Run({"busctl", "--user", "call", "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
         "org.freedesktop.Notifications", "CloseNotification", "u", line});
  }
  // The ids are already copied into the queued commands, so the list can go before those have run.
  in.close();
  std::error_code ec;
  std::filesystem::remove(ShownIdsFile(), ec);
}

void DesktopNotifications::Schedule(const Reminder& reminder) {
  if (channels_.empty()) throw std::logic_error("a reminder cannot be scheduled before a channel is registered");
  if (!userManager_) {
    std::vector<Reminder> kept = ReadKept();
    kept.push_back(reminder);
    WriteKept(kept);
    return;
  }
  // Any fraction of a second is dropped. A reminder due in 90 seconds gives --on-active=90s; one
  // that is 5 seconds overdue gives -5, which the next line raises to 1.
  auto wait = std::chrono::duration_cast<std::chrono::seconds>(reminder.DeliveryTime - engine::GetClock().LocalNow());
  long long seconds = std::max<long long>(kSoonestSeconds, wait.count());
  // The --collect option lets systemd unload a unit even after it failed, which frees its name for
  // reuse. AccuracySec replaces systemd's default leeway of one minute.
  std::vector<std::string> argv{"systemd-run",
                                "--user",
                                "--quiet",
                                "--collect",
                                "--unit=" + options_.unitPrefix + std::to_string(nextUnit_++),
                                "--on-active=" + std::to_string(seconds) + "s",
                                "--timer-property=AccuracySec=1s"};
  // Not shown while the game is open.
  if (std::string condition = OpenGameCondition(); !condition.empty())
    argv.push_back("--property=ExecCondition=" + condition);
  // The notification's number is kept, so that RemoveAllShown can take it away again.
  bool keepId = SafeForProperty(ShownIdsFile());
  // Appending keeps the numbers of reminders delivered earlier; each delivery adds its own line.
  if (keepId) argv.push_back("--property=StandardOutput=append:" + ShownIdsFile().string());
  argv.push_back("--");
  for (auto& a : NotifyCommand(reminder, keepId)) argv.push_back(std::move(a));
  Run(argv);
}

std::vector<Reminder> DesktopNotifications::ReadKept() const {
  std::vector<Reminder> out;
  std::ifstream in(KeptFile());
  if (!in) return out;
  try {
    nlohmann::json j = nlohmann::json::parse(in);
    for (const auto& e : j.at("reminders")) {
      Reminder r;
      r.Title = e.at("title").get<std::string>();
      r.Body = e.at("body").get<std::string>();
      // Moves the parsed value onto the local clock by its raw count, with no time zone
      // conversion.
      r.DeliveryTime = engine::LocalDateTime(engine::ParseDateTime(e.at("time").get<std::string>()).time_since_epoch());
      out.push_back(std::move(r));
    }
  } catch (const std::exception& e) {
    // A damaged file holds nothing worth showing; the next schedule writes a good one.
    std::fprintf(stderr, "reminders: %s cannot be read (%s); ignoring it\n", KeptFile().c_str(), e.what());
    // Drops the entries read before the failure too: if the third lacks "body", the first two are
    // not returned either.
    out.clear();
  }
  return out;
}

// Replaces the whole list by writing a temporary file beside the real one and renaming it, so a
// failed write leaves the earlier file as it was.
void DesktopNotifications::WriteKept(const std::vector<Reminder>& reminders) const {
  nlohmann::json list = nlohmann::json::array();
  for (const Reminder& r : reminders)
    list.push_back({{"title", r.Title}, {"body", r.Body}, {"time", engine::FormatDateTime(r.DeliveryTime)}});
  nlohmann::json j{{"reminders", std::move(list)}};
  std::filesystem::path file = KeptFile();
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << j.dump(2) << '\n';
    if (!out) {
      std::fprintf(stderr, "reminders: %s cannot be written\n", tmp.c_str());
      return;
    }
  }
  std::error_code ec;
  // The stream went out of scope above, so its buffer has been handed to the system before the
  // file takes its final name.
  std::filesystem::rename(tmp, file, ec);
  if (ec) std::fprintf(stderr, "reminders: %s cannot be written: %s\n", file.c_str(), ec.message().c_str());
}

// --- the implementation in use ------------------------------------------------------------------

namespace {
// Returns a reference to the pointer itself, so SetNotifications can replace what it holds.
std::shared_ptr<LocalNotifications>& Slot() {
  static std::shared_ptr<LocalNotifications> notifications = std::make_shared<RecordingNotifications>();
  return notifications;
}
}  // namespace

// The reference is good only while this implementation stays installed; a caller that must outlast
// a replacement holds the pointer from SharedNotifications.
LocalNotifications& GetNotifications() { return *Slot(); }
std::shared_ptr<LocalNotifications> SharedNotifications() { return Slot(); }
void SetNotifications(std::shared_ptr<LocalNotifications> notifications) {
  Slot() = notifications ? std::move(notifications) : std::make_shared<RecordingNotifications>();
}

}  // namespace platform
