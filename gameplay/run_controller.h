// The run controller: one run of the game in the Game scene, from start to results.
//
// GameManager owns the run's counters (score, hearts, leaves), the active power-up and its
// lifetime, pause, the character's death, the revival offer (at most one revival per run)
// and the end of the run, where it applies the results to the player's progress through the
// coordinator, reports a tournament game to the backend, feeds the daily challenges and asks
// the display for the results panel. The character, the pickups and the level streamer
// report to it; it drives them back. Scene controls are bound to its operations.
#pragma once

#include <optional>
#include <string>

#include "core/records.h"
#include "core/tamper_guard.h"
#include "engine/device.h"
#include "engine/object.h"
#include "engine/ref.h"
#include "engine/routine.h"
#include "gameplay/replay.h"

namespace core {
class GeneralManager;
}

namespace gameplay {

class GameManager : public engine::Behaviour {
 public:
  inline static engine::Ref<GameManager> instance;

  // --- scene configuration ---
  // Shown only during the tutorial run.
  engine::Ref<engine::Object> TutorialObj;
  // Points per scoring event while the Multiplier is active.
  int ScoreMultiplier = 2;
  // Seconds left on the revival offer's countdown; it only counts down, never refilled.
  float RevivalTime = 5;

  // --- the run's state ---
  bool IsPause = false;
  bool Revived = false;
  // The character is dead (offer open) or the run has ended.
  bool GameOver = false;
  // The revival offer is open, and its countdown's expiry ends the run.
  bool RevivalActive = false;
  bool CanRevive = true;
  // Stops the active power-up's lifetime wait and its display countdown.
  bool StopTimer = false;
  // Passed objects may remove themselves.
  bool CanDestroy = true;
  // The active power-up; None when none is (always set once the run has started).
  std::optional<core::PowerUpName> CurrentPowerUp;
  // Points of this run, guarded against memory editing: a score that fails the guard makes
  // the run invalid.
  core::ProtectedInt Score;
  int Hearts = 0;
  // Leaves collected in this run, less what a revival took from them.
  int Leafes = 0;
  // Leaf price of the open revival offer.
  int Rate = 0;
  // Power-ups picked up in this run.
  int PuUsed = 0;
  // The run's results are not applied.
  bool InvalidGame = false;
  // The finished run beat the best its results show: the all-time best, or in a tournament
  // run the tournament's best. Set when the results are applied.
  bool NewBest = false;
  // Lifetime of each power-up in this run, seconds, by the player's upgrade levels.
  int StarTime = 0, MagnetTime = 0, ShieldTime = 0, MultiplierTime = 0;
  // A tournament run's game id, made when the run's scene comes to life: the run's seed is
  // derived from it and the user name, so its recording can only stand for this game.
  std::string TournamentGameId;
  // Any other recorded run's id and the week it began in (UTC), made by the recorder when the
  // run starts: its seed comes from them and the PlayerId, so its recording can prove a new
  // best on the all-time and weekly boards (core/board_runs.h).
  std::string BoardRunId;
  int BoardWeek = 0;

  // --- run control (bound to scene controls) ---
  void Pause();
  void Resume();
  void Quit();
  void Replay();
  void FreezeTime();
  void ResumeTime();
  // Pays the open revival offer with leaves, the run's own first.
  void ReviveWithLife();
  // Ends the run; only the first call counts.
  void EndGame();
  void CommonRevival();

  // --- events from the character, pickups and level streamer ---
  void Scored();
  void HeartFound();
  void LeafFound();
  void StarFound();
  void MagnetFound();
  void ShieldFound();
  void MultiplierFound();
  void PowerUpInit(core::PowerUpName name, int time);
  void PowerUpMissed();
  void ClosePuIfNeeded();
  void CloseFromShield();
  void PlayerDied();
  // The rewarded video: requested, ended watched or skipped, failed.
  void ReviveByAdStart();
  void ReviveByAdFinished();
  void ReviveByAdvFailed();

  // Ends the active power-up (a public step, used by this controller).
  void ClosePu();

  // --- timed routines ---
  engine::Routine SetPuReadyToClose(int time);
  engine::Routine ResetCanDie();
  engine::Routine FinishRevival();
  engine::Routine GameFinished(int score, int hearts, int leafes);

  void Awake() override;
  void Start() override;

 private:
  int GetRevivalDelta();
  void AlignLevelManagerAndPlayer();
  void Revive();
  void RunOnAfterRevival();
  // Runs one of the run's saves. A failed save stops nothing: the results stay in the records
  // in memory for the next save, the failure is logged once a run, and the display says that
  // progress is not saved yet.
  void SaveAtSavePoint(void (*save)(core::GeneralManager&));
  // The offer can still be taken: dead, not yet ended, a revival still allowed.
  bool OfferOpen() const { return GameOver && !runEnded_ && CanRevive; }

  bool WaitingToClosePU = false;
  bool canDie = true;
  // EndGame has run: the results are (being) applied, nothing may revive the run.
  bool runEnded_ = false;
  bool saveFailed_ = false;  // a save of this run failed and was logged
  engine::LocalDateTime StartTime{};
  engine::LocalDateTime EndTime{};
  // A tournament run's recording in its compact form, sent after its game record.
  std::string tournamentRecording_;
  // Any other run's recording, kept when it sets a new weekly best.
  std::optional<RunRecording> boardRecording_;
};

}  // namespace gameplay
