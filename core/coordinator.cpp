#include "core/coordinator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "core/calendar.h"
#include "core/presentation.h"
#include "core/reminder_time.h"
#include "core/save_store.h"
#include "core/tamper_guard.h"
#include "core/yield_task.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "engine/settings.h"
#include "engine/widgets.h"
#include "platform/cipher.h"

namespace core {

namespace {

// How many characters of the two tags make the deciphering key (an AES-128 key).
constexpr std::size_t kKeyTextLength = 16;
// The connectivity probe gives up after this long and counts as offline.
constexpr std::chrono::seconds kProbeTimeout{5};
// The daily upload is due once this much time has passed since the last one.
constexpr std::chrono::hours kSyncInterval{24};
// A completed registration is dated this far back, so that it never looks newer than the
// server's copy until the upload replaces the date.
constexpr std::chrono::hours kRegistrationBackdate{24};
constexpr int kTargetFrameRate = 60;
// The engine holds a background load whose activation is held back at this progress.
constexpr float kHeldLoadProgress = 0.9f;
// The music started at the end of the startup.
constexpr const char* kMusic = "Home";
// The first scenes: the tutorial run for a player who never finished one, else the hub.
constexpr const char* kFirstRunScene = "Game";
constexpr const char* kHomeScene = "Home";
constexpr const char* kProbeUrlSetting = "ConnectivityProbeUrl";
constexpr const char* kAdGameIdSetting = "AdvertisingGameId";
constexpr const char* kAdTestModeSetting = "AdvertisingTestMode";

// Balances have no bounds, but they must never overflow.
int SaturatingAdd(int value, long long delta) {
  long long sum = value + delta;
  if (sum > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (sum < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(sum);
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, at most
// U+10FFFF.
bool IsUtf8(std::string_view s) {
  static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : -1;
    if (extra < 0 || s.size() - i <= static_cast<std::size_t>(extra)) return false;
    std::uint32_t cp = extra == 0 ? c : c & (0x3fu >> extra);
    for (int k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3fu);
    }
    if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

engine::Task<void> FinishedTask() {
  engine::TaskSource<void> source;
  source.SetResult();
  return source.GetTask();
}

const bool kRegistered = [] {
  engine::RegisterBehaviour<GeneralManager>("GeneralManager", [](auto& t) {
    t.Field("item1", &GeneralManager::item1)
        .Field("item2", &GeneralManager::item2)
        .Operation("RetryStartup", &GeneralManager::RetryStartup)
        .Operation("StartAfresh", &GeneralManager::StartAfresh);
  });
  engine::RegisterBehaviour<LoadService>("LoadService", [](auto&) {});
  engine::RegisterBehaviour<LoadingUIManager>("LoadingUIManager", [](auto& t) {
    t.Field("slider", &LoadingUIManager::slider)
        .Field("SliderMaxValue", &LoadingUIManager::SliderMaxValue)
        .Field("SliderSegments", &LoadingUIManager::SliderSegments,
               [](float v) { return v > 0 ? std::string() : std::string("must be above 0"); })
        .Field("FillSeconds", &LoadingUIManager::FillSeconds,
               [](float v) { return v >= 0 ? std::string() : std::string("must not be below 0"); })
        .Field("ErrorPanel", &LoadingUIManager::ErrorPanel)
        .Field("ErrorText", &LoadingUIManager::ErrorText)
        .Field("RetryButton", &LoadingUIManager::RetryButton)
        .Field("StartAfreshButton", &LoadingUIManager::StartAfreshButton);
  });
  return true;
}();

}  // namespace

// --- GeneralManager: life ---

void GeneralManager::Awake() {
  if (!engine::RegisterSingleton(this)) return;
  engine::SceneManager::KeepOnLoad(object());
  // Through a handle, so that a hook outliving this object fails plainly instead of
  // writing through a dangling pointer.
  SetSaveAllDataHook([self = RefTo(this)] {
    auto* manager = self.get();
    if (!manager) throw std::logic_error("the records cannot be saved: the coordinator is gone");
    manager->SaveAllData();
  });
  StartRoutine(Init());
}

void GeneralManager::OnDestroy() {
  if (instance.RawUnchecked() != this) return;  // a duplicate that never took over
  if (auth && authSubscription_ >= 0) auth->UnsubscribeStateChanged(authSubscription_);
  authSubscription_ = -1;
  SetSaveAllDataHook({});
}

// --- records ---

void GeneralManager::SaveAllData() {
  // The record carries the cache's seal too, so that losing either file loses no seal.
  if (cache.Guard) data.Guard = cache.Guard;
  SaveSystem::SaveAll(data, cache, tournament);
}

void GeneralManager::UpdateCacheAndSave() {
  SealCounters(data, cache);
  SaveAllData();
}

void GeneralManager::ChangeCounter(int GeneralData::*counter, int CounterGuard::*guarded, long long delta) {
  data.*counter = SaturatingAdd(data.*counter, delta);
  // The change goes into the sealed copy rather than resealing from the record, so that a
  // counter edited by hand earlier still disagrees with the seal and is put back.
  if (cache.Guard && IsSealIntact(*cache.Guard, data.PlayerId)) {
    CounterGuard g = *cache.Guard;
    g.*guarded = SaturatingAdd(g.*guarded, delta);
    cache.Guard = SealCounters(g.Highscore, g.WeeklyHighscore, g.Hearts, g.Leafs, data.PlayerId);
    data.Guard = cache.Guard;
  } else {
    SealCounters(data, cache);
  }
}

void GeneralManager::AddHearts(int qnt) { ChangeCounter(&GeneralData::Hearts, &CounterGuard::Hearts, qnt); }
void GeneralManager::AddLeafes(int qnt) { ChangeCounter(&GeneralData::Leafs, &CounterGuard::Leafs, qnt); }
void GeneralManager::RemoveHearts(int qnt) {
  ChangeCounter(&GeneralData::Hearts, &CounterGuard::Hearts, -static_cast<long long>(qnt));
}
void GeneralManager::RemoveLeafes(int qnt) {
  ChangeCounter(&GeneralData::Leafs, &CounterGuard::Leafs, -static_cast<long long>(qnt));
}

void GeneralManager::ToggleSound() {
  data.SoundActive = !data.SoundActive;
  GetPresentation().SetSoundActive(data.SoundActive);
  SaveAllData();
}

void GeneralManager::CheckWeek() {
  int week = GetCurrentWeek();
  if (week == data.WeekNo) return;
  data.WeekNo = week;
  data.WeeklyHighscore = 0;
  if (cache.Guard && IsSealIntact(*cache.Guard, data.PlayerId)) {
    const CounterGuard& g = *cache.Guard;
    cache.Guard = SealCounters(g.Highscore, 0, g.Hearts, g.Leafs, data.PlayerId);
    data.Guard = cache.Guard;
  } else {
    SealCounters(data, cache);
  }
  SaveAllData();
}

void GeneralManager::AuthStateChanged(AccountService* sender, const AuthStateChangedArgs&) {
  AccountService* service = auth ? auth : sender;
  std::optional<AccountUser> current = service ? service->CurrentUser() : std::nullopt;
  if (current == user) return;
  bool signedIn = current.has_value();
  if (!signedIn && user) IsSigned = false;
  user = current;
  if (signedIn) IsSigned = true;
}

// --- startup ---

engine::Routine GeneralManager::Init() {
  startupFailed_ = false;
  recordsLoaded_ = false;
  damagedRecord_.clear();
  std::string failure;
  bool failed = false;
  try {
    // The loading screen is drawn once before any of the work below, so the window never
    // waits black for the records and the services.
    co_await engine::EndOfFrame();
    // 1. The account service's dependency check; its outcome is not looked at.
    AccountService* service = Services::Accounts();
    engine::Task<void> check = service ? service->CheckAndFixDependencies() : FinishedTask();
    YieldTask checked(check);
    co_await checked;
    // 2-14.
    co_await StartupSteps();
  } catch (const DamagedRecordError& e) {
    failed = true;
    failure = e.what();
    damagedRecord_ = e.File();
  } catch (const std::exception& e) {
    failed = true;
    failure = e.what();
  } catch (...) {
    failed = true;
    failure = "unknown error";
  }
  if (failed) {
    FailStartup(failure);
    co_return;
  }
  // 15.
  if (auto* loader = LoadService::instance.get()) loader->GoHome = true;
}

engine::Routine GeneralManager::StartupSteps() {
  LoadService* loader = LoadService::instance.get();
  if (!loader) throw std::logic_error("the start scene has no LoadService");
  auto advanceBar = [] {
    if (auto* bar = LoadingUIManager::instance.get()) bar->IncrementSlider();
  };

  SetConnectionValiability();  // 2
  BuildKeyText();              // 3
  cache = loader->GetCache();  // 4
  advanceBar();
  data = loader->GetGeneralData();  // 5
  recordsLoaded_ = true;
  CheckCountersAtStart();
  advanceBar();
  loader->LoadServices(data.GamesPlayed == 0 ? kFirstRunScene : kHomeScene);  // 6
  tournament = loader->GetTournamentData();                                   // 7

  // 8. Each runs its first step before the startup goes on; a failure ends only that routine.
  engine::Routine charts = RunIsolated(RefreshChart(false));
  co_await charts;
  engine::Routine reminders = RunIsolated(InitNotifications());
  co_await reminders;

  cache.SetCache(data.Highscore, data.WeeklyHighscore, data.Hearts, data.Leafs, data.GamesPlayed,  // 9
                 data.PlayerId);

  auth = Services::Accounts();  // 10
  if (auth && authSubscription_ < 0) {
    authSubscription_ =
        auth->SubscribeStateChanged([self = RefTo(this)](AccountService* sender, const AuthStateChangedArgs& args) {
          if (auto* manager = self.get()) manager->AuthStateChanged(sender, args);
        });
  }
  AuthStateChanged(auth, {});

  advanceBar();  // 11

  IsSigned = auth && auth->CurrentUser().has_value() && user.has_value();  // 12

  GetPresentation().SetSoundActive(data.SoundActive);  // 13
  GetPresentation().PlaySound(kMusic);

  if (data.Username.empty() && IsSigned) {  // 14: an account that never chose a user name
    // Signed out, but the progress stays: it is the guest's own (a registration leaves the
    // record alone until the name is chosen, and a sign-in whose read failed never replaced
    // it), and a fresh record would throw it away.
    auth->SignOut();
    IsSigned = false;
    user.reset();
    UpdateCacheAndSave();
  }
}

engine::Routine GeneralManager::RunIsolated(engine::Routine routine) {
  try {
    co_await routine;
  } catch (...) {
    // Offline this is the normal outcome; the routine's next run tries again. Whatever it
    // threw, it ends that routine only.
  }
}

void GeneralManager::CheckCountersAtStart() {
  // Before anything seals afresh (step 9), or an edit made while the game was closed would
  // be sealed as genuine.
  GuardCheck check = CheckSavedCounters(data, cache);
  if (check.Repaired.empty()) return;
  for (const auto& repair : check.Repaired) SaveSystem::Log(DescribeRepair(repair, check.SealIntact));
  SaveAllData();
}

void GeneralManager::BuildKeyText() {
  if (!item1 || !item2)
    throw std::runtime_error("the start scene does not name both key objects (GeneralManager.item1 and item2)");
  std::string joined = item1->tag + item2->tag;
  if (joined.size() < kKeyTextLength)
    throw std::runtime_error("the tags of the key objects give " + std::to_string(joined.size()) +
                             " characters; the key text needs " + std::to_string(kKeyTextLength));
  std::string key = joined.substr(0, kKeyTextLength);
  for (char c : key)
    if (static_cast<unsigned char>(c) > 0x7f)
      throw std::runtime_error("the tags of the key objects must be ASCII text");
  marimari = platform::Base64Encode(key);
}

std::string GeneralManager::N() const { return platform::Base64Decode(marimari); }

std::string GeneralManager::N2(const std::string& cipherText) const {
  std::string plain = platform::Aes128CbcDecrypt(N(), platform::Base64Decode(cipherText));
  if (!IsUtf8(plain)) throw platform::CipherError("a deciphered endpoint value is not UTF-8 text");
  return plain;
}

void GeneralManager::FailStartup(const std::string& message) {
  startupFailed_ = true;
  try {
    SaveSystem::Log(message);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "startup failed (%s) and could not be logged: %s\n", message.c_str(), e.what());
  }
  Language language = recordsLoaded_ ? data.Language : GetSystemLanguage();
  if (auto* ui = LoadingUIManager::instance.get()) ui->ShowError(language, !damagedRecord_.empty());
}

void GeneralManager::RetryStartup() {
  if (!startupFailed_) return;
  // A kept coordinator would make the reloaded scene's one a duplicate; this one holds
  // nothing worth keeping after a failed startup, so the fresh one takes over.
  if (auto* loader = LoadService::instance.get()) loader->CancelLoad();
  object().Destroy();
  engine::SceneManager::ReloadActiveScene();
}

void GeneralManager::StartAfresh() {
  if (!startupFailed_ || damagedRecord_.empty()) return;
  try {
    SetAsideDamaged(damagedRecord_);
  } catch (const std::exception& e) {
    FailStartup(e.what());
    return;
  }
  damagedRecord_.clear();
  RetryStartup();
}

// --- connectivity and sync ---

void GeneralManager::SetConnectionValiability() {
  std::function<void(bool)> store = [this](bool online) { IsOnline = online; };
  StartRoutine(CheckConnection(store));
}

engine::Routine GeneralManager::CheckConnection(std::function<void(bool)> action) {
  engine::Task<int> request = Services::Probe().Head(engine::SettingString(kProbeUrlSetting), kProbeTimeout);
  auto finished = [request] { return request.IsDone(); };
  co_await engine::Until(finished);
  bool online = false;
  try {
    int status = request.Result();
    online = status > 0 && status < 400;
  } catch (const std::exception&) {
    online = false;
  }
  action(online);
}

void GeneralManager::SyncData(bool forceSync) {
  if (!IsOnline) return;
  engine::DateTime now = engine::GetClock().UtcNow();
  bool due = cache.LastDataSync + kSyncInterval < now || forceSync || cache.SyncData;
  if (due) {
    cache.SyncData = false;
    cache.LastDataSync = now;
    data.UpdatedOn = engine::FormatDateTime(now);
    data.UpdatedOnDate = now;
    Services::Uploads().InsertGeneralData(data);
  }
  SaveAllData();
}

void GeneralManager::RegistrationCompleted(std::string username) {
  data.Username = std::move(username);
  data.Registered = true;
  engine::DateTime backdated = engine::GetClock().UtcNow() - kRegistrationBackdate;
  data.UpdatedOn = engine::FormatDateTime(backdated);
  data.UpdatedOnDate = backdated;
  SyncData(true);
  cache.RefreshChart = true;
  SaveAllData();
}

void GeneralManager::CheckMigrate() {
  if (!data.Migrated) return;
  if (user) Services::Uploads().InsertUsername(data.Username, user->Email);
  cache.RefreshChart = true;
  data.Migrated = false;
  SaveAllData();
}

// --- routines of other services ---

engine::Routine GeneralManager::RefreshChart(bool forceRefresh) {
  return Services::Leaderboards().RefreshChart(forceRefresh);
}

engine::Routine GeneralManager::UpdateChallenges(int score, int hearts, int leafs, bool revived, int puUsed) {
  co_await engine::NextFrame();
  // Through the registered instance: the routine runs on the run controller's object and
  // must not follow a coordinator that went away in that frame.
  GeneralManager* self = instance.get();
  if (!self) co_return;
  if (self->cache.Challenge1) self->cache.Challenge1->UpdateChallenge(score, hearts, leafs, revived, puUsed);
  self->cache.Challenge2.UpdateChallenge(score, hearts, leafs, revived, puUsed);
  self->cache.Challenge3.UpdateChallenge(score, hearts, leafs, revived, puUsed);
  self->SaveAllData();
}

void GeneralManager::Challenge1Picked(ChallengeWrapper& challenge) {
  // Only a done challenge has a prize, and only once.
  if (!challenge.Completed || challenge.Picked) return;
  challenge.Picked = true;
  AddHearts(challenge.Prize);
  SaveAllData();
  if (RedrawChallenges) RedrawChallenges();
}

// --- the shop's upgrades ---

void GeneralManager::Upgrade(int GeneralData::*level, int price) {
  if (data.Hearts < price) return;
  data.*level = std::max(data.*level, 0) + 1;
  RemoveHearts(price);
}

void GeneralManager::UpgradeStar(int price) { Upgrade(&GeneralData::StarLevel, price); }
void GeneralManager::UpgradeMagnet(int price) { Upgrade(&GeneralData::MagnetLevel, price); }
void GeneralManager::UpgradeShield(int price) { Upgrade(&GeneralData::ShieldLevel, price); }
void GeneralManager::UpgradeMultiplier(int price) { Upgrade(&GeneralData::MultiplierLevel, price); }

// --- reminders ---

namespace {

// The one channel the reminders go out on.
platform::NotificationChannel GameChannel() {
  platform::NotificationChannel channel;
  channel.Id = "channel";
  channel.Name = "Game Channel";
  channel.Description = "Generic";
  channel.ShowsBadge = true;
  channel.Vibrates = true;
  channel.UsesLight = false;
  channel.Importance = platform::NotificationImportance::Default;
  channel.ShowsPopUp = true;
  channel.LockScreen = platform::LockScreenVisibility::Public;
  return channel;
}

}  // namespace

engine::Routine GeneralManager::InitNotifications() {
  notificationManager = platform::SharedNotifications();
  std::vector<platform::NotificationChannel> channels{GameChannel()};
  notificationManager->Initialize(channels);
  engine::Task<NotificationsDto> fetch = Services::Reminders().GetNotificationsAsync(static_cast<int>(data.Language));
  NotificationsDto received = co_await fetch;
  cache.Notifications = std::move(received);
  SaveSystem::Save(cache, CollectionNames::Cache);
  ScheduleMyNotifications();
  co_await engine::NextFrame();
}

void GeneralManager::ScheduleMyNotifications() {
  if (!notificationManager) notificationManager = platform::SharedNotifications();
  platform::LocalNotifications& service = *notificationManager;
  service.CancelAllPending();
  service.RemoveAllShown();
  if (!cache.Notifications) return;
  engine::LocalDateTime now = engine::GetClock().LocalNow();
  for (const NotificationDTO& entry : cache.Notifications->notifications) {
    std::optional<engine::LocalDateTime> due = ReminderDeliveryTime(entry, now);
    if (!due) {
      // Read as "the earliest date there is", it would fire at once; it waits for a list
      // with a time that can be read instead.
      SaveSystem::Log("reminder \"" + entry.title + "\" skipped: its time \"" + entry.time + "\" cannot be read");
      continue;
    }
    platform::Reminder reminder = service.Create();
    reminder.Title = entry.title;
    reminder.Body = entry.body;
    reminder.DeliveryTime = *due;
    service.Schedule(reminder);
  }
}

// --- LoadService ---

void LoadService::Awake() { engine::RegisterSingleton(this); }

void LoadService::LoadServices(std::string scene) {
  StartRoutine(LoadScene(std::move(scene)));
  engine::Application::SetTargetFrameRate(kTargetFrameRate);
  GameId = engine::SettingString(kAdGameIdSetting);
  TestMode = engine::SettingBool(kAdTestModeSetting);
  Services::Advertising().Initialize(GameId, TestMode);
}

engine::Routine LoadService::LoadScene(std::string scene) {
  load_ = engine::SceneManager::LoadSceneAsync(scene);
  std::shared_ptr<engine::SceneLoad> load = load_;
  while (!load->isDone && !load->cancelled) {
    if (!load->error.empty()) {
      // The load never finishes; say why and offer the retry instead of a bar that never fills.
      if (auto* manager = GeneralManager::instance.get())
        manager->FailStartup("the first scene \"" + scene + "\" cannot be loaded: " + load->error);
      co_return;
    }
    // The bar is let finish its last step: a scene that replaced it at once would leave the
    // player a bar that never moved.
    LoadingUIManager* bar = LoadingUIManager::instance.get();
    if (load->progress >= kHeldLoadProgress && GoHome && (!bar || bar->CaughtUp())) load->allowActivation = true;
    co_await engine::NextFrame();
  }
}

void LoadService::CancelLoad() {
  if (load_) engine::SceneManager::CancelLoad(load_);
  load_.reset();
}

GeneralData LoadService::GetGeneralData() { return LoadOrCreateGeneralData(); }
CacheData LoadService::GetCache() { return LoadOrCreateCache(); }
TournamentData LoadService::GetTournamentData() { return LoadOrCreateTournamentData(); }

// --- LoadingUIManager ---

void LoadingUIManager::Awake() {
  if (!engine::RegisterSingleton(this)) return;
  if (!(SliderSegments > 0)) throw std::invalid_argument("LoadingUIManager.SliderSegments must be above 0");
  sliderSegmentValue = SliderMaxValue / SliderSegments;
  if (slider) sliderTarget = slider->value;
  if (ErrorPanel) ErrorPanel->SetActive(false);
}

void LoadingUIManager::IncrementSlider() {
  if (!slider) return;
  sliderTarget = std::clamp(sliderTarget + sliderSegmentValue, std::min(slider->minValue, slider->maxValue),
                            std::max(slider->minValue, slider->maxValue));
}

bool LoadingUIManager::CaughtUp() const { return !slider || slider->value >= sliderTarget; }

void LoadingUIManager::Update() {
  if (!slider || CaughtUp()) return;
  // Unscaled: the time scale belongs to the runs, not to the loading screen.
  float step = FillSeconds > 0 ? SliderMaxValue / FillSeconds * engine::Time::unscaledDeltaTime() : sliderTarget;
  slider->SetValue(std::min(sliderTarget, slider->value + step));
}

void LoadingUIManager::ShowError(Language language, bool canStartAfresh) {
  Presentation& texts = GetPresentation();
  if (ErrorText) ErrorText->text = texts.Text("ErrorOccurred", language).value_or(ErrorText->text);
  if (RetryButton) {
    if (auto label = texts.Text("Retry", language)) RetryButton->text = *label;
  }
  if (StartAfreshButton) {
    if (auto label = texts.Text("StartAfresh", language)) StartAfreshButton->text = *label;
    StartAfreshButton->object().SetActive(canStartAfresh);
  }
  if (ErrorPanel) ErrorPanel->SetActive(true);
}

}  // namespace core
