// The app coordinator and the start scene's two helpers.
//
// GeneralManager is the one behaviour that lives for the whole process: created in the start
// scene, kept across every scene load. It runs the startup, owns the three records for the
// life of the process (other behaviours change them in place through `instance` and ask it
// to save), keeps the connectivity and sign-in flags, and hosts the app's long-running timed
// routines (connectivity, sync, leaderboard refresh, daily challenges, reminders).
//
// LoadService loads the first real scene in the background and starts the engine-wide
// services; LoadingUIManager draws the loading bar and, after a failed startup, the error
// panel with its retry control. Both live in the start scene only.
//
// Everything here runs on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/records.h"
#include "core/services.h"
#include "engine/object.h"
#include "engine/ref.h"
#include "engine/routine.h"
#include "engine/world.h"
#include "platform/notifications.h"

namespace engine {
class Widget;
}

namespace core {

class GeneralManager : public engine::Behaviour {
 public:
  inline static engine::Ref<GeneralManager> instance;

  // --- the records (replaced only by the startup, sign-in and sign-out) ---
  GeneralData data;
  CacheData cache;
  TournamentData tournament;

  // --- flags other behaviours read ---
  bool IsSigned = false;      // an account is signed in
  bool IsOnline = false;      // the last connectivity probe succeeded; false until one answers
  bool IsTournament = false;  // the run being played is a tournament game

  // The deciphering key text for the stored endpoint values: Base64 of the first 16
  // characters of item1's tag followed by item2's (24 characters). Set by the startup.
  std::string marimari;
  // The key text itself: marimari Base64-decoded.
  std::string N() const;
  // Deciphers one stored endpoint value: Base64 text of AES-128-CBC cipher text (PKCS#7
  // padding, zero initialisation vector) under the key text, as UTF-8 text. Nothing is
  // cached: every request deciphers its value again. Throws platform::CipherError for a
  // wrong key, damaged padding, bad Base64 or plain bytes that are not UTF-8.
  std::string N2(const std::string& cipherText) const;
  // The two scene objects whose tags give the key text (scene data).
  engine::Ref<engine::Object> item1;
  engine::Ref<engine::Object> item2;

  // The account last seen by AuthStateChanged (or set by a registration); none when signed out.
  std::optional<AccountUser> user;
  // The account service's default instance; nullptr while the game has none.
  AccountService* auth = nullptr;
  // The local notifications service, taken by the reminder routine.
  std::shared_ptr<platform::LocalNotifications> notificationManager;

  // --- records ---
  // Saves data ("myda"), cache ("mychac") and tournament ("Tournament"), in that order.
  // Throws RecordFileError when a file cannot be written.
  void SaveAllData();
  // Reseals the tamper guard from the four counters of `data`, then SaveAllData().
  void UpdateCacheAndSave();

  // Currency changes, with the tamper guard kept in step. No save, no bounds: callers check
  // a balance before removing from it.
  void AddHearts(int qnt);
  void AddLeafes(int qnt);
  void RemoveHearts(int qnt);
  void RemoveLeafes(int qnt);

  // Flips data.SoundActive and the sound player's IsAudioActive, then SaveAllData().
  void ToggleSound();
  // Week rollover: in a new week (either direction), clears WeeklyHighscore and saves;
  // otherwise changes and saves nothing.
  void CheckWeek();
  // Handler of the account service's state-change event: follows its current user into
  // `user` and IsSigned.
  void AuthStateChanged(AccountService* sender = nullptr, const AuthStateChangedArgs& eventArgs = {});

  // The startup routine, started when the coordinator is created. A failure in it is
  // logged, shows the start scene's error panel and leaves the first scene unactivated.
  engine::Routine Init();
  // The start scene's retry control after a failed startup: drops this coordinator and
  // reloads the start scene, whose fresh coordinator runs the startup again.
  void RetryStartup();
  // The start scene's second control, offered when a damaged record file with no good
  // previous generation stopped the startup: moves that file aside and starts again, so a
  // new record takes its place and nothing the file held is destroyed.
  void StartAfresh();
  // Ends the startup as failed: appends `message` to the log, shows the start scene's error
  // panel and leaves GoHome unset.
  void FailStartup(const std::string& message);
  // True once the startup has failed.
  bool StartupFailed() const { return startupFailed_; }

  // --- connectivity and sync ---
  // Starts a connectivity probe whose answer goes into IsOnline. Returns at once.
  void SetConnectionValiability();
  // The probe as a routine: HEAD to the "ConnectivityProbeUrl" setting with a 5 second
  // time-out; `action` gets true for a response with a status below 400, else false.
  // Stopping the routine early drops the request.
  engine::Routine CheckConnection(std::function<void(bool)> action);
  // Uploads the progress record when due (or forced) and saves; offline does nothing at all.
  void SyncData(bool forceSync);
  // Records a finished registration under `username`, forces a sync and saves.
  void RegistrationCompleted(std::string username);
  // Announces a migrated player's user name once, then clears Migrated and saves.
  void CheckMigrate();

  // --- routines of the meta-game and reminders ---
  // The leaderboard refresh routine.
  engine::Routine RefreshChart(bool forceRefresh);
  // The daily challenges' game-over routine: one frame later, applies the finished run to
  // the three challenges and saves. Started by the run controller on its own object.
  engine::Routine UpdateChallenges(int score, int hearts, int leafs, bool revived, int puUsed);
  // Claims a done, unclaimed challenge's prize: marks it claimed, adds the hearts, saves and
  // redraws the home screen's challenge boxes. No sound and no fade (those are the box's own
  // claim). Anything else does nothing.
  void Challenge1Picked(ChallengeWrapper& challenge);
  // Redraws the challenge boxes of the home screen; set by the home screen while it is shown.
  inline static std::function<void()> RedrawChallenges;

  // --- the shop's upgrades ---
  // With at least `price` hearts: one level up (from 0 for a stored level below 0) and the
  // price taken; otherwise nothing. No save.
  void UpgradeStar(int price);
  void UpgradeMagnet(int price);
  void UpgradeShield(int price);
  void UpgradeMultiplier(int price);

  // The reminder routine run at every start: registers the game's channel, fetches the
  // reminder list for the player's language, keeps it in the cache (saved) and schedules it.
  // A failed fetch ends it before anything is kept, cancelled or scheduled.
  engine::Routine InitNotifications();
  // Replaces every pending reminder, and takes away the shown ones, by those of the cache's
  // list. An entry whose fixed time cannot be read is skipped and logged.
  void ScheduleMyNotifications();

  void Awake() override;
  void OnDestroy() override;

 private:
  // Steps 2 to 14 of the startup; throws on the first failure.
  engine::Routine StartupSteps();
  // Runs a routine of another service to its end; its failure ends only that routine.
  engine::Routine RunIsolated(engine::Routine routine);
  void BuildKeyText();
  // The tamper guard's check of the loaded counters; logs and saves what it puts back.
  void CheckCountersAtStart();
  // Applies a currency change to the record and to the tamper guard's copy alike.
  void ChangeCounter(int GeneralData::*counter, int CounterGuard::*guarded, long long delta);
  void Upgrade(int GeneralData::*level, int price);

  int authSubscription_ = -1;
  bool startupFailed_ = false;
  bool recordsLoaded_ = false;           // data holds the player's record (for the error's language)
  std::filesystem::path damagedRecord_;  // the file that stopped the startup, if one did
};

class LoadService : public engine::Behaviour {
 public:
  inline static engine::Ref<LoadService> instance;

  // Start the advertising service in test mode (the "AdvertisingTestMode" setting).
  bool TestMode = false;
  // The go-ahead to show the first scene; set once, at the end of a startup without error.
  bool GoHome = false;
  // The advertising service's game identifier (the "AdvertisingGameId" setting).
  std::string GameId;

  // Starts LoadScene(scene), sets the target frame rate to 60 and starts the advertising
  // service (Services::Advertising()) with GameId and TestMode, read from the settings.
  void LoadServices(std::string scene);
  // Loads `scene` in the background in place of the start scene and lets it activate once
  // GoHome is set and the loading bar has caught up with the startup. A scene that cannot be loaded is logged and shows
  // the error panel.
  engine::Routine LoadScene(std::string scene);
  // The background load started by LoadScene, or null before it.
  const std::shared_ptr<engine::SceneLoad>& PendingLoad() const { return load_; }

  // Forgets the background load (before the start is tried again), so none is left held.
  void CancelLoad();

  // Load-or-create of the three records; a damaged file raises RecordFileError.
  GeneralData GetGeneralData();
  CacheData GetCache();
  TournamentData GetTournamentData();

  void Awake() override;

 private:
  std::shared_ptr<engine::SceneLoad> load_;
};

class LoadingUIManager : public engine::Behaviour {
 public:
  inline static engine::Ref<LoadingUIManager> instance;

  // The loading bar (scene data).
  engine::Ref<engine::Widget> slider;
  // The bar's full value and how many steps fill it (scene data).
  float SliderMaxValue = 1;
  float SliderSegments = 3;
  // SliderMaxValue / SliderSegments, computed when the object is created.
  float sliderSegmentValue = 0;
  // Seconds the bar takes to fill from empty to full (scene data). The bar eases towards
  // where the startup's steps have brought it at this pace, so that each step shows even
  // when the steps follow one another within a frame or two.
  float FillSeconds = 0.3f;
  // Where the startup's steps have brought the bar; the bar itself follows in Update.
  float sliderTarget = 0;

  // The panel shown after a failed startup, its message text and its retry button (scene
  // data). The button keeps its designed label until the texts have one for it.
  engine::Ref<engine::Object> ErrorPanel;
  engine::Ref<engine::Widget> ErrorText;
  engine::Ref<engine::Widget> RetryButton;
  // Shown beside the retry button only when a damaged record file can be set aside.
  engine::Ref<engine::Widget> StartAfreshButton;

  // Advances the bar by one segment (eased in over the next frames).
  void IncrementSlider();
  // True once the bar shows all the steps the startup has made.
  bool CaughtUp() const;
  // Shows the error panel, its texts in `language`; with the start-afresh control when
  // `canStartAfresh`.
  void ShowError(Language language, bool canStartAfresh = false);

  void Awake() override;
  void Update() override;
};

}  // namespace core
