// Local notifications: reminders the system shows at a set local time, also while the game
// is closed. The game talks to LocalNotifications only.
//
// Two implementations:
//   - DesktopNotifications: each reminder becomes a transient timer of the user's session
//     manager (systemd-run --user) that shows a desktop notification with notify-send when
//     it fires, unless the game is open then (its data folder's lock is held: the timer's
//     condition tries the lock and lets go of it at once). Without a user session manager the reminders are kept in a
//     file of the data folder, and those that fell due are shown at the next start, without a word from the game either
//     way.
//   - RecordingNotifications: keeps what it was asked to do, for tests and headless runs.
//
// Main thread only. Every call returns once the request is handed over: the desktop one
// runs its helper programs in order on a thread of its own, so a slow session bus never
// holds up a frame. A helper program that fails is reported on standard error and never
// raised into the game.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/device.h"
#include "platform/process.h"

namespace platform {

enum class NotificationImportance { Low, Default, High };
enum class LockScreenVisibility { Public, Private, Secret };

// A channel groups reminders that share how they are presented.
struct NotificationChannel {
  std::string Id;
  std::string Name;
  std::string Description;
  bool ShowsBadge = true;
  bool Vibrates = true;
  bool UsesLight = false;
  NotificationImportance Importance = NotificationImportance::Default;
  bool ShowsPopUp = true;
  LockScreenVisibility LockScreen = LockScreenVisibility::Public;
  std::vector<int> VibrationPattern;  // milliseconds on/off; empty: the system's own
};

// One reminder, delivered once at DeliveryTime (the device's local time).
struct Reminder {
  std::string Title;
  std::string Body;
  engine::LocalDateTime DeliveryTime{};
};

class LocalNotifications {
 public:
  virtual ~LocalNotifications() = default;
  // Registers the channels; the first becomes the default channel. May be called again
  // (each start of the game does); the last call's channels hold.
  virtual void Initialize(std::vector<NotificationChannel> channels) = 0;
  // Cancels every reminder of the game that has not been delivered yet.
  virtual void CancelAllPending() = 0;
  // Takes away every reminder of the game currently on screen or in the notification list.
  virtual void RemoveAllShown() = 0;
  // A new reminder to fill in and hand to Schedule.
  Reminder Create() const { return Reminder{}; }
  // Schedules the reminder on the default channel. Throws std::logic_error before
  // Initialize has named a channel.
  virtual void Schedule(const Reminder& reminder) = 0;
};

// Keeps everything it is asked, in order; "delivers" nothing by itself.
class RecordingNotifications : public LocalNotifications {
 public:
  void Initialize(std::vector<NotificationChannel> list) override;
  void CancelAllPending() override;
  void RemoveAllShown() override;
  void Schedule(const Reminder& reminder) override;

  std::vector<NotificationChannel> channels;
  std::vector<Reminder> pending;
  // Reminders a test put on screen; RemoveAllShown empties it.
  std::vector<Reminder> shown;
  // "initialize", "cancel-all", "remove-shown", "schedule", one per call.
  std::vector<std::string> calls;
};

struct DesktopNotificationOptions {
  // Starts the helper programs; a SpawnProcessRunner when not set.
  std::shared_ptr<ProcessRunner> runner;
  // Whether a user session manager runs; detected (its private socket under
  // XDG_RUNTIME_DIR) when not set.
  std::optional<bool> userManager;
  // Where the file of kept reminders and the list of shown ones live; the game's
  // persistent data folder when empty.
  std::filesystem::path folder;
  // Units are named prefix + N (N from 0, in scheduling order). Tests use their own prefix
  // so they never touch the player's reminders.
  std::string unitPrefix = "tumblefern-reminder-";
  // The application name the notifications carry.
  std::string appName = "Tumblefern";
  // The file the running game holds locked (flock) for as long as it is open: a reminder
  // that falls due while it is locked is not shown, the player being in the game already.
  // ".lock" in the folder when empty.
  std::filesystem::path gameLock;
};

class DesktopNotifications : public LocalNotifications {
 public:
  explicit DesktopNotifications(DesktopNotificationOptions options = {});
  // Runs the helper programs still waiting, then stops its thread.
  ~DesktopNotifications() override;
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Without a user session manager, also shows the kept reminders that are due by now and
  // keeps only the later ones.
  void Initialize(std::vector<NotificationChannel> list) override;
  void CancelAllPending() override;
  void RemoveAllShown() override;
  void Schedule(const Reminder& reminder) override;

  bool HasUserManager() const { return userManager_; }
  // Waits until every helper program asked for so far has ended.
  void Flush();
  // The file of kept reminders (without a user session manager), and the list of the
  // notification ids of delivered reminders (with one).
  std::filesystem::path KeptFile() const;
  std::filesystem::path ShownIdsFile() const;
  std::filesystem::path GameLockFile() const;
  // The condition a reminder's timer checks before it shows the reminder: succeeds only when
  // nobody holds the game's lock. Empty when the lock's path cannot be written as a unit
  // property (the reminder is then shown whether the game is open or not).
  std::string OpenGameCondition() const;

  static constexpr const char* kKeptFileName = "reminders.json";
  static constexpr const char* kShownIdsFileName = "reminders-shown.txt";
  static constexpr const char* kGameLockFileName = ".lock";

 private:
  std::filesystem::path Folder() const;
  // Hands a command line to the thread.
  void Run(std::vector<std::string> argv);
  void Work();
  std::vector<std::string> NotifyCommand(const Reminder& reminder, bool printId) const;
  std::vector<Reminder> ReadKept() const;
  void WriteKept(const std::vector<Reminder>& reminders) const;

  DesktopNotificationOptions options_;
  bool userManager_ = false;
  std::vector<NotificationChannel> channels_;
  int nextUnit_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::vector<std::string>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

// Whether the user's session manager is running (its private socket exists).
bool UserSessionManagerRunning();

// The implementation the game uses; a RecordingNotifications until the app installs
// another (null puts a fresh recording one back).
LocalNotifications& GetNotifications();
std::shared_ptr<LocalNotifications> SharedNotifications();
void SetNotifications(std::shared_ptr<LocalNotifications> notifications);

}  // namespace platform
