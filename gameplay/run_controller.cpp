#include "gameplay/run_controller.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "core/board_runs.h"
#include "core/coordinator.h"
#include "core/events.h"
#include "core/save_store.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "engine/settings.h"
#include "gameplay/character.h"
#include "gameplay/game_display.h"
#include "gameplay/game_dto.h"
#include "gameplay/level_streamer.h"
#include "gameplay/pickups.h"
#include "gameplay/replay.h"
#include "gameplay/sound_cues.h"
#include "gameplay/tutorial.h"

namespace gameplay {

namespace {

using core::PowerUpName;

// Waits are doubles: a float 0.1 is a little more than 0.1 s and would cost a frame per wait.
constexpr double kCanDieDelay = 0.2;  // seconds a Shield's absorption protects
constexpr double kRevivalTick = 0.1;  // seconds per step of the offer's countdown
// Below this the countdown's float has reached 0 but for its rounding.
constexpr float kRevivalTimeResidue = 1e-4f;
constexpr const char* kHomeScene = "Home";
// The deployment setting holding the letter that ends every tournament game id.
constexpr const char* kGameIdMarkerSetting = "TournamentGameIdMarker";

// Leaf price of a revival by score: [low, high] with both ends possible.
struct PriceBand {
  int maxScore;
  int low, high;
};
constexpr PriceBand kRevivalPrices[] = {{99, 0, 9}, {499, 10, 19}, {999, 20, 49}};
constexpr PriceBand kTopRevivalPrice = {0, 50, 99};
constexpr int kTutorialRevivalPrice = 1;

core::GeneralManager* Coordinator() { return core::GeneralManager::instance.get(); }
GameUIManager* Display() { return GameUIManager::instance.get(); }
Player* Character() { return Player::instance.get(); }
LevelsManager* Streamer() { return LevelsManager::instance.get(); }

bool IsTutorialRun() {
  auto* c = Coordinator();
  return c && c->cache.IsTutorial;
}

char GameIdMarker() {
  std::string marker = engine::SettingString(kGameIdMarkerSetting);
  if (marker.size() != 1)
    throw std::invalid_argument(std::string("the setting \"") + kGameIdMarkerSetting + "\" must be one letter, got \"" +
                                marker + "\"");
  return marker[0];
}

}  // namespace

void GameManager::Awake() {
  if (!engine::RegisterSingleton(this)) return;
  // Made before the run seeds its random source: the seed of a tournament run comes from it.
  if (core::GeneralManager* c = Coordinator(); c && c->IsTournament) {
    try {
      TournamentGameId = NewGameId(GameIdMarker());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tournament game id: %s\n", e.what());
    }
  }
  RunRecorder::RunStarts(*this);
}

// --- run start ------------------------------------------------------------------------------

void GameManager::Start() {
  CurrentPowerUp = PowerUpName::None;
  engine::Time::SetTimeScale(1);

  PuUsed = Hearts = Leafes = 0;
  Score.Set(0);
  IsPause = Revived = StopTimer = InvalidGame = false;
  CanRevive = CanDestroy = canDie = true;
  StartTime = engine::GetClock().LocalNow();

  // A scene played without the coordinator (a tool, a test) plays at the first levels. A
  // stored level outside 1..6 (a damaged or edited save) plays at the nearest real one.
  const core::GeneralData* data = Coordinator() ? &Coordinator()->data : nullptr;
  auto level = [data](int core::GeneralData::*field) { return data ? std::clamp(data->*field, 1, 6) : 1; };
  StarTime = Helper::GetStarLifetime(level(&core::GeneralData::StarLevel));
  MagnetTime = Helper::GetMagnetLifetime(level(&core::GeneralData::MagnetLevel));
  ShieldTime = Helper::GetShieldLifetime(level(&core::GeneralData::ShieldLevel));
  MultiplierTime = Helper::GetMultiplierLifetime(level(&core::GeneralData::MultiplierLevel));

  if (IsTutorialRun()) {
    if (TutorialObj) TutorialObj->SetActive(true);
    if (TutorialManager* tutorial = TutorialManager::instance.get()) StartRoutine(tutorial->PlayTutorial());
  }
  if (GameUIManager* ui = Display()) ui->ShowGame();
}

// --- run control ----------------------------------------------------------------------------

void GameManager::Pause() {
  engine::Time::SetTimeScale(0);
  IsPause = true;
  if (GameUIManager* ui = Display()) ui->ShowPause();
}

void GameManager::Resume() {
  IsPause = false;
  if (GameUIManager* ui = Display()) ui->ShowGame();
  engine::Time::SetTimeScale(1);
}

void GameManager::Quit() {
  if (Player* p = Character()) p->StopPlayer();
  StopSound("Timer");
  engine::Time::SetTimeScale(1);
  engine::SceneManager::LoadScene(kHomeScene);
}

void GameManager::Replay() {
  if (Player* p = Character()) p->StopPlayer();
  engine::Time::SetTimeScale(1);
  engine::SceneManager::ReloadActiveScene();
}

void GameManager::FreezeTime() { engine::Time::SetTimeScale(0); }
void GameManager::ResumeTime() { engine::Time::SetTimeScale(1); }

void GameManager::CommonRevival() {
  CanDestroy = true;
  Revived = true;
}

// --- scoring and counters -------------------------------------------------------------------

void GameManager::Scored() {
  if (GameOver || IsPause) return;
  int increment = CurrentPowerUp == PowerUpName::Multiplier ? ScoreMultiplier : 1;
  Score += increment;
  if (GameUIManager* ui = Display()) ui->UpdateScoreText(Score.Get());
}

void GameManager::HeartFound() {
  if (GameOver || IsPause) return;
  Hearts += 1;
  if (GameUIManager* ui = Display()) ui->UpdateLikesText(Hearts);
}

void GameManager::LeafFound() {
  if (GameOver || IsPause) return;
  Leafes += 1;
}

// --- power-ups ------------------------------------------------------------------------------

void GameManager::PowerUpInit(PowerUpName name, int time) {
  StopTimer = false;
  WaitingToClosePU = false;
  StartRoutine(SetPuReadyToClose(time));
  CurrentPowerUp = name;
  if (GameUIManager* ui = Display()) ui->PowerUpFound(name, time);
  PlaySound("Timer");
  PuUsed += 1;
}

void GameManager::StarFound() {
  PowerUpInit(PowerUpName::Star, StarTime);
  if (Player* p = Character()) p->StartSuperSayan();
}

void GameManager::MagnetFound() {
  PowerUpInit(PowerUpName::Magnet, MagnetTime);
  if (Player* p = Character()) p->ActivateMangete();
}

void GameManager::ShieldFound() { PowerUpInit(PowerUpName::Shield, ShieldTime); }
void GameManager::MultiplierFound() { PowerUpInit(PowerUpName::Multiplier, MultiplierTime); }

engine::Routine GameManager::SetPuReadyToClose(int time) {
  co_await engine::Seconds(time);
  if (!StopTimer) WaitingToClosePU = true;
}

void GameManager::ClosePuIfNeeded() {
  if (!WaitingToClosePU) return;
  WaitingToClosePU = false;
  ClosePu();
}

void GameManager::ClosePu() {
  if (CurrentPowerUp == PowerUpName::None || !CurrentPowerUp) return;
  if (Player* p = Character()) {
    if (CurrentPowerUp == PowerUpName::Star) p->StopSuperSayan();
    if (CurrentPowerUp == PowerUpName::Magnet) p->DeactivateMangete();
  }
  CurrentPowerUp = PowerUpName::None;
  if (GameUIManager* ui = Display(); ui && ui->PowerUp) ui->PowerUp->SetActive(false);
  StopSound("Timer");
  if (LevelsManager* streamer = Streamer()) StartRoutine(streamer->StartPowerUps());
}

void GameManager::PowerUpMissed() {
  if (CurrentPowerUp != PowerUpName::None) return;
  if (LevelsManager* streamer = Streamer()) StartRoutine(streamer->StartPowerUps());
}

void GameManager::CloseFromShield() {
  StopTimer = true;
  canDie = false;
  StartRoutine(ResetCanDie());
  if (Player* p = Character()) p->Hit();
  ClosePu();
}

engine::Routine GameManager::ResetCanDie() {
  co_await engine::Seconds(kCanDieDelay);
  canDie = true;
}

// --- death and revival ----------------------------------------------------------------------

void GameManager::PlayerDied() {
  if (GameOver || !canDie) return;
  if (Player* p = Character()) p->DiePlayer();
  GameOver = true;
  RunRecorder::RunDied();
  if (CurrentPowerUp != PowerUpName::None) ClosePu();
  if (!CanRevive) {
    EndGame();
    return;
  }
  RevivalActive = true;
  Rate = GetRevivalDelta();
  int saved = Coordinator() ? Coordinator()->data.Leafs : 0;
  int total = saved + Leafes;
  if (GameUIManager* ui = Display()) ui->ShowRevival(total >= Rate, Rate, total);
  StartRoutine(FinishRevival());
}

int GameManager::GetRevivalDelta() {
  if (IsTutorialRun()) return kTutorialRevivalPrice;
  int score = Score.Get();
  for (const PriceBand& band : kRevivalPrices)
    if (score <= band.maxScore) return engine::GetRandom().Range(band.low, band.high);
  return engine::GetRandom().Range(kTopRevivalPrice.low, kTopRevivalPrice.high);
}

engine::Routine GameManager::FinishRevival() {
  while (RevivalTime > 0) {
    co_await engine::Seconds(kRevivalTick);
    RevivalTime -= static_cast<float>(kRevivalTick);
    if (RevivalTime < kRevivalTimeResidue && RevivalTime > -kRevivalTimeResidue) RevivalTime = 0;
  }
  if (RevivalActive) EndGame();
  RevivalActive = false;
}

void GameManager::ReviveWithLife() {
  // The offer's control can still be pressed in the frame between the end of the run and
  // the results panel; a finished run is not revived (nor paid for).
  if (!OfferOpen()) return;
  int saved = Coordinator() ? Coordinator()->data.Leafs : 0;
  if (saved + Leafes < Rate) {
    RevivalActive = true;
    return;
  }
  RevivalActive = false;
  if (Leafes >= Rate) {
    Leafes -= Rate;
  } else {
    if (auto* c = Coordinator()) c->RemoveLeafes(Rate - Leafes);
    Leafes = 0;
  }
  SaveAtSavePoint([](core::GeneralManager& c) { c.SaveAllData(); });
  if (GameUIManager* ui = Display()) ui->UpdateLikesText(Hearts);
  Revive();
}

void GameManager::Revive() {
  if (LevelsManager* streamer = Streamer()) streamer->Clear();
  GameOver = false;
  CanRevive = false;
  RunOnAfterRevival();
}

// What both revivals (leaves or video) do to set the run going again.
void GameManager::RunOnAfterRevival() {
  if (GameUIManager* ui = Display()) ui->ShowGame();
  engine::Time::SetTimeScale(1);
  // Revived where it died, the character would meet the same pit or wall at once: the
  // segments go, and it starts again on level ground a full spawn distance from the next.
  if (Player* p = Character()) {
    LevelsManager* streamer = Streamer();
    if (streamer && streamer->LayRevivalGround(p->object().Position().x))
      p->ReturnToGround();
    else
      p->ReturnToFooting();
  }
  AlignLevelManagerAndPlayer();
  if (Player* p = Character()) p->StartRunning();
  if (LevelsManager* streamer = Streamer()) streamer->SpawnLevel();
  CanDestroy = true;
  Revived = true;
}

void GameManager::AlignLevelManagerAndPlayer() {
  LevelsManager* streamer = Streamer();
  Player* p = Character();
  if (!streamer || !p) return;
  engine::Vec2 at = streamer->object().Position();
  streamer->object().SetPosition({p->object().Position().x, at.y});
}

void GameManager::ReviveByAdStart() {
  if (!OfferOpen()) return;
  RevivalActive = false;
  CanRevive = false;
  if (LevelsManager* streamer = Streamer()) streamer->Clear();
}

void GameManager::ReviveByAdFinished() {
  if (!GameOver || runEnded_) return;
  GameOver = false;
  RunOnAfterRevival();
}

void GameManager::ReviveByAdvFailed() {
  if (!GameOver || runEnded_) return;
  RevivalActive = true;
  CanRevive = true;
}

// --- end of the run -------------------------------------------------------------------------

void GameManager::EndGame() {
  // Both the decline control and the countdown's expiry end the run; the results are
  // applied once.
  if (runEnded_) return;
  runEnded_ = true;
  RevivalActive = false;
  GameOver = true;
  EndTime = engine::GetClock().LocalNow();
  std::optional<RunRecording> recorded = RunRecorder::RunEnded(*this);
  core::GeneralManager* c = Coordinator();
  if (recorded && c && c->IsTournament && !TournamentGameId.empty()) tournamentRecording_ = EncodeRecording(*recorded);
  if (recorded && c && !c->IsTournament && !BoardRunId.empty()) boardRecording_ = std::move(recorded);
  StartRoutine(GameFinished(Score.Get(), Hearts, Leafes));
}

engine::Routine GameManager::GameFinished(int score, int hearts, int leafes) {
  co_await engine::NextFrame();
  core::GeneralManager* c = Coordinator();
  if (c && c->cache.IsTutorial) c->cache.IsTutorial = false;
  if (!Score.IsValid()) InvalidGame = true;
  if (InvalidGame) co_return;
  if (!c) {
    std::fprintf(stderr, "run finished without a coordinator: results not recorded\n");
    if (GameUIManager* ui = Display()) ui->ShowGameOver(Score.Get(), Hearts, Leafes);
    co_return;
  }

  c->data.GamesPlayed += 1;
  c->AddHearts(hearts);
  c->AddLeafes(leafes);
  if (c->IsTournament) {
    NewBest = score > c->tournament.Highscore;
    c->tournament.Highscore = std::max(c->tournament.Highscore, score);
    GameDto dto;
    dto.GameId = TournamentGameId.empty() ? NewGameId(GameIdMarker()) : TournamentGameId;
    dto.Username = c->data.Username;
    dto.Score = score;
    dto.Hearts = hearts;
    dto.Leafes = leafes;
    dto.StartTime = engine::FormatDateTime(StartTime);
    dto.EndTime = engine::FormatDateTime(EndTime);
    // Fire and forget: a failed submission must not keep the raised best from being saved.
    try {
      TournamentScores::Uploads().InsertTournamentScore(dto);
      // The server counts the game only once its recording replays to the same end.
      if (!tournamentRecording_.empty())
        TournamentScores::Uploads().InsertTournamentReplay(dto.GameId, tournamentRecording_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tournament game upload failed: %s\n", e.what());
    }
  } else if (score > c->data.WeeklyHighscore) {
    // The boards count the new best once its recording has replayed on the server: it waits
    // to leave after the progress upload below.
    if (boardRecording_ && boardRecording_->Valid && boardRecording_->Score == score) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(EndTime - StartTime).count();
      core::KeepBoardRun(EncodeRecording(*boardRecording_), score, c->data.PlayerId, BoardWeek, BoardRunId,
                         static_cast<int>(seconds), score > c->data.Highscore);
    }
    c->data.WeeklyHighscore = score;
    NewBest = score > c->data.Highscore;
    if (NewBest) c->data.Highscore = score;
    // Sealed before the sync saves them, or a kill between that save and the next would
    // leave a new best that no seal vouches for, and the next start would take it back.
    core::SealCounters(c->data, c->cache);
    SaveAtSavePoint([](core::GeneralManager& m) { m.SyncData(true); });  // uploads, then saves
    c->cache.RefreshChart = true;
  }
  SaveAtSavePoint([](core::GeneralManager& m) { m.UpdateCacheAndSave(); });
  StartRoutine(c->UpdateChallenges(score, hearts, leafes, Revived, PuUsed));
  core::Publish(core::RunFinished{score, hearts, leafes, c->IsTournament, Revived, PuUsed});
  if (GameUIManager* ui = Display()) ui->ShowGameOver(Score.Get(), Hearts, Leafes);
}

void GameManager::SaveAtSavePoint(void (*save)(core::GeneralManager&)) {
  core::GeneralManager* c = Coordinator();
  if (!c) return;
  try {
    save(*c);
  } catch (const std::exception& e) {
    if (GameUIManager* ui = Display()) ui->ShowProgressNotSaved();
    if (saveFailed_) return;
    saveFailed_ = true;
    std::string line = std::string("progress not saved yet, kept for the next save: ") + e.what();
    try {
      core::SaveSystem::Log(line);
    } catch (const std::exception&) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
}

// --- registration ---------------------------------------------------------------------------

namespace {
const bool registered = [] {
  engine::RegisterBehaviour<GameManager>("GameManager", [](auto& t) {
    t.Field("TutorialObj", &GameManager::TutorialObj)
        .Field("ScoreMultiplier", &GameManager::ScoreMultiplier)
        .Field("RevivalTime", &GameManager::RevivalTime)
        .Operation("Pause", &GameManager::Pause)
        .Operation("Resume", &GameManager::Resume)
        .Operation("Quit", &GameManager::Quit)
        .Operation("Replay", &GameManager::Replay)
        .Operation("FreezeTime", &GameManager::FreezeTime)
        .Operation("ResumeTime", &GameManager::ResumeTime)
        .Operation("ReviveWithLife", &GameManager::ReviveWithLife)
        .Operation("EndGame", &GameManager::EndGame)
        .Operation("CommonRevival", &GameManager::CommonRevival)
        .Operation("ReviveByAdStart", &GameManager::ReviveByAdStart)
        .Operation("ReviveByAdFinished", &GameManager::ReviveByAdFinished)
        .Operation("ReviveByAdvFailed", &GameManager::ReviveByAdvFailed);
  });
  return true;
}();
}  // namespace

}  // namespace gameplay
