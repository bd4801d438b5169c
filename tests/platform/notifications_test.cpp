// The desktop notifications: the command lines they start (through a recording process
// runner), the file kept without a user session manager, and one real delivery where the
// machine has a user session manager and a notification service.
#include "platform/notifications.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/test_world.h"

namespace {

namespace fs = std::filesystem;
using engine::LocalDateTime;
using platform::DesktopNotificationOptions;
using platform::DesktopNotifications;
using platform::Reminder;
using Command = std::vector<std::string>;

// 10 June 2026, 14:00 on the player's clock (12:00 UTC, two hours ahead).
LocalDateTime Local(int hour, int minute, int second = 0) {
  return LocalDateTime(engine::MakeUtc(2026, 6, 10, hour, minute, second).time_since_epoch());
}

std::vector<platform::NotificationChannel> GameChannel() {
  platform::NotificationChannel c;
  c.Id = "channel";
  c.Name = "Game Channel";
  return {c};
}

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::MakeTempDir("tf-notify");
    clock_ = std::make_shared<engine::FixedClock>(engine::MakeUtc(2026, 6, 10, 12, 0, 0), std::chrono::hours(2));
    engine::SetClock(clock_);
  }
  void TearDown() override {
    engine::SetClock(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::unique_ptr<DesktopNotifications> Make(bool userManager) {
    DesktopNotificationOptions o;
    o.runner = runner_;
    o.userManager = userManager;
    o.folder = dir_;
    return std::make_unique<DesktopNotifications>(o);
  }
  // The command lines run so far, once the notifications' thread has run them all.
  std::vector<Command>& Ran(DesktopNotifications& n) {
    n.Flush();
    return runner_->commands;
  }
  std::string IdsFile() const { return (dir_ / DesktopNotifications::kShownIdsFileName).string(); }

  fs::path dir_;
  std::shared_ptr<engine::FixedClock> clock_;
  std::shared_ptr<platform::RecordingProcessRunner> runner_ = std::make_shared<platform::RecordingProcessRunner>();
};

TEST_F(DesktopNotificationsTest, EachReminderIsATransientTimerThatRunsNotifySendWithItsTexts) {
  auto n = Make(true);
  n->Initialize(GameChannel());
  EXPECT_TRUE(Ran(*n).empty());
  // Texts a shell would act on reach notify-send untouched, one argument each.
  const std::string title = "-t $(rm -rf ~) `id`; echo";
  n->Schedule({title, "It's \"time\" | 😎", Local(15, 0)});
  n->Schedule({"Past", "already due", Local(9, 0)});
  const Command first{"systemd-run",
                      "--user",
                      "--quiet",
                      "--collect",
                      "--unit=tumblefern-reminder-0",
                      "--on-active=3600s",
                      "--timer-property=AccuracySec=1s",
                      "--property=ExecCondition=" + n->OpenGameCondition(),
                      "--property=StandardOutput=append:" + IdsFile(),
                      "--",
                      "notify-send",
                      "--app-name=Tumblefern",
                      "--urgency=normal",
                      "--category=channel",
                      "--print-id",
                      "--",
                      title,
                      "It's \"time\" | 😎"};
  ASSERT_EQ(Ran(*n).size(), 2u);
  EXPECT_EQ(Ran(*n)[0], first);
  // A time already past fires as soon as the timer can.
  EXPECT_THAT(Ran(*n)[1], ::testing::Contains("--unit=tumblefern-reminder-1"));
  EXPECT_THAT(Ran(*n)[1], ::testing::Contains("--on-active=1s"));

  Ran(*n).clear();
  n->CancelAllPending();
  n->Schedule({"Again", "b", Local(14, 0, 30)});
  ASSERT_EQ(Ran(*n).size(), 2u);
  EXPECT_EQ(Ran(*n)[0], (Command{"systemctl", "--user", "--quiet", "stop", "tumblefern-reminder-*.timer",
                                 "tumblefern-reminder-*.service"}));
  EXPECT_THAT(Ran(*n)[1], ::testing::Contains("--unit=tumblefern-reminder-0"));
  EXPECT_THAT(Ran(*n)[1], ::testing::Contains("--on-active=30s"));
}

TEST_F(DesktopNotificationsTest, AReminderFallingDueWhileTheGameIsOpenIsNotShown) {
  auto n = Make(true);
  n->Initialize(GameChannel());
  n->Schedule({"Time to play", "b", Local(14, 5)});
  const std::string condition = n->OpenGameCondition();
  ASSERT_FALSE(condition.empty());
  EXPECT_THAT(Ran(*n).at(0), ::testing::Contains("--property=ExecCondition=" + condition));

  // The timer's condition, run as the service would: it fails while the game holds its
  // data folder's lock (the reminder is skipped) and passes once the game is closed.
  Command argv;
  std::istringstream words(condition);
  for (std::string w; words >> w;) argv.push_back(w);
  platform::SpawnProcessRunner runner;
  const fs::path lock = dir_ / DesktopNotifications::kGameLockFileName;
  int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_NE(runner.Run(argv), 0) << "shown while the game is open";
  ::close(held);
  EXPECT_EQ(runner.Run(argv), 0) << "not shown with the game closed";
  // The check lets go of the lock at once: a game starting now gets it.
  int game = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(::flock(game, LOCK_EX | LOCK_NB), 0);
  ::close(game);

  // A lock path systemd would split is left out rather than written wrongly.
  DesktopNotificationOptions o;
  o.runner = runner_;
  o.userManager = true;
  o.folder = dir_;
  o.gameLock = dir_ / "with space" / ".lock";
  EXPECT_EQ(DesktopNotifications(o).OpenGameCondition(), "");
}

TEST_F(DesktopNotificationsTest, RemoveAllShownClosesTheDeliveredNotificationsByNumber) {
  auto n = Make(true);
  n->Initialize(GameChannel());
  std::ofstream(IdsFile()) << "17\n42\n1; rm -rf ~\n\n";
  n->RemoveAllShown();
  auto close = [](const std::string& id) {
    return Command{"busctl",
                   "--user",
                   "call",
                   "org.freedesktop.Notifications",
                   "/org/freedesktop/Notifications",
                   "org.freedesktop.Notifications",
                   "CloseNotification",
                   "u",
                   id};
  };
  EXPECT_EQ(Ran(*n), (std::vector<Command>{close("17"), close("42")}));
  EXPECT_FALSE(fs::exists(IdsFile()));
  Ran(*n).clear();
  n->RemoveAllShown();
  EXPECT_TRUE(Ran(*n).empty());
}

TEST_F(DesktopNotificationsTest, WithoutAUserSessionManagerTheRemindersWaitInAFileForTheNextStart) {
  auto n = Make(false);
  n->Initialize(GameChannel());
  n->Schedule({"Soon", "first", Local(15, 0)});
  n->Schedule({"Later", "second", Local(20, 0)});
  EXPECT_TRUE(Ran(*n).empty());
  EXPECT_TRUE(fs::exists(dir_ / DesktopNotifications::kKeptFileName));

  // The next start, at 16:00: the one that fell due is shown, the other one waits on.
  clock_->Advance(std::chrono::hours(2));
  auto next = Make(false);
  next->Initialize(GameChannel());
  ASSERT_EQ(Ran(*next).size(), 1u);
  EXPECT_EQ(Ran(*next)[0], (Command{"notify-send", "--app-name=Tumblefern", "--urgency=normal", "--category=channel",
                                    "--", "Soon", "first"}));
  Ran(*next).clear();
  auto third = Make(false);
  third->Initialize(GameChannel());
  EXPECT_TRUE(Ran(*third).empty());
  clock_->Advance(std::chrono::hours(5));
  third->Initialize(GameChannel());
  ASSERT_EQ(Ran(*third).size(), 1u);
  EXPECT_EQ(Ran(*third)[0].back(), "second");

  // Cancelled reminders are never shown.
  third->Schedule({"Cancelled", "b", Local(9, 0)});
  third->CancelAllPending();
  Ran(*third).clear();
  auto last = Make(false);
  last->Initialize(GameChannel());
  EXPECT_TRUE(Ran(*last).empty());
}

TEST_F(DesktopNotificationsTest, ADamagedKeptFileIsIgnored) {
  std::ofstream(dir_ / DesktopNotifications::kKeptFileName) << "{\"reminders\": [{\"title\": 3";
  auto n = Make(false);
  n->Initialize(GameChannel());
  n->Schedule({"Fresh", "b", Local(15, 0)});
  clock_->Advance(std::chrono::hours(2));
  auto last = Make(false);
  last->Initialize(GameChannel());
  ASSERT_EQ(Ran(*last).size(), 1u);
  EXPECT_EQ(Ran(*last)[0].back(), "b");
}

TEST_F(DesktopNotificationsTest, NothingIsScheduledBeforeAChannelIsRegistered) {
  for (bool userManager : {true, false}) {
    auto n = Make(userManager);
    EXPECT_THROW(n->Schedule({"t", "b", Local(15, 0)}), std::logic_error);
    EXPECT_TRUE(Ran(*n).empty());
  }
  platform::RecordingNotifications recording;
  EXPECT_THROW(recording.Schedule({"t", "b", Local(15, 0)}), std::logic_error);
}

TEST(SpawnProcessRunner, PassesEachArgumentWholeAndGivesTheExitStatus) {
  platform::SpawnProcessRunner run;
  struct Case {
    Command argv;
    int status;
  };
  const Case cases[] = {
      {{"true"}, 0},
      {{"false"}, 1},
      // No shell: blanks, quotes and $(...) stay inside their one argument.
      {{"test", "a b $(exit 7) 'c'", "=", "a b $(exit 7) 'c'"}, 0},
      {{"test", "*", "=", "*"}, 0},
      {{"tumblefern-no-such-program"}, -1},
      {{}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(run.Run(c.argv), c.status) << (c.argv.empty() ? "" : c.argv[0]);
}

// A real timer of the user's session manager shows a real notification. Needs the session
// manager, notify-send and a notification service on the session bus.
TEST(DesktopNotificationsDelivery, ARealTimerShowsTheReminder) {
  if (!platform::UserSessionManagerRunning() || !platform::ProgramOnPath("systemd-run") ||
      !platform::ProgramOnPath("notify-send"))
    GTEST_SKIP() << "no user session manager or no notify-send here";
  fs::path dir = test_support::MakeTempDir("tf-notify-real");
  DesktopNotificationOptions o;
  o.folder = dir;
  o.unitPrefix = "tumblefern-test-reminder-";
  DesktopNotifications n(o);
  n.Initialize(GameChannel());
  n.CancelAllPending();
  n.Schedule({"Tumblefern test", "A reminder from the test suite", engine::GetClock().LocalNow()});
  // The delivered notification's number lands in the shown list.
  bool delivered = false;
  for (int i = 0; i < 100 && !delivered; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(n.ShownIdsFile());
    std::string id;
    delivered = in && std::getline(in, id) && !id.empty();
  }
  n.RemoveAllShown();
  n.CancelAllPending();
  n.Flush();
  std::error_code ec;
  fs::remove_all(dir, ec);
  EXPECT_TRUE(delivered) << "no notification was shown within 10 s";
}

}  // namespace
