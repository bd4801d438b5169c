// The monthly tournament screen.
//
// On the last day of each month (UTC) a registered player may start the tournament, which
// opens one hour for up to three tournament runs; the best of them is the player's result and
// the backend's tournament board is the results list. The phone's side of the entry is the
// coordinator's TournamentData; GeneralManager::IsTournament tells the run controller that
// the run being launched is a tournament run (set by PlayTournament, cleared by the run's
// game-over screen).
//
// The screen's state is worked out each time it is drawn (Init): idle any other day
// (PrePanel), start offered (DayPrePanel), running (DuringPanel, with a seconds countdown to
// the end of the hour), finished (PostPanel); RegisterPanel for a player who is not signed
// in, in every state.
//
// Main thread only.
#pragma once

#include <string>

#include "engine/object.h"
#include "engine/ref.h"
#include "engine/routine.h"
#include "engine/scene.h"
#include "meta/charts.h"

namespace engine {
class Widget;
}

namespace meta {

// The countdown text of the tournament screen for `utcNow`: "In {0} days" while the last day
// is 2 or more days away, "In {0}h" with the hours left of today on the day before, "Today"
// on the day itself (localised).
std::string TournamentCountdownText(engine::DateTime utcNow);
// "{0}m {1}s" with the whole minutes and the seconds left until `endTime` (none below 0).
std::string TournamentTimerText(engine::DateTime endTime, engine::DateTime utcNow);

// The tournament results list: ranks 4 and below.
class PopulateTournamentCharts : public BoardList {
 public:
  inline static engine::Ref<PopulateTournamentCharts> instance;
  void Awake() override;
};

class TournamentsManager : public engine::Behaviour {
 public:
  inline static engine::Ref<TournamentsManager> instance;

  engine::Ref<engine::Object> MainPanel, ResultsPanel, RegisterPanel, PrePanel, DayPrePanel, DuringPanel, PostPanel;
  engine::Ref<engine::Object> PlayBtn;
  engine::Ref<engine::Widget> DaysLeft;
  engine::Ref<engine::Widget> GamesPlayed;
  engine::Ref<engine::Widget> Highscore;
  engine::Ref<ChartPositionManager> First, Second, Third;

  // Chooses and fills the panel for the entry's state.
  void Init();
  // The start control: asks the backend, and on yes starts the hour.
  void StartTournament();
  // The play control: counts the run (the third one finishes the entry), marks the next run
  // as a tournament run and asks the home screen to play.
  void PlayTournament();
  // The join control of the register panel: the registration form.
  void JoinTournament();
  // The results control: the tournament board from the cached charts.
  void ShowResults();
  // One countdown step a second until the hour is over, then Init again.
  engine::Routine RefreshSecondsTimer();

  // The start as a routine (StartTournament runs it): waits for the backend's yes or no.
  engine::Routine StartTournamentRoutine();

  void Awake() override;
  // Hiding the screen stops its routines, the countdown with them.
  void OnDisable() override { timerRunning_ = false; }

 private:
  void HideAllPanels();
  bool timerRunning_ = false;
};

// Where the start's permission comes from. By default DataManager::instance's
// CanStartTournament (a failed task when there is none); tests put their own.
using TournamentPermission = std::function<engine::Task<bool>(const std::string& username)>;
void SetTournamentPermission(TournamentPermission permission);  // empty: the default
engine::Task<bool> AskCanStartTournament(const std::string& username);

// Sends the run controller's tournament games through DataManager::instance (dropped, as an
// upload without network would be, while there is none).
void InstallTournamentUploads();

}  // namespace meta
