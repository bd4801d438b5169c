// The Game scene's interface: the running display (score, hearts, pause control, the active
// power-up's icon and its countdown ring), the pause panel, the revival offer, the results
// panel, the tutorial's text line, and the way out of a run that does not count.
// GameUIManager switches the panels and fills the texts on request of the run controller and
// the tutorial; the scene binds the panels' controls to the run operations. The offer's bar
// and video control are in revival.h.
//
// A run that ends invalid (the character fell out of the world) applies nothing and shows no
// results; the display notices it by itself and shows the "run not counted" panel with its
// replay and home controls, and goes on by itself after InvalidRunWait seconds.
#pragma once

#include <optional>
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
  // Shown on the results of a run that beat the best they show (optional).
  engine::Ref<engine::Object> NewBestMark;
  // The results' home control (optional): centred on its row when the play-again control
  // beside it is hidden (a tournament game).
  engine::Ref<engine::Object> GameOverHomeBtn;
  // Revival offer: the part for enough leaves, the part for too few, the video control and
  // everything about the video, the two price texts and the spendable leaves.
  engine::Ref<engine::Object> CanRevive;
  engine::Ref<engine::Object> CantRevive;
  engine::Ref<engine::Object> AdvYes;
  engine::Ref<engine::Object> AdvContainer;
  engine::Ref<engine::Widget> CanReviveText;
  engine::Ref<engine::Widget> CantReviveText;
  // Under a price the player cannot pay: how many leaves are missing (optional).
  engine::Ref<engine::Widget> LeavesMissingText;
  engine::Ref<engine::Widget> currentLeafesText;
  // The way out of a run that does not count: the panel with its line and controls, and the
  // seconds it waits for a choice before going home (or, while there is no home scene, to a
  // new run).
  engine::Ref<engine::Object> InvalidRunPanel;
  // The short line on it that says why the run does not count (optional).
  engine::Ref<engine::Widget> InvalidRunReason;
  float InvalidRunWait = 5;

  void ShowGame();
  void ShowPause();
  void ShowRevival(bool canRevive, int rate, int totLeafes);
  void ShowGameOver(int score, int heartes, int leafes);
  // The score with at least six digits ("000042"); a negative score leaves the text.
  void UpdateScoreText(int score);
  // The run's hearts.
  void UpdateLikesText(int score);
  // The tutorial's line; its panel shows only while the line has text (during the tutorial,
  // over the game), so no empty box stays on screen between steps.
  void SetTutorialText(std::string text);
  // Hides the tutorial's panel for the rest of the run.
  void HideTutorialPanel();
  void HideShare();
  // Icon and full ring for the power-up, then the ring drains one rate step per second of
  // game time (the rate table of Helper::GetTimerRate) until it is empty or the run
  // controller's StopTimer is set.
  void PowerUpFound(core::PowerUpName type, int time);
  // The ring's countdown. Never cancelled: one left from an earlier power-up keeps draining
  // the ring of a later one.
  engine::Routine DecreaseTimer(float rate);
  // Shows the line that progress could not be saved yet (the SaveWarning of the scene).
  void ShowProgressNotSaved();
  // The home controls: goes to the home scene. While it cannot be loaded, the reason is
  // written to the log and the game stays as it is (nothing is stopped or unpaused).
  void GoHome();
  // The results panel's watch control: plays the best run kept in the data folder back
  // (in a viewer of its own); nothing when no run has been kept yet.
  void WatchBestRun();

  // The score text for `score`: decimal, padded with zeros to six digits.
  static std::string ScoreDigits(int score);

  void Awake() override;
  // Watches for the end of a run that does not count.
  void Update() override;

 private:
  void HideEverything();
  // Asks for the home scene before the run is stopped; false, with the reason logged, when
  // it cannot be loaded.
  bool TryGoHome();
  void ShowInvalidRun();
  engine::Routine LeaveInvalidRun();
  bool invalidRunShown = false;
  bool invalidTournamentRun = false;  // the run that did not count was a tournament run
  bool tutorialLineOn_ = false;       // the tutorial's panel may show (over the game)
  bool tutorialOver_ = false;         // the countdown ended: the panel stays hidden
  std::optional<float> homeBtnX_;     // the results' home control's place in the scene
  void ShowTutorialLine();
  void PlaceHomeButton(bool alone);
};

// The one line, over every panel, that says progress could not be saved yet: shown when a
// save of the run fails (the results stay in memory and go out with the next save), in the
// player's language, until the scene ends. Its object starts active and hides itself, so that
// it registers as the scene's instance.
class SaveWarning : public engine::Behaviour {
 public:
  inline static engine::Ref<SaveWarning> instance;

  void Show();

  void Awake() override;
};

}  // namespace gameplay
