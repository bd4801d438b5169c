// The Game scene's interface: the running display (score, hearts, pause control, the active
// power-up's icon and ring), the pause panel, the revival offer, the results panel and the
// tutorial's text line. GameUIManager switches the panels and fills the texts on request of
// the run controller and the tutorial; the scene binds the panels' controls to the run
// operations.
//
// This is the display's first cut: panels, texts and the power-up widget are switched and
// filled; the ring's countdown and the share offer's details come with the display's own
// work. The offer's bar and video control are in revival.h.
#pragma once

#include <string>

#include "core/records.h"
#include "engine/object.h"
#include "engine/ref.h"
#include "engine/routine.h"
#include "engine/widgets.h"

namespace gameplay {

class GameUIManager : public engine::Behaviour {
 public:
  inline static engine::Ref<GameUIManager> instance;

  // Panels (objects shown and hidden whole).
  engine::Ref<engine::Object> GamePanel;
  engine::Ref<engine::Object> TutorialPanel;
  engine::Ref<engine::Object> GameOverPanel;
  engine::Ref<engine::Object> PausePanel;
  engine::Ref<engine::Object> PauseBtnPanel;
  engine::Ref<engine::Object> RevivePanel;
  engine::Ref<engine::Object> PlayAgainBtn;
  // The active power-up's icon and ring, shown while a power-up runs.
  engine::Ref<engine::Object> PowerUp;
  engine::Ref<engine::Widget> PowerupTimerImage;
  engine::Ref<engine::Widget> PowerUpIcon;
  // Pictures of the power-up icons.
  std::string StarPowerUp, JetpackPowerUp, MagnetPowerUp, MultiplierPowerUp, ShieldPowerUp;
  engine::Ref<engine::Object> AdvText;
  // Running display.
  engine::Ref<engine::Widget> ScoreText;
  engine::Ref<engine::Widget> HeartsText;
  engine::Ref<engine::Widget> TutorialText;
  // Results.
  engine::Ref<engine::Widget> ScoreGameOverText;
  engine::Ref<engine::Widget> BestGameOverText;
  engine::Ref<engine::Widget> HeartsGameOverText;
  engine::Ref<engine::Widget> LeafesGameOverText;
  engine::Ref<engine::Widget> Username;
  engine::Ref<engine::Object> SharePanel;
  engine::Ref<engine::Object> SharedPanel;
  // Revival offer: the part for enough leaves, the part for too few, the video control and
  // everything about the video, the two price texts and the spendable leaves.
  engine::Ref<engine::Object> CanRevive;
  engine::Ref<engine::Object> CantRevive;
  engine::Ref<engine::Object> AdvYes;
  engine::Ref<engine::Object> AdvContainer;
  engine::Ref<engine::Widget> CanReviveText;
  engine::Ref<engine::Widget> CantReviveText;
  engine::Ref<engine::Widget> currentLeafesText;

  void ShowGame();
  void ShowPause();
  void ShowRevival(bool canRevive, int rate, int totLeafes);
  void ShowGameOver(int score, int heartes, int leafes);
  // The score with at least six digits ("000042"); a negative score leaves the text.
  void UpdateScoreText(int score);
  // The run's hearts.
  void UpdateLikesText(int score);
  void SetTutorialText(std::string text);
  void HideTutorialPanel();
  void HideShare();
  void PowerUpFound(core::PowerUpName type, int time);

  // The score text for `score`: decimal, padded with zeros to six digits.
  static std::string ScoreDigits(int score);

  void Awake() override;

 private:
  void HideEverything();
};

}  // namespace gameplay
