// The leaderboards: the phone's copy of the three charts, the refresh routine that keeps it
// fresh, and the charts screen that draws it.
//
// The backend sends the all-time, weekly and tournament boards in one answer; the game keeps
// them in the ChartsData record ("mychar") so every screen draws from the phone's copy, never
// from the network. The copy is fetched again when it is older than 30 minutes or when the
// cache's RefreshChart flag asks for it (a new weekly best, the day change, a registration).
//
// The home screen redraws the charts every 2 seconds (its refresh pass ends in a redraw), so
// drawing is kept cheap: list rows are made once from the template and reused, and a redraw
// with the same rows changes nothing on screen.
//
// Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/record_codec.h"
#include "core/services.h"
#include "engine/object.h"
#include "engine/ref.h"
#include "engine/routine.h"
#include "engine/scene.h"
#include "online/wire_records.h"

namespace engine {
class Widget;
}

namespace meta {

// The cached leaderboards. Ranks are places in the lists, from 1; the game never sorts.
struct ChartsData {
  engine::DateTime CreatedOn{};                       // when this copy was fetched (UTC)
  std::vector<online::PositionDTO> ScoreBest;         // all-time board
  std::vector<online::PositionDTO> ScoreWeek;         // this week's board
  std::vector<online::PositionDTO> TournamentScores;  // this month's tournament board

  // Three empty lists, CreatedOn the current local time read as a date-time (the refresh
  // routine overwrites it with UTC before saving).
  static ChartsData New();

  bool operator==(const ChartsData&) const = default;
};

// A board as the player sees it: the server ranks only bests proven by their run's replay, so
// the player's own best, until proven, is put in the player's own row at its place (after the
// rows with as much), replacing a lower row of theirs. Only this phone shows it; the copy
// stays as the server sent it. Rows with no name, or no best, leave the board as it is.
std::vector<online::PositionDTO> WithOwnBest(std::vector<online::PositionDTO> rows, const std::string& username,
                                             int best, int week);

// How old a cached copy may grow before the refresh routine fetches a new one.
inline constexpr std::chrono::minutes kChartsMaxAge{30};

// True when there is no copy, or when copy.CreatedOn + 30 minutes is earlier than `utcNow`.
bool IsStale(const std::optional<ChartsData>& copy, engine::DateTime utcNow);

// The cached copy from "mychar"; none when there is none. A damaged copy is logged and counts
// as none (it holds nothing of the player's and the next fetch replaces it).
std::optional<ChartsData> LoadCharts();
// Saves the copy as "mychar". Throws core::RecordFileError.
void SaveCharts(const ChartsData& charts);

// Where the refresh routine gets the boards. By default DataManager::instance's
// GetChartsWrapperAsync (a failed task when there is no DataManager); tests put their own.
using ChartsSource = std::function<engine::Task<online::ChartsWrapperDTO>()>;
void SetChartsSource(ChartsSource source);  // empty puts the default back
engine::Task<online::ChartsWrapperDTO> FetchCharts();

// The refresh routine the coordinator runs (GeneralManager::RefreshChart): fetches when the
// copy is stale, forced or flagged (the flag is cleared before the request), saves the new
// copy and all records, redraws the charts screen if there is one, waits a frame. A failed
// fetch fails the routine and keeps the old copy; the flag stays cleared.
engine::Routine RefreshChart(bool forceRefresh);

// The coordinator's leaderboard slot, filled with RefreshChart above.
class ChartsRefresh : public core::LeaderboardService {
 public:
  engine::Routine RefreshChart(bool forceRefresh) override;
};
// Puts ChartsRefresh into the coordinator's service slot (app start-up, tests).
void InstallChartsService();

// One row of a board: rank, score and "@" + user name. `OwnMark` (scene data, optional) is
// shown while the row is the player's own.
class ChartPositionManager : public engine::Behaviour {
 public:
  engine::Ref<engine::Widget> PositionText;
  engine::Ref<engine::Widget> ScoreText;
  engine::Ref<engine::Widget> UsernameText;
  engine::Ref<engine::Object> OwnMark;

  void Init(int position, int score, const std::string& username);
};

// Fills a fixed row: score and "@" + user name; the rank label stays as designed.
void FillFixedRow(ChartPositionManager* row, int score, const std::string& username);

// A list of rows under one object. Children tagged "DontDestroyChart" (headers, backgrounds)
// stay when the list is cleared. Rows stack downwards from the first row's place, one
// spacing apart, in the order they were put; with a window of `visibleRows` (0: all) only
// that many show at a time, from the scroll position on.
class ChartList {
 public:
  inline static const std::string kKeepTag = "DontDestroyChart";

  struct Layout {
    engine::Vec2 firstRowOffset{0, 0};  // where the first row sits inside the list (pixels)
    float rowSpacing = 56;              // from one row to the next (pixels)
    int visibleRows = 0;                // rows in the window; 0 shows every row
  };

  // Takes every row off the list (rows are hidden and kept for the next Put).
  void Clear(engine::Object& list);
  // Adds a row at the end of the list from `rowTemplate` and fills it.
  void Put(engine::Object& list, const engine::Template& rowTemplate, const Layout& layout, int position, int score,
           const std::string& username);
  // Moves the window by `rows` (negative: up), kept within the list.
  void Scroll(const Layout& layout, int rows);
  // Rows on the list (put since the last Clear), and the first one in the window.
  int Shown() const { return shown_; }
  int FirstVisible() const { return first_; }

 private:
  void Place(const Layout& layout, int index);
  std::vector<engine::Ref<engine::Object>> rows_;  // made from the template, in list order
  int shown_ = 0;
  int first_ = 0;
};

// A board's list of further ranks as a scene behaviour: the row template, where rows go and how
// many show at once (scene data), and the operations the scene's scroll controls call.
class BoardList : public engine::Behaviour {
 public:
  engine::Template positionTemplate;
  engine::Vec2 FirstRowOffset{0, 0};
  float RowSpacing = 56;
  int VisibleRows = 0;  // 0: every row at once

  void ClearChart();
  void PutPosition(int position, int score, const std::string& username);
  // After a redraw: the scroll position stays, within the rows the list now has.
  void KeepWindow();
  // The scroll controls: a window's worth of rows up or down.
  void ScrollUp();
  void ScrollDown();
  int RowsShown() const { return list_.Shown(); }
  int FirstVisible() const { return list_.FirstVisible(); }

  // Registers the fields and operations above for a list type T.
  template <class T>
  static void Describe(engine::TypeBuilder<T>& t) {
    t.Field("positionTemplate", static_cast<engine::Template T::*>(&T::positionTemplate))
        .Field("FirstRowOffset", static_cast<engine::Vec2 T::*>(&T::FirstRowOffset))
        .Field("RowSpacing", static_cast<float T::*>(&T::RowSpacing))
        .Field("VisibleRows", static_cast<int T::*>(&T::VisibleRows))
        .Operation("ClearChart", static_cast<void (T::*)()>(&T::ClearChart))
        .Operation("ScrollUp", static_cast<void (T::*)()>(&T::ScrollUp))
        .Operation("ScrollDown", static_cast<void (T::*)()>(&T::ScrollDown));
  }

 private:
  ChartList::Layout Layout() const { return {FirstRowOffset, RowSpacing, VisibleRows}; }
  ChartList list_;
};

// The weekly board's ranks 4 and below on the charts screen.
class PopulateCharts : public BoardList {
 public:
  inline static engine::Ref<PopulateCharts> instance;
  void Awake() override;
};

// The charts screen of the home scene: the register invitation, the week text, the top three
// of the all-time board, the top three of the weekly board and its list of further ranks.
class ChartsManager : public engine::Behaviour {
 public:
  inline static engine::Ref<ChartsManager> instance;

  engine::Ref<engine::Object> RegisterTo;
  engine::Ref<ChartPositionManager> First, Second, Third;
  engine::Ref<ChartPositionManager> FirstWeek, SecondWeek, ThirdWeek;
  engine::Ref<engine::Widget> WeekNo;

  // (Re)draws the screen from the cached copy; with no copy, tries again in a second.
  void Init();
  // Fills a fixed row (also used by the tournament results).
  static void PopulateFixedPosition(ChartPositionManager* position, int score, const std::string& username);
  // Waits a second, then Init again.
  engine::Routine WaitForRefresh();

  void Awake() override;
  void OnDisable() override;

 private:
  bool retrying_ = false;  // a WaitForRefresh is pending: later calls wait for that one
};

}  // namespace meta

namespace core {

template <>
struct RecordTraits<online::PositionDTO> {
  static constexpr std::string_view Name = "PositionDTO";
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("username", r.username);
    f("score", r.score);
    f("week", r.week);
  }
};

template <>
struct RecordTraits<meta::ChartsData> {
  static constexpr std::string_view Name = "ChartsData";
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("CreatedOn", r.CreatedOn);
    f("ScoreBest", r.ScoreBest);
    f("ScoreWeek", r.ScoreWeek);
    f("TournamentScores", r.TournamentScores);
  }
};

}  // namespace core
