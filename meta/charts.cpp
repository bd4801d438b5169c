/*
 * Draws the leaderboards from a saved copy and keeps that copy fresh. RefreshChart loads the
 * record, fetches and saves a new one when needed, then calls Init on the charts screen if there
 * is one. Init loads the record again, so the saved file is the only path from the answer to the
 * screen. It works the player's own best into its loaded boards, fills the fixed rows, and hands
 * the weekly ranks from 4 on to the list. The list must be cleared before rows are put and its
 * window settled afterwards, because rows are appended and pooled between redraws.
 */
#include "meta/charts.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "core/calendar.h"
#include "core/coordinator.h"
#include "core/presentation.h"
#include "core/save_store.h"
#include "engine/engine.h"
#include "engine/widgets.h"
#include "online/backend_client.h"

namespace meta {
namespace {

const bool registeredRow = engine::RegisterBehaviour<ChartPositionManager>("ChartPositionManager", [](auto& t) {
  t.Field("PositionText", &ChartPositionManager::PositionText)
      .Field("ScoreText", &ChartPositionManager::ScoreText)
      .Field("UsernameText", &ChartPositionManager::UsernameText)
      .Field("OwnMark", &ChartPositionManager::OwnMark);
});

// Describe casts the inherited members to members of the concrete list type, so each list type
// needs its own registration like this one.
const bool registeredList =
    engine::RegisterBehaviour<PopulateCharts>("PopulateCharts", [](auto& t) { BoardList::Describe(t); });

const bool registeredScreen = engine::RegisterBehaviour<ChartsManager>("ChartsManager", [](auto& t) {
  t.Field("RegisterTo", &ChartsManager::RegisterTo)
      .Field("First", &ChartsManager::First)
      .Field("Second", &ChartsManager::Second)
      .Field("Third", &ChartsManager::Third)
      .Field("FirstWeek", &ChartsManager::FirstWeek)
      .Field("SecondWeek", &ChartsManager::SecondWeek)
      .Field("ThirdWeek", &ChartsManager::ThirdWeek)
      .Field("WeekNo", &ChartsManager::WeekNo)
      .Operation("Init", &ChartsManager::Init);
});

// The function-local static is built on first use, so a source can be installed at any point of
// start-up. An empty function means the default backend.
ChartsSource& InstalledSource() {
  static ChartsSource source;
  return source;
}

// Writes only a text that differs, so the frequent redraws leave unchanged widgets untouched. An
// unset reference is skipped.
void SetText(const engine::Ref<engine::Widget>& widget, const std::string& text) {
  if (widget && widget->text != text) widget->text = text;
}

void Show(engine::Object* o, bool shown) {
  if (o && o->activeSelf() != shown) o->SetActive(shown);
}

// The fixed rows of one board: shown and filled while the board has a row for them.
void FillTopThree(const std::vector<online::PositionDTO>& rows, std::initializer_list<ChartPositionManager*> fixed) {
  std::size_t i = 0;
  for (ChartPositionManager* row : fixed) {
    if (row) {
      bool has = rows.size() > i;
      Show(&row->object(), has);
      if (has) ChartsManager::PopulateFixedPosition(row, rows[i].score, rows[i].username);
    }
    // Counts for an unset row too, so a missing second reference still leaves the third row
    // showing rows[2].
    ++i;
  }
}

}  // namespace

std::vector<online::PositionDTO> WithOwnBest(std::vector<online::PositionDTO> rows, const std::string& username,
                                             int best, int week) {
  // A best of 0 means there is nothing to add; Init passes 0 for a weekly best from another week.
  if (username.empty() || best <= 0) return rows;
  auto own =
      std::find_if(rows.begin(), rows.end(), [&](const online::PositionDTO& p) { return p.username == username; });
  if (own != rows.end()) {
    if (own->score >= best) return rows;
    // The old row must go before the search below: erasing invalidates iterators, and the player
    // would otherwise appear twice.
    rows.erase(own);
  }
  // Relies on rows running from high to low. With scores 90, 70, 70, 50 and a best of 70, the
  // first lower row is the 50, so the player lands fourth, behind the equal scores. When no row is
  // lower, the new row goes at the end.
  auto at = std::find_if(rows.begin(), rows.end(), [&](const online::PositionDTO& p) { return p.score < best; });
  rows.insert(at, online::PositionDTO{username, best, week});
  return rows;
}

// --- the record ------------------------------------------------------------------------------

ChartsData ChartsData::New() {
  ChartsData charts;
  charts.CreatedOn = engine::DateTime(engine::GetClock().LocalNow().time_since_epoch());
  return charts;
}

bool IsStale(const std::optional<ChartsData>& copy, engine::DateTime utcNow) {
  // The empty case is tested first, which keeps the dereference valid. A copy made at 12:00 still
  // counts as fresh at exactly 12:30 and is stale from then on.
  return !copy || copy->CreatedOn + kChartsMaxAge < utcNow;
}

std::optional<ChartsData> LoadCharts() {
  try {
    return core::SaveSystem::Load<ChartsData>(core::CollectionNames::Chart);
  } catch (const core::RecordFileError& e) {
    // A failure to write the log is swallowed, so a damaged copy still ends as "no copy" and not
    // as an exception in the caller.
    try {
      core::SaveSystem::Log(std::string("charts copy ignored: ") + e.what());
    } catch (...) {
    }
    return std::nullopt;
  }
}

void SaveCharts(const ChartsData& charts) { core::SaveSystem::Save(charts, core::CollectionNames::Chart); }

// --- the refresh routine ---------------------------------------------------------------------

void SetChartsSource(ChartsSource source) { InstalledSource() = std::move(source); }

engine::Task<online::ChartsWrapperDTO> FetchCharts() {
  if (InstalledSource()) return InstalledSource()();
  if (auto* backend = online::DataManager::instance.get()) return backend->GetChartsWrapperAsync();
  // The error travels inside the task, so the caller meets it at its co_await, like a failed
  // request.
  return engine::FailedTask<online::ChartsWrapperDTO>(
      std::make_exception_ptr(std::runtime_error("the charts cannot be fetched: there is no backend client")));
}

engine::Routine RefreshChart(bool forceRefresh) {
  auto* manager = core::GeneralManager::instance.get();
  if (!manager) throw std::logic_error("RefreshChart: there is no GeneralManager");
  std::optional<ChartsData> copy = LoadCharts();
  if (IsStale(copy, engine::GetClock().UtcNow()) || forceRefresh || manager->cache.RefreshChart) {
    // Cleared before the wait, not after it, so a request raised while the answer is on its way is
    // not wiped out here.
    manager->cache.RefreshChart = false;
    engine::Task<online::ChartsWrapperDTO> fetch = FetchCharts();
    online::ChartsWrapperDTO answer = co_await fetch;
    ChartsData fresh;
    fresh.ScoreBest = std::move(answer.highscoreChart);
    fresh.ScoreWeek = std::move(answer.weeklyChart);
    fresh.TournamentScores = std::move(answer.tournamentChart);
    // The age counts from the arrival of the answer, in UTC because IsStale compares it with
    // UtcNow.
    fresh.CreatedOn = engine::GetClock().UtcNow();
    SaveCharts(fresh);
    // The coordinator may be gone by the time the answer is there (a retried startup).
    if (auto* still = core::GeneralManager::instance.get()) still->SaveAllData();
  }
  // Runs even when nothing was fetched, and looks the screen up only now, since it may have come
  // or gone during the wait.
  if (auto* screen = ChartsManager::instance.get()) screen->Init();
  co_await engine::NextFrame();
}

engine::Routine ChartsRefresh::RefreshChart(bool forceRefresh) { return meta::RefreshChart(forceRefresh); }

void InstallChartsService() { core::Services::SetLeaderboards(std::make_shared<ChartsRefresh>()); }

// --- rows --------------------------------------------------------------------------------------

// The player's own row, by the user name on the progress record.
static bool IsOwnRow(const std::string& username) {
  // The empty-name test keeps a player without a user name from being marked on a row that has
  // none.
  auto* manager = core::GeneralManager::instance.get();
  return manager && !username.empty() && manager->data.Username == username;
}

void ChartPositionManager::Init(int position, int score, const std::string& username) {
  SetText(PositionText, std::to_string(position));
  FillFixedRow(this, score, username);
}

void FillFixedRow(ChartPositionManager* row, int score, const std::string& username) {
  if (!row) return;
  SetText(row->ScoreText, std::to_string(score));
  SetText(row->UsernameText, "@" + username);
  Show(row->OwnMark.get(), IsOwnRow(username));
}

void ChartList::Clear(engine::Object& list) {
  for (auto& child : list.children())
    if (child->tag != kKeepTag && !child->IsDestroyed()) {
      bool pooled = false;
      // Compares identity, not tags or names: only objects this list made itself are kept for
      // reuse.
      for (auto& row : rows_) pooled = pooled || row.get() == child.get();
      // Rows of ours are hidden for reuse; anything else put under the list goes.
      if (pooled)
        Show(child.get(), false);
      else
        child->Destroy();
    }
  // first_ is left alone on purpose of the redraw: the scroll position outlives the clear, and
  // Scroll later brings it back into range.
  shown_ = 0;
}

// Positions one pooled row and decides whether it shows. With first_ 5, a window of 5 and spacing
// 56, index 7 gets slot 2, 112 below the first row's place; index 4 gets slot -1 and is hidden.
// Without a window the index itself sets the place and first_ has no effect.
void ChartList::Place(const Layout& layout, int index) {
  engine::Object* row = rows_[index].get();
  int slot = index - first_;
  bool inWindow = layout.visibleRows <= 0 || (slot >= 0 && slot < layout.visibleRows);
  if (engine::Widget* w = row->widget()) {
    w->rect.x = layout.firstRowOffset.x;
    w->rect.y = layout.firstRowOffset.y + layout.rowSpacing * static_cast<float>(layout.visibleRows > 0 ? slot : index);
  }
  Show(row, index < shown_ && inWindow);
}

void ChartList::Put(engine::Object& list, const engine::Template& rowTemplate, const Layout& layout, int position,
                    int score, const std::string& username) {
  // Forget rows that somebody else destroyed.
  std::erase_if(rows_, [](const engine::Ref<engine::Object>& r) { return !r || r->IsDestroyed(); });
  // The pool grows only when all its rows are in use, so a redraw with as many rows as before
  // instantiates nothing.
  if (static_cast<std::size_t>(shown_) >= rows_.size()) {
    if (!rowTemplate) throw std::logic_error("the list on '" + list.Path() + "' has no positionTemplate");
    engine::Object& made = list.world()->Instantiate(rowTemplate, list.Position(), &list);
    rows_.push_back(made.ref());
  }
  engine::Object* row = rows_[shown_].get();
  // Must come before Place, which hides any index not below shown_: the first row is index 0 with
  // shown_ already 1.
  ++shown_;
  if (auto* fill = row->GetBehaviour<ChartPositionManager>()) fill->Init(position, score, username);
  Place(layout, shown_ - 1);
}

void ChartList::Scroll(const Layout& layout, int rows) {
  if (layout.visibleRows <= 0) return;
  // The highest first row that still fills the window. With 12 rows and a window of 5 it is 7, so
  // scrolling down 5 from 5 stops at 7; a list shorter than the window gives 0.
  int last = std::max(0, shown_ - layout.visibleRows);
  first_ = std::clamp(first_ + rows, 0, last);
  for (int i = 0; i < shown_; ++i) Place(layout, i);
}

void BoardList::ClearChart() { list_.Clear(object()); }

void BoardList::PutPosition(int position, int score, const std::string& username) {
  list_.Put(object(), positionTemplate, Layout(), position, score, username);
}

// A move of 0 still clamps: if the list shrank from 12 rows to 8 with a window of 5, a first row
// of 7 becomes 3.
void BoardList::KeepWindow() { list_.Scroll(Layout(), 0); }
void BoardList::ScrollUp() { list_.Scroll(Layout(), -std::max(1, VisibleRows)); }
void BoardList::ScrollDown() { list_.Scroll(Layout(), std::max(1, VisibleRows)); }

void PopulateCharts::Awake() { engine::RegisterSingleton(this); }

// --- the charts screen ----------------------------------------------------------------------

void ChartsManager::Awake() { engine::RegisterSingleton(this); }

// Hiding the screen stops its routines, the pending retry with them.
void ChartsManager::OnDisable() { retrying_ = false; }

void ChartsManager::PopulateFixedPosition(ChartPositionManager* position, int score, const std::string& username) {
  FillFixedRow(position, score, username);
}

void ChartsManager::Init() {
  auto* manager = core::GeneralManager::instance.get();
  // The invitation also shows while there is no coordinator to tell whether the player is signed
  // in.
  Show(RegisterTo.get(), !(manager && manager->IsSigned));
  SetText(WeekNo, core::Text(core::TextKey::WeekNo));

  std::optional<ChartsData> charts = LoadCharts();
  if (!charts) {
    // Only one retry waits at a time; a hidden screen waits for its next Init instead.
    if (!retrying_ && object().ActiveInHierarchy()) {
      retrying_ = true;
      StartRoutine(WaitForRefresh());
    }
    return;
  }
  auto* list = PopulateCharts::instance.get();
  if (!list) return;
  list->ClearChart();
  if (manager) {
    const core::GeneralData& me = manager->data;
    const int week = core::GetCurrentWeek();
    charts->ScoreBest = WithOwnBest(std::move(charts->ScoreBest), me.Username, me.Highscore, week);
    // A weekly best stored under another week number counts as 0, which leaves the board as the
    // server sent it. The changes stay in this local copy and are never saved.
    charts->ScoreWeek =
        WithOwnBest(std::move(charts->ScoreWeek), me.Username, me.WeekNo == week ? me.WeeklyHighscore : 0, week);
  }
  FillTopThree(charts->ScoreBest, {First.get(), Second.get(), Third.get()});
  FillTopThree(charts->ScoreWeek, {FirstWeek.get(), SecondWeek.get(), ThirdWeek.get()});
  // Index 3 is rank 4, the first one after the fixed rows. Five rows put ranks 4 and 5; three or
  // fewer put none.
  for (std::size_t i = 3; i < charts->ScoreWeek.size(); ++i)
    list->PutPosition(static_cast<int>(i + 1), charts->ScoreWeek[i].score, charts->ScoreWeek[i].username);
  // Has to follow the last put, because the clamp depends on the final number of rows.
  list->KeepWindow();
}

engine::Routine ChartsManager::WaitForRefresh() {
  co_await engine::Seconds(1);
  // Cleared before Init, which would otherwise take this finished wait for a pending one and start
  // no further retry while the copy is still absent.
  retrying_ = false;
  Init();
}

}  // namespace meta
