#include "gameplay/game_display.h"

#include <algorithm>
#include <string>

#include "core/coordinator.h"
#include "engine/scene.h"
#include "frontend/texts.h"

namespace gameplay {

namespace {

constexpr int kScoreDigits = 6;

void Show(const engine::Ref<engine::Object>& o, bool on) {
  if (o) o->SetActive(on);
}

void SetText(const engine::Ref<engine::Widget>& w, const std::string& text) {
  if (w) w->text = text;
}

core::GeneralManager* Coordinator() { return core::GeneralManager::instance.get(); }

}  // namespace

void GameUIManager::Awake() { engine::RegisterSingleton(this); }

std::string GameUIManager::ScoreDigits(int score) {
  std::string digits = std::to_string(score);
  if (digits.size() < kScoreDigits) digits.insert(0, kScoreDigits - digits.size(), '0');
  return digits;
}

void GameUIManager::HideEverything() {
  Show(GamePanel, false);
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
    Show(TutorialPanel, true);
    Show(PauseBtnPanel, false);
  }
}

void GameUIManager::ShowPause() {
  HideEverything();
  Show(PausePanel, true);
}

void GameUIManager::ShowRevival(bool canRevive, int rate, int totLeafes) {
  HideEverything();
  Show(RevivePanel, true);
  std::string price = rate == 0 ? frontend::Texts::Free() : std::to_string(rate);
  SetText(CanReviveText, price);
  SetText(CantReviveText, price);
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
  int best = c ? std::max(score, c->data.Highscore) : score;
  SetText(ScoreGameOverText, std::to_string(score));
  SetText(BestGameOverText, std::to_string(best));
  SetText(HeartsGameOverText, std::to_string(heartes));
  SetText(LeafesGameOverText, std::to_string(leafes));
  std::string name = c ? c->data.Username : "";
  SetText(Username, name.empty() ? "" : "@" + name);
  Show(GameOverPanel, true);
  if (c) {
    if (c->IsTournament) Show(PlayAgainBtn, false);
    c->IsTournament = false;
    if (!c->IsOnline) Show(SharePanel, false);
  }
}

void GameUIManager::UpdateScoreText(int score) {
  if (score < 0) return;
  SetText(ScoreText, ScoreDigits(score));
}

void GameUIManager::UpdateLikesText(int score) { SetText(HeartsText, std::to_string(score)); }

void GameUIManager::SetTutorialText(std::string text) { SetText(TutorialText, text); }

void GameUIManager::HideTutorialPanel() { Show(TutorialPanel, false); }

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
  (void)time;  // the ring's countdown comes with the display's own work
}

namespace {
const bool registered = [] {
  engine::RegisterBehaviour<GameUIManager>("GameUIManager", [](auto& t) {
    t.Field("GamePanel", &GameUIManager::GamePanel)
        .Field("TutorialPanel", &GameUIManager::TutorialPanel)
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
        .Field("CanRevive", &GameUIManager::CanRevive)
        .Field("CantRevive", &GameUIManager::CantRevive)
        .Field("AdvYes", &GameUIManager::AdvYes)
        .Field("AdvContainer", &GameUIManager::AdvContainer)
        .Field("CanReviveText", &GameUIManager::CanReviveText)
        .Field("CantReviveText", &GameUIManager::CantReviveText)
        .Field("currentLeafesText", &GameUIManager::currentLeafesText)
        .Operation("ShowGame", &GameUIManager::ShowGame)
        .Operation("ShowPause", &GameUIManager::ShowPause)
        .Operation("HideTutorialPanel", &GameUIManager::HideTutorialPanel)
        .Operation("HideShare", &GameUIManager::HideShare);
  });
  return true;
}();
}  // namespace

}  // namespace gameplay
