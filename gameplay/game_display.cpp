/*
 * Switches the game screen between its panels and fills their texts. Each full-screen change runs
 * HideEverything first and then turns on its own parts, so one panel never stays up under another.
 * Update polls the run and, once it has ended invalid, moves to ShowInvalidRun, whose routine
 * LeaveInvalidRun leaves by the same TryGoHome as the home control. The coordinator's IsTournament
 * flag is shared state: the results and the invalid-run panel read it first and then clear it. The
 * registrations at the end give the scene its names for the fields and operations.
 */
#include "gameplay/game_display.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "core/coordinator.h"
#include "core/presentation.h"
#include "core/save_store.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "gameplay/pickups.h"
#include "gameplay/replay.h"
#include "gameplay/run_controller.h"
#include "platform/replay_viewer.h"

namespace gameplay {

namespace {

// A minimum width, not a limit: longer scores keep all their digits.
constexpr int kScoreDigits = 6;
constexpr double kRingStepSeconds = 1;
constexpr const char* kHomeScene = "Home";

// An unset reference is skipped, so a scene may leave out a part without every caller having to
// test for it.
void Show(const engine::Ref<engine::Object>& o, bool on) {
  if (o) o->SetActive(on);
}

void SetText(const engine::Ref<engine::Widget>& w, const std::string& text) {
  if (w) w->text = text;
}

// May be null, so callers test the result before they use it.
core::GeneralManager* Coordinator() { return core::GeneralManager::instance.get(); }

// A failure the player is not shown: it goes to the log file (and to standard error should
// the log itself fail).
void LogFailure(const std::string& message) {
  // TryGoHome calls this from inside its own catch block; an exception escaping from the log would
  // replace its promised false with a throw.
  try {
    core::SaveSystem::Log("ERROR: " + message);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s (not logged: %s)\n", message.c_str(), e.what());
  }
}

}  // namespace

void GameUIManager::Awake() { engine::RegisterSingleton(this); }

std::string GameUIManager::ScoreDigits(int score) {
  std::string digits = std::to_string(score);
  // The size test also protects the unsigned subtraction, which would wrap for a longer number. A
  // score of 42 has two digits and gets four zeros, "000042"; 1234567 passes unchanged.
  if (digits.size() < kScoreDigits) digits.insert(0, kScoreDigits - digits.size(), '0');
  return digits;
}

void GameUIManager::HideEverything() {
  // A click meant for a panel that goes must not land on what comes next as a jump.
  bool panelShown = false;
  // Has to run before the hiding below, which clears the active state read here.
  for (const auto* panel : {&PausePanel, &RevivePanel, &GameOverPanel, &InvalidRunPanel})
    panelShown = panelShown || (*panel && (*panel)->activeSelf());
  if (panelShown) engine::CurrentWorld().SwallowTouches();
  Show(GamePanel, false);
  // Cleared together with the panel, so that a SetTutorialText arriving while another panel is up
  // changes the text without bringing the tutorial's box back. ShowGame sets it again.
  tutorialLineOn_ = false;
  Show(TutorialPanel, false);
  Show(GameOverPanel, false);
  Show(PausePanel, false);
  Show(RevivePanel, false);
  Show(PowerUp, false);
}

void GameUIManager::ShowGame() {
  HideEverything();
  Show(GamePanel, true);
  core::GeneralManager* c = Coordinator();
  if (c && c->IsTournament) Show(PauseBtnPanel, false);
  if (c && c->cache.IsTutorial) {
    // ShowGame can run again after the tutorial's panel was dismissed; tutorialOver_ keeps that
    // later call from reopening it.
    tutorialLineOn_ = !tutorialOver_;
    ShowTutorialLine();
    Show(PauseBtnPanel, false);
  }
}

void GameUIManager::ShowTutorialLine() {
  // All three conditions must hold, so an unset text widget hides the box just as an empty line
  // does.
  Show(TutorialPanel, tutorialLineOn_ && TutorialText && !TutorialText->text.empty());
}

void GameUIManager::ShowPause() {
  HideEverything();
  Show(PausePanel, true);
}

void GameUIManager::ShowRevival(bool canRevive, int rate, int totLeafes) {
  HideEverything();
  Show(RevivePanel, true);
  // Both price widgets get the same string, because only one of the two parts holding them is
  // switched on below.
  std::string price = rate == 0 ? core::Text(core::TextKey::Free) : std::to_string(rate);
  SetText(CanReviveText, price);
  SetText(CantReviveText, price);
  // With a price of 50 and 30 leaves the line reports 20 missing. When the revival is refused
  // although the leaves suffice, the line is emptied rather than showing zero or a negative count.
  SetText(LeavesMissingText, !canRevive && rate > totLeafes
                                 ? core::Format(core::Text(core::TextKey::LeavesMissing), rate - totLeafes)
                                 : std::string());
  SetText(currentLeafesText, std::to_string(totLeafes));
  Show(CanRevive, canRevive);
  Show(CantRevive, !canRevive);
  core::GeneralManager* c = Coordinator();
  if (c && c->cache.IsTutorial) {
    Show(AdvContainer, false);
  } else {
    Show(AdvYes, true);
    Show(AdvText, true);
  }
}

void GameUIManager::ShowGameOver(int score, int heartes, int leafes) {
  HideEverything();
  core::GeneralManager* c = Coordinator();
  // A tournament game shows the tournament's best (which the run has raised already): its
  // runs never count for the all-time best, so that one would be the wrong number here.
  int best = !c                ? score
             : c->IsTournament ? std::max(score, c->tournament.Highscore)
                               : std::max(score, c->data.Highscore);
  SetText(ScoreGameOverText, std::to_string(score));
  SetText(BestGameOverText, std::to_string(best));
  SetText(HeartsGameOverText, std::to_string(heartes));
  SetText(LeafesGameOverText, std::to_string(leafes));
  std::string name = c ? c->data.Username : "";
  // An empty name gives an empty text instead of a lone "@".
  SetText(Username, name.empty() ? "" : "@" + name);
  GameManager* run = GameManager::instance.get();
  Show(NewBestMark, run && run->NewBest);
  Show(GameOverPanel, true);
  if (c) {
    if (c->IsTournament) Show(PlayAgainBtn, false);
    PlaceHomeButton(c->IsTournament);
    // Cleared only after the best score, the play-again control and the home control's place have
    // been settled from it; clearing it earlier would give a tournament game the normal results.
    c->IsTournament = false;
    if (!c->IsOnline) Show(SharePanel, false);
  }
}

// Centres the home control in its parent or puts it back. In a row 400 wide, a control 100 wide
// goes to x = 150. Without the control, its parent or either widget nothing moves.
void GameUIManager::PlaceHomeButton(bool alone) {
  engine::Widget* home = GameOverHomeBtn ? GameOverHomeBtn->widget() : nullptr;
  engine::Object* parent = home ? GameOverHomeBtn->parent() : nullptr;
  if (!home || !parent || !parent->widget()) return;
  // Remembered once, before the first move. Reading it again on a later call could store the
  // centred position as the original one.
  if (!homeBtnX_) homeBtnX_ = home->rect.x;
  home->rect.x = alone ? (parent->widget()->rect.w - home->rect.w) / 2 : *homeBtnX_;
}

void GameUIManager::UpdateScoreText(int score) {
  if (score < 0) return;
  SetText(ScoreText, ScoreDigits(score));
}

void GameUIManager::UpdateLikesText(int score) { SetText(HeartsText, std::to_string(score)); }

void GameUIManager::SetTutorialText(std::string text) {
  SetText(TutorialText, text);
  ShowTutorialLine();
}

void GameUIManager::HideTutorialPanel() {
  // Stays set for the life of this object, which is what makes the hiding outlast later ShowGame
  // calls.
  tutorialOver_ = true;
  tutorialLineOn_ = false;
  Show(TutorialPanel, false);
}

void GameUIManager::HideShare() {
  Show(SharePanel, false);
  Show(SharedPanel, true);
}

void GameUIManager::PowerUpFound(core::PowerUpName type, int time) {
  std::string picture;
  switch (type) {
    case core::PowerUpName::Shield: picture = ShieldPowerUp; break;
    case core::PowerUpName::Magnet: picture = MagnetPowerUp; break;
    case core::PowerUpName::Star: picture = StarPowerUp; break;
    case core::PowerUpName::Multiplier: picture = MultiplierPowerUp; break;
    case core::PowerUpName::Jetpack: picture = JetpackPowerUp; break;
    case core::PowerUpName::None: break;
  }
  if (PowerUpIcon) PowerUpIcon->picture = picture;
  if (PowerupTimerImage) PowerupTimerImage->fillAmount = 1;
  Show(PowerUp, true);
  // The power-up's time reaches the ring only as this rate, the fraction taken off the full ring
  // of 1 at each step.
  StartRoutine(DecreaseTimer(Helper::GetTimerRate(time)));
}

// Drains the ring step by step. With a rate of 0.3 the fill goes 1, 0.7, 0.4, 0.1 and then 0,
// ending after four waits. StopTimer is looked at only before a wait, so a stop set during one
// still lets that step happen.
engine::Routine GameUIManager::DecreaseTimer(float rate) {
  while (true) {
    GameManager* run = GameManager::instance.get();
    if (run && run->StopTimer) co_return;
    co_await engine::Seconds(kRingStepSeconds);
    // Fetched anew after each wait, since the widget may have gone in the meantime.
    engine::Widget* ring = PowerupTimerImage.get();
    if (!ring) co_return;
    // A remainder smaller than one step becomes exactly 0, so the fill never turns negative.
    if (ring->fillAmount < rate) {
      ring->fillAmount = 0;
      co_return;
    }
    ring->fillAmount -= rate;
  }
}

// --- leaving the scene ----------------------------------------------------------------------

bool GameUIManager::TryGoHome() {
  try {
    // Loading first: should the home scene be missing or broken, nothing of the run has been
    // stopped yet and the game stays exactly as it was.
    engine::SceneManager::LoadScene(kHomeScene);
  } catch (const std::exception& e) {
    LogFailure(std::string("the home screen could not be opened: ") + e.what());
    return false;
  }
  // Reached only when LoadScene did not throw.
  if (GameManager* run = GameManager::instance.get()) run->Quit();
  return true;
}

// The result can be dropped here because TryGoHome has already logged a failure.
void GameUIManager::GoHome() { TryGoHome(); }

void GameUIManager::WatchBestRun() {
  std::filesystem::path file = BestRunFile();
  if (std::filesystem::exists(file)) platform::GetReplayViewer().Watch(file.string());
}

void GameUIManager::Update() {
  // The condition below can stay true frame after frame; without this latch each frame would
  // rebuild the panel and start another LeaveInvalidRun.
  if (invalidRunShown) return;
  GameManager* run = GameManager::instance.get();
  // A fall ends the run at once and invalid; a score that fails its guard is found invalid
  // when the results would be applied. Either way no results panel follows.
  if (run && run->GameOver && run->InvalidGame && !run->RevivalActive) ShowInvalidRun();
}

void GameUIManager::ShowInvalidRun() {
  invalidRunShown = true;
  HideEverything();
  Show(InvalidRunPanel, true);
  // The score's guard tells the two causes apart: a score that is still valid means a fall. If
  // both apply, the failed check is the reason shown.
  if (GameManager* run = GameManager::instance.get())
    SetText(InvalidRunReason, run->Score.IsValid() ? core::Text(core::TextKey::RunNotCountedFell)
                                                   : core::Text(core::TextKey::RunNotCountedCheck));
  // A tournament run that does not count ends the tournament run as the results panel does:
  // the next run is a normal one, and there is no replay to play it again uncounted.
  core::GeneralManager* c = Coordinator();
  // Copied before the flag is cleared, because LeaveInvalidRun needs the answer only after its
  // wait.
  invalidTournamentRun = c && c->IsTournament;
  if (c) c->IsTournament = false;
  StartRoutine(LeaveInvalidRun());
}

// Tries home once after the wait. If that fails, a normal run is replayed, or the scene reloaded
// when there is no run controller.
engine::Routine GameUIManager::LeaveInvalidRun() {
  co_await engine::Seconds(InvalidRunWait);
  if (TryGoHome()) co_return;
  if (invalidTournamentRun) co_return;  // no replay: the panel stays until home can load
  if (GameManager* run = GameManager::instance.get())
    run->Replay();
  else
    engine::SceneManager::ReloadActiveScene();
}

void GameUIManager::ShowProgressNotSaved() {
  if (auto* warning = SaveWarning::instance.get()) warning->Show();
}

void SaveWarning::Awake() {
  if (!engine::RegisterSingleton(this)) return;
  object().SetActive(false);
}

void SaveWarning::Show() {
  // Looked up at each showing, so the line follows the language in force at that moment.
  if (engine::Widget* w = object().widget()) w->text = core::Text(core::TextKey::ProgressNotSaved);
  object().SetActive(true);
}

namespace {
// Initialised for its side effect: the registration runs during static initialisation, and the
// value itself is not read.
const bool registeredWarning = engine::RegisterBehaviour<SaveWarning>("SaveWarning", [](auto&) {});

const bool registered = [] {
  engine::RegisterBehaviour<GameUIManager>("GameUIManager", [](auto& t) {
    // The strings are the names the scene data uses, so renaming a member here must leave its
    // string alone or change the scenes too.
    t.Field("GamePanel", &GameUIManager::GamePanel)
        .Field("TutorialPanel", &GameUIManager::TutorialPanel)
        .Field("InvalidRunReason", &GameUIManager::InvalidRunReason)
        .Field("GameOverPanel", &GameUIManager::GameOverPanel)
        .Field("PausePanel", &GameUIManager::PausePanel)
        .Field("PauseBtnPanel", &GameUIManager::PauseBtnPanel)
        .Field("RevivePanel", &GameUIManager::RevivePanel)
        .Field("PlayAgainBtn", &GameUIManager::PlayAgainBtn)
        .Field("PowerUp", &GameUIManager::PowerUp)
        .Field("PowerupTimerImage", &GameUIManager::PowerupTimerImage)
        .Field("PowerUpIcon", &GameUIManager::PowerUpIcon)
        .Field("StarPowerUp", &GameUIManager::StarPowerUp)
        .Field("JetpackPowerUp", &GameUIManager::JetpackPowerUp)
        .Field("MagnetPowerUp", &GameUIManager::MagnetPowerUp)
        .Field("MultiplierPowerUp", &GameUIManager::MultiplierPowerUp)
        .Field("ShieldPowerUp", &GameUIManager::ShieldPowerUp)
        .Field("AdvText", &GameUIManager::AdvText)
        .Field("ScoreText", &GameUIManager::ScoreText)
        .Field("HeartsText", &GameUIManager::HeartsText)
        .Field("TutorialText", &GameUIManager::TutorialText)
        .Field("ScoreGameOverText", &GameUIManager::ScoreGameOverText)
        .Field("BestGameOverText", &GameUIManager::BestGameOverText)
        .Field("HeartsGameOverText", &GameUIManager::HeartsGameOverText)
        .Field("LeafesGameOverText", &GameUIManager::LeafesGameOverText)
        .Field("Username", &GameUIManager::Username)
        .Field("SharePanel", &GameUIManager::SharePanel)
        .Field("SharedPanel", &GameUIManager::SharedPanel)
        .Field("NewBestMark", &GameUIManager::NewBestMark)
        .Field("GameOverHomeBtn", &GameUIManager::GameOverHomeBtn)
        .Field("CanRevive", &GameUIManager::CanRevive)
        .Field("CantRevive", &GameUIManager::CantRevive)
        .Field("AdvYes", &GameUIManager::AdvYes)
        .Field("AdvContainer", &GameUIManager::AdvContainer)
        .Field("CanReviveText", &GameUIManager::CanReviveText)
        .Field("CantReviveText", &GameUIManager::CantReviveText)
        .Field("LeavesMissingText", &GameUIManager::LeavesMissingText)
        .Field("currentLeafesText", &GameUIManager::currentLeafesText)
        .Field("InvalidRunPanel", &GameUIManager::InvalidRunPanel)
        .Field("InvalidRunWait", &GameUIManager::InvalidRunWait)
        .Operation("ShowGame", &GameUIManager::ShowGame)
        .Operation("ShowPause", &GameUIManager::ShowPause)
        .Operation("HideTutorialPanel", &GameUIManager::HideTutorialPanel)
        .Operation("HideShare", &GameUIManager::HideShare)
        .Operation("GoHome", &GameUIManager::GoHome)
        .Operation("WatchBestRun", &GameUIManager::WatchBestRun);
  });
  return true;
}();
}  // namespace

}  // namespace gameplay
