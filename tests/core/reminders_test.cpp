// The reminder routine at startup and the scheduling of the cache's list, with a fake
// reminder-texts read and the recording notifications service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/coordinator.h"
#include "core/reminder_time.h"
#include "core/save_store.h"
#include "platform/notifications.h"
#include "tests/core/startup_assets.h"
#include "tests/support/test_world.h"

namespace {

namespace fs = std::filesystem;
using core::NotificationDTO;
using core::NotificationsDto;
using engine::LocalDateTime;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Answers every read with `answer`, or fails while there is none.
struct FakeReminderTexts : core::ReminderTexts {
  // Empty means that the read fails with "unreachable". A list with no entries is a different
  // case: a read that succeeds and brings nothing.
  std::optional<NotificationsDto> answer;
  std::vector<int> languages;
  // The language is noted before the outcome is chosen, so failed reads are recorded too. Both
  // tasks returned here are already finished, so the fake adds no waiting of its own.
  engine::Task<NotificationsDto> GetNotificationsAsync(int langId) override {
    languages.push_back(langId);
    if (answer) return engine::CompletedTask(*answer);
    return engine::FailedTask<NotificationsDto>(std::make_exception_ptr(std::runtime_error("unreachable")));
  }
};

NotificationsDto List(std::vector<NotificationDTO> entries) {
  NotificationsDto d;
  d.notifications = std::move(entries);
  return d;
}

// A local reading on the test day, 10 June 2026.
LocalDateTime Local(int hour, int minute, int second = 0) {
  // MakeUtc serves only to turn the calendar fields into a count. The same count is then read as
  // local time with no offset applied, so Local(15, 0) means 15:00 on the player's clock, not
  // 15:00 UTC.
  return LocalDateTime(engine::MakeUtc(2026, 6, 10, hour, minute, second).time_since_epoch());
}

// Runs the real startup in a test world, with a recording service in place of the platform's
// notifications. A test must put saved records, fakes and earlier reminders in place before it
// calls StartUp(), and may use Coordinator() only after it.
class RemindersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Services are process-wide, so they are cleared before the test as well as after it.
    // Otherwise a fake installed elsewhere could answer this test's fetch.
    core::Services::Reset();
    notifications_ = std::make_shared<platform::RecordingNotifications>();
    platform::SetNotifications(notifications_);
    // 12:00 UTC is 14:00 on the player's clock.
    tw_.SetClock(engine::MakeUtc(2026, 6, 10, 12, 0, 0), std::chrono::hours(2));
  }
  void TearDown() override {
    core::Services::Reset();
    platform::SetNotifications(nullptr);
    core::SetSaveAllDataHook({});
    std::error_code ec;
    // The folder exists only if the test called StartUp(). The error code form keeps a failed
    // removal from throwing during teardown.
    if (!assets_.empty()) fs::remove_all(assets_, ec);
  }

  // Builds the assets, loads the first scene and steps until the game has reached one of its two
  // main scenes. A failed assertion here leaves only this function, not the calling test. The
  // game's own log is printed with the failure to show where startup stopped.
  void StartUp() {
    assets_ = startup_tests::MakeStartupAssets();
    tw_.UseAssets(assets_);
    tw_.Load("Start");
    ASSERT_TRUE(tw_.StepUntil([&] { return tw_->activeScene() == "Game" || tw_->activeScene() == "Home"; }, 60))
        << core::SaveSystem::LoadLogs();
  }
  core::GeneralManager& Coordinator() { return *core::GeneralManager::instance; }
  // Reads the cache from disk, not from memory, so tests can tell a list that was saved from one
  // only held by the coordinator. A missing file makes value() throw.
  core::CacheData SavedCache() const { return core::SaveSystem::Load<core::CacheData>("mychac").value(); }
  std::vector<std::string> Titles() const {
    std::vector<std::string> out;
    for (const auto& r : notifications_->pending) out.push_back(r.Title);
    return out;
  }

  test_support::TestWorld tw_;
  fs::path assets_;
  std::shared_ptr<platform::RecordingNotifications> notifications_;
};

TEST_F(RemindersTest, FreshInstallationWithoutTheServerSchedulesNoneAndKeepsTheDefault) {
  StartUp();
  // The exact list matters: startup initializes the service but cancels nothing when no reminder
  // texts arrive.
  EXPECT_EQ(notifications_->calls, std::vector<std::string>{"initialize"});
  ASSERT_EQ(notifications_->channels.size(), 1u);
  const platform::NotificationChannel& c = notifications_->channels[0];
  EXPECT_EQ(c.Id, "channel");
  EXPECT_EQ(c.Name, "Game Channel");
  EXPECT_EQ(c.Description, "Generic");
  EXPECT_TRUE(c.ShowsBadge && c.Vibrates && c.ShowsPopUp);
  EXPECT_FALSE(c.UsesLight);
  EXPECT_EQ(c.Importance, platform::NotificationImportance::Default);
  EXPECT_EQ(c.LockScreen, platform::LockScreenVisibility::Public);
  EXPECT_TRUE(notifications_->pending.empty());
  EXPECT_EQ(Coordinator().cache.Notifications, NotificationsDto());
  EXPECT_EQ(SavedCache().Notifications, NotificationsDto());
  EXPECT_EQ(core::SaveSystem::LoadLogs(), "");
}

TEST_F(RemindersTest, AFailedFetchKeepsTheLastListAndTouchesNoReminder) {
  core::CacheData old;
  // Differs from the default list, so keeping it cannot be confused with falling back to a new
  // one.
  old.Notifications = List({{30, "Kept", "from last time", false, ""}});
  core::SaveSystem::Save(old, "mychac");
  // Planted straight into the recording service, as if scheduled by an earlier run. It must
  // survive, since a failed fetch gives no reason to cancel.
  notifications_->pending.push_back({"Earlier", "still pending", Local(20, 0)});
  StartUp();
  EXPECT_EQ(Coordinator().cache.Notifications, old.Notifications);
  EXPECT_EQ(SavedCache().Notifications, old.Notifications);
  EXPECT_EQ(Titles(), std::vector<std::string>{"Earlier"});
}

TEST_F(RemindersTest, AListOfThreeReplacesThePreviousRemindersInTheirOrder) {
  core::GeneralData player;
  player.GamesPlayed = 1;
  // Arabic has the numeric value 8, which is the language id the fake must have been asked for
  // below.
  player.Language = core::Language::Arabic;
  core::SaveSystem::Save(player, "myda");
  auto texts = std::make_shared<FakeReminderTexts>();
  // One entry for each way to give a time: minutes from now, a time of day, and a full date. The 5
  // minutes of the last entry must have no effect, because its fixed-time flag is set.
  texts->answer = List({{60, "In an hour", "b1", false, ""},
                        {0, "At six", "b2", true, "18:00"},
                        {5, "Christmas", "b3", true, "2026-12-24 09:30:00"}});
  core::Services::SetReminders(texts);
  notifications_->pending.push_back({"Previous start", "gone", Local(20, 0)});
  notifications_->shown.push_back({"On screen", "gone too", Local(13, 0)});

  StartUp();
  EXPECT_THAT(texts->languages, ElementsAre(8));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"In an hour", "At six", "Christmas"}));
  ASSERT_EQ(notifications_->pending.size(), 3u);
  EXPECT_EQ(notifications_->pending[0].Body, "b1");
  // The clock stands at 14:00 local time, so 60 minutes later is 15:00. The two fixed times below
  // are taken as local readings, without the two-hour offset.
  EXPECT_EQ(notifications_->pending[0].DeliveryTime, Local(15, 0));
  EXPECT_EQ(notifications_->pending[1].DeliveryTime, Local(18, 0));
  EXPECT_EQ(notifications_->pending[2].DeliveryTime,
            LocalDateTime(engine::MakeUtc(2026, 12, 24, 9, 30, 0).time_since_epoch()));
  // Reminders already on screen are removed along with the pending ones.
  EXPECT_TRUE(notifications_->shown.empty());
  EXPECT_EQ(Coordinator().cache.Notifications, texts->answer);
  EXPECT_EQ(SavedCache().Notifications, texts->answer);
}

TEST_F(RemindersTest, AnEmptyListCancelsEverythingAndSchedulesNone) {
  auto texts = std::make_shared<FakeReminderTexts>();
  texts->answer = List({});
  core::Services::SetReminders(texts);
  notifications_->pending.push_back({"Previous start", "gone", Local(20, 0)});
  StartUp();
  // A successful but empty answer still clears the old reminders, in this order, which sets it
  // apart from a failed fetch, where only "initialize" is recorded.
  EXPECT_EQ(notifications_->calls, (std::vector<std::string>{"initialize", "cancel-all", "remove-shown"}));
  EXPECT_TRUE(notifications_->pending.empty());
  EXPECT_EQ(SavedCache().Notifications, texts->answer);
}

TEST_F(RemindersTest, AnEntryWhoseTimeCannotBeReadIsSkippedAndLogged) {
  // No texts are installed, so startup leaves nothing pending and the titles checked below come
  // only from the direct scheduling call.
  StartUp();
  core::GeneralManager& gm = Coordinator();
  // 13:00 is already past at 14:00: it stays today rather than moving to tomorrow.
  gm.cache.Notifications = List(
      {{0, "Unreadable", "b", true, "tomorrow-ish"}, {0, "Past", "b", true, "13:00"}, {0, "Empty", "b", true, ""}});
  gm.ScheduleMyNotifications();
  // One unreadable entry does not stop the ones after it: "Past" follows "Unreadable" in the list
  // and is still scheduled.
  EXPECT_EQ(Titles(), std::vector<std::string>{"Past"});
  EXPECT_EQ(notifications_->pending[0].DeliveryTime, Local(13, 0));
  std::string log = core::SaveSystem::LoadLogs();
  EXPECT_THAT(log, HasSubstr("reminder \"Unreadable\" skipped: its time \"tomorrow-ish\" cannot be read"));
  EXPECT_THAT(log, HasSubstr("reminder \"Empty\" skipped"));
}

// --- reading a fixed time ---------------------------------------------------------------

struct TimeCase {
  const char* text;
  // Empty when the text must be refused.
  std::optional<LocalDateTime> due;
};

TEST(ReminderTime, ReadsLocalDateTimesAndTimesOfDay) {
  const LocalDateTime now = Local(14, 0);
  const LocalDateTime dec24 = LocalDateTime(engine::MakeUtc(2026, 12, 24, 18, 30, 0).time_since_epoch());
  // A text with only a time takes its date from now, 10 June, while a full date ignores now. On
  // the twelve-hour clock 12:00 am is 0:00, and 13:00 PM is refused because that clock has no hour
  // 13. Spaces around the text are allowed, but further words after the time are not, and a lone
  // "18" is not enough for a time.
  const TimeCase cases[] = {
      {"18:30", Local(18, 30)},
      {"18:30:15", Local(18, 30, 15)},
      {"7:05", Local(7, 5)},  // past today: not moved to the next day
      {"6:30 PM", Local(18, 30)},
      {"12:00 am", Local(0, 0)},
      {"2026-12-24 18:30:00", dec24},
      {"2026-12-24T18:30", dec24},
      {" 2026-12-24 18:30:00 ", dec24},
      {"2026-12-24", LocalDateTime(engine::MakeUtc(2026, 12, 24).time_since_epoch())},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"25:00", std::nullopt},
      {"12:60", std::nullopt},
      {"13:00 PM", std::nullopt},
      {"2026-02-30 10:00", std::nullopt},
      {"2026-12-24 18:30 tomorrow", std::nullopt},
      {"18", std::nullopt},
  };
  // The quotes in the failure message make the empty text and the surrounding spaces visible.
  for (const TimeCase& c : cases) EXPECT_EQ(core::ReadReminderTime(c.text, now), c.due) << '"' << c.text << '"';
}

TEST(ReminderTime, AnEntryWithoutAFixedTimeComesItsMinutesAfterNow) {
  const LocalDateTime now = Local(14, 0);
  // The flag alone decides: here the text "18:30" is ignored and 60 minutes count, while with the
  // flag set in the last check the 60 is ignored and the text counts.
  EXPECT_EQ(core::ReminderDeliveryTime({60, "t", "b", false, "18:30"}, now), Local(15, 0));
  EXPECT_EQ(core::ReminderDeliveryTime({0, "t", "b", false, ""}, now), now);
  EXPECT_EQ(core::ReminderDeliveryTime({60, "t", "b", true, "18:30"}, now), Local(18, 30));
}

}  // namespace
