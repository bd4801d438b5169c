/*
 * Draws the tournament screen from the coordinator's stored entry and the clock, and changes that
 * entry as the player starts, plays or runs out of time. Init chooses a panel by a fixed order of
 * tests; StartTournamentRoutine writes the start and end times, PlayTournament counts runs, and
 * both save the entry. RefreshSecondsTimer closes the entry once the end time has passed and calls
 * Init again to leave the running panel. The file also links run uploads and the start permission
 * to the backend client.
 */
#include "meta/tournaments.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "core/calendar.h"
#include "core/coordinator.h"
#include "core/events.h"
#include "core/presentation.h"
#include "engine/engine.h"
#include "engine/widgets.h"
#include "gameplay/game_dto.h"
#include "online/backend_client.h"

namespace meta {
namespace {

const bool registeredList = engine::RegisterBehaviour<PopulateTournamentCharts>(
    "PopulateTournamentCharts", [](auto& t) { BoardList::Describe(t); });

const bool registeredScreen = engine::RegisterBehaviour<TournamentsManager>("TournamentsManager", [](auto& t) {
  t.Field("MainPanel", &TournamentsManager::MainPanel)
      .Field("ResultsPanel", &TournamentsManager::ResultsPanel)
      .Field("RegisterPanel", &TournamentsManager::RegisterPanel)
      .Field("PrePanel", &TournamentsManager::PrePanel)
      .Field("DayPrePanel", &TournamentsManager::DayPrePanel)
      .Field("DuringPanel", &TournamentsManager::DuringPanel)
      .Field("PostPanel", &TournamentsManager::PostPanel)
      .Field("PlayBtn", &TournamentsManager::PlayBtn)
      .Field("DaysLeft", &TournamentsManager::DaysLeft)
      .Field("GamesPlayed", &TournamentsManager::GamesPlayed)
      .Field("Highscore", &TournamentsManager::Highscore)
      .Field("First", &TournamentsManager::First)
      .Field("Second", &TournamentsManager::Second)
      .Field("Third", &TournamentsManager::Third)
      .Operation("Init", &TournamentsManager::Init)
      .Operation("StartTournament", &TournamentsManager::StartTournament)
      .Operation("PlayTournament", &TournamentsManager::PlayTournament)
      .Operation("JoinTournament", &TournamentsManager::JoinTournament)
      .Operation("ShowResults", &TournamentsManager::ShowResults);
});

// The "/3" in Init's GamesPlayed text is written out separately, so a change here needs one there.
constexpr int kTournamentRuns = 3;

// A function-local static is built at first use, so it can be set from any point of start-up. It
// begins empty, which makes AskCanStartTournament turn to the backend.
TournamentPermission& InstalledPermission() {
  static TournamentPermission permission;
  return permission;
}

// Empty references are skipped, and SetActive is called only for a real change, so repeated Init
// calls do not switch an object to the state it already has.
void Show(const engine::Ref<engine::Object>& o, bool shown) {
  if (o && o->activeSelf() != shown) o->SetActive(shown);
}

void SetText(const engine::Ref<engine::Widget>& widget, const std::string& text) {
  if (widget && widget->text != text) widget->text = text;
}

core::GeneralManager& Coordinator() {
  auto* manager = core::GeneralManager::instance.get();
  if (!manager) throw std::logic_error("the tournament screen needs the GeneralManager");
  return *manager;
}

class BackendTournamentScores : public gameplay::TournamentScores {
 public:
  // The client is looked up at each call and not kept, so uploads can be installed before the
  // client exists and follow it if it is replaced.
  void InsertTournamentScore(const gameplay::GameDto& game) override {
    auto* backend = online::DataManager::instance.get();
    if (!backend) return;
    backend->InsertTournamentScore(game);
  }
  void InsertTournamentReplay(const std::string& gameId, const std::string& recording) override {
    if (auto* backend = online::DataManager::instance.get()) backend->InsertTournamentReplay(gameId, recording);
  }
};

}  // namespace

void InstallTournamentUploads() { gameplay::TournamentScores::Set(std::make_shared<BackendTournamentScores>()); }

// --- texts ---------------------------------------------------------------------------------

std::string TournamentCountdownText(engine::DateTime utcNow) {
  return core::GetPresentation().TextAt(core::TextKey::JuneDaysLeft, utcNow);
}

std::string TournamentTimerText(engine::DateTime endTime, engine::DateTime utcNow) {
  // The cast drops fractions of a second, and a time already past is raised to 0. With 61.9
  // seconds left the text is "1m 1s"; a full hour reads "60m 0s", as there is no hours part.
  auto left = std::chrono::duration_cast<std::chrono::seconds>(endTime - utcNow);
  if (left.count() < 0) left = std::chrono::seconds(0);
  long long minutes = left.count() / 60;
  long long seconds = left.count() % 60;
  return core::Format("{0}m {1}s", minutes, seconds);
}

// --- permission ----------------------------------------------------------------------------

void SetTournamentPermission(TournamentPermission permission) { InstalledPermission() = std::move(permission); }

engine::Task<bool> AskCanStartTournament(const std::string& username) {
  // An installed permission wins over the backend. With neither, the answer is a failed task and
  // not a throw, so the caller meets the problem when it awaits.
  if (InstalledPermission()) return InstalledPermission()(username);
  if (auto* backend = online::DataManager::instance.get()) return backend->CanStartTournament(username);
  return engine::FailedTask<bool>(
      std::make_exception_ptr(std::runtime_error("the tournament cannot start: there is no backend client")));
}

// --- results list --------------------------------------------------------------------------

void PopulateTournamentCharts::Awake() { engine::RegisterSingleton(this); }

// --- the screen ----------------------------------------------------------------------------

void TournamentsManager::Awake() { engine::RegisterSingleton(this); }

void TournamentsManager::HideAllPanels() {
  // Pointers to the members, so no reference is copied. MainPanel is left out because Init shows
  // it in each state.
  for (auto* panel : {&PrePanel, &DuringPanel, &RegisterPanel, &PostPanel, &DayPrePanel, &ResultsPanel})
    Show(*panel, false);
}

void TournamentsManager::Init() {
  core::GeneralManager& manager = Coordinator();
  core::TournamentData& entry = manager.tournament;
  const engine::DateTime now = engine::GetClock().UtcNow();
  HideAllPanels();
  Show(MainPanel, true);
  SetText(DaysLeft, TournamentCountdownText(now));

  // The order of the tests decides the panel: a player who is not signed in gets the register
  // panel even when a stored entry is running or finished.
  if (!manager.IsSigned) {
    Show(RegisterPanel, true);
    return;
  }
  // True on each day but the last of the month (UTC). The entry is reset here, so the last day
  // begins without the flags of an earlier tournament.
  if (core::DaysToEndOfMonth(core::UtcDate(now)) >= 1) {
    entry.ResetTournamentValues([&manager] { manager.SaveAllData(); });
    Show(PrePanel, true);
    return;
  }
  if (!entry.TournamentStarted) {
    Show(DayPrePanel, true);
    return;
  }
  if (entry.TournamentFinished) {
    // The results are fetched again at the next leaderboard refresh.
    manager.cache.RefreshChart = true;
    Show(PostPanel, true);
    SetText(DaysLeft, core::Text(core::TextKey::Completed));
    return;
  }
  Show(DuringPanel, true);
  SetText(GamesPlayed, core::Format("{0}\n{1}/3", core::Text(core::TextKey::GamesPlayed), entry.GamesPlayed));
  SetText(Highscore, core::Format("{0}\n{1}", core::Text(core::TextKey::Best), entry.Highscore));
  // Init can run many times while the hour is open, and timerRunning_ keeps that to one countdown.
  // OnDisable clears the flag, so the next Init after the screen was hidden starts a new one.
  if (!timerRunning_ && object().ActiveInHierarchy()) {
    timerRunning_ = true;
    StartRoutine(RefreshSecondsTimer());
  }
  Show(PlayBtn, entry.GamesPlayed < kTournamentRuns);
}

void TournamentsManager::StartTournament() { StartRoutine(StartTournamentRoutine()); }

engine::Routine TournamentsManager::StartTournamentRoutine() {
  // A copy held by the routine, so the name stays valid during the wait, whatever happens to the
  // record.
  std::string username = Coordinator().data.Username;
  engine::Task<bool> permission = AskCanStartTournament(username);
  bool allowed = co_await permission;
  if (!allowed) co_return;
  // Fetched after the wait, since a reference taken before it could belong to a manager that is
  // gone by now. The time is read here too, so the hour runs from the answer and not from the
  // press.
  core::GeneralManager& manager = Coordinator();
  const engine::DateTime now = engine::GetClock().UtcNow();
  manager.tournament.TournamentStarted = true;
  manager.tournament.StartTime = now;
  manager.tournament.EndTime = now + std::chrono::hours(1);
  manager.SaveAllData();
  Init();
}

void TournamentsManager::PlayTournament() {
  core::GeneralManager& manager = Coordinator();
  core::TournamentData& entry = manager.tournament;
  if (entry.GamesPlayed <= kTournamentRuns - 1) {
    // Counted and saved before the run is requested, so a run broken off still uses up one of the
    // three: 0 becomes 1, 1 becomes 2, and 2 becomes 3, which closes the entry.
    entry.GamesPlayed += 1;
    // The third run is the last: the entry counts as finished as soon as it starts.
    if (entry.GamesPlayed >= kTournamentRuns) {
      entry.TournamentFinished = true;
      entry.TournamentCompleted = true;
    }
    manager.SaveAllData();
  }
  // Must be set before the request goes out, because the run controller reads it to tell a
  // tournament run from an ordinary one.
  manager.IsTournament = true;
  core::Publish(core::TournamentRunRequested{});
}

void TournamentsManager::JoinTournament() { core::Publish(core::RegistrationRequested{}); }

void TournamentsManager::ShowResults() {
  Show(MainPanel, false);
  Show(ResultsPanel, true);
  std::optional<ChartsData> charts = LoadCharts();
  auto* list = PopulateTournamentCharts::instance.get();
  // The results panel is already open at this point. Without charts or a list the method stops
  // before ClearChart, so earlier rows stay.
  if (!charts || !list) return;
  list->ClearChart();
  ChartPositionManager* fixed[] = {First.get(), Second.get(), Third.get()};
  // Rank is the position in the vector; nothing is sorted here, so the scores must arrive best
  // first. Indexes 0 to 2 fill the fixed places, and index 3 goes to the list as rank 4.
  for (std::size_t i = 0; i < charts->TournamentScores.size(); ++i) {
    const online::PositionDTO& row = charts->TournamentScores[i];
    if (i < 3)
      ChartsManager::PopulateFixedPosition(fixed[i], row.score, row.username);
    else
      list->PutPosition(static_cast<int>(i + 1), row.score, row.username);
  }
  list->KeepWindow();
}

engine::Routine TournamentsManager::RefreshSecondsTimer() {
  while (true) {
    core::GeneralManager& manager = Coordinator();
    SetText(DaysLeft, TournamentTimerText(manager.tournament.EndTime, engine::GetClock().UtcNow()));
    co_await engine::Seconds(1);
    // Fetched again because the manager may have changed during the second's wait.
    core::GeneralManager& after = Coordinator();
    // This also closes an hour that ran out while the screen was hidden: Init, on that same day,
    // starts the countdown, which shows "0m 0s" and finishes the entry one step later.
    if (engine::GetClock().UtcNow() > after.tournament.EndTime) {
      after.tournament.TournamentFinished = true;
      after.tournament.TournamentCompleted = true;
      after.SaveAllData();
      // Cleared before Init and the end of this routine; left true, it would keep a later
      // tournament from getting its countdown.
      timerRunning_ = false;
      Init();
      co_return;
    }
  }
}

}  // namespace meta
