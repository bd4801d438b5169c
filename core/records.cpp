/*
 * Builds the starting state of the player's records and holds the few rules that change them in
 * place: counting a run towards a challenge, sealing the counters and clearing a tournament entry.
 * Constructors take the time from the engine clock and the calendar helpers, so a new record
 * depends on when it is made. Saving is not done here; it goes through one process-wide hook,
 * which must be installed before a reset that relies on it.
 */
#include "core/records.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>

#include "core/calendar.h"
#include "core/tamper_guard.h"

namespace core {

// The three date members of a new TournamentData start from this value.
const engine::DateTime kEarliestDateTime = engine::MakeUtc(1, 1, 1);

namespace {
// The built-in reminder, shown until the backend has sent its own list.
constexpr int kDefaultReminderMinutes = 5;
constexpr const char* kDefaultReminderTitle = "Time to play\U0001F60E";
constexpr const char* kDefaultReminderBody = "You deserve to play for a few minutes, go ahead and do it\U0001F607";
// A new cache pretends the last upload was this long ago, so the first sync uploads at once.
constexpr std::chrono::hours kNewCacheLastSyncAge{48};

// Returns a reference, so the same function serves to set and to read the hook. The local static
// is built on first use, which makes it ready however early it is called.
std::function<void()>& SaveHook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

// The switch has no default, so a compiler can warn when a new language lacks a case. The views
// point at string literals and stay valid for the whole run.
std::string_view LanguageDisplayName(Language language) {
  switch (language) {
    case Language::English: return "English";
    case Language::Español: return "Español";
    case Language::Français: return "Français";
    case Language::Italiano: return "Italiano";
    case Language::Deutsch: return "Deutsch";
    case Language::Россия: return "Россия";
    case Language::Português: return "Português";
    case Language::中文: return "中文";
    case Language::Arabic: return "Arabic";
  }
  return "English";
}

// Fills 16 bytes from four random draws, low byte first, then overwrites the six bits that the
// UUID format fixes.
std::string NewPlayerId() {
  std::random_device rd;
  unsigned char b[16];
  for (int i = 0; i < 16; i += 4) {
    std::uint32_t r = rd();
    for (int j = 0; j < 4; ++j) b[i + j] = static_cast<unsigned char>(r >> (8 * j));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  // 32 hex digits, 4 hyphens and the terminating null.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

// The clock is read once for the dates, so all four creation and update fields agree on a new
// record.
GeneralData::GeneralData() : PlayerId(NewPlayerId()), WeekNo(GetCurrentWeek()) {
  engine::DateTime now = engine::GetClock().UtcNow();
  CreatedOnDate = UpdatedOnDate = now;
  CreatedOn = UpdatedOn = engine::FormatDateTime(now);
}

// Migrated, Guard and Unknown are not in the server's copy and keep their defaults, so the result
// carries no seal yet.
GeneralData::GeneralData(const GeneralDataDTO& dto)
    : PlayerId(dto.playerId),
      Username(dto.username),
      Registered(dto.registered),
      Highscore(dto.highscore),
      WeeklyHighscore(dto.weeklyHighscore),
      WeekNo(dto.weekNo),
      Hearts(dto.hearts),
      Leafs(dto.leafs),
      GamesPlayed(dto.gamesPlayed),
      StarLevel(dto.starLevel),
      ShieldLevel(dto.shieldLevel),
      MultiplierLevel(dto.multiplierLevel),
      MagnetLevel(dto.magnetLevel),
      SoundActive(dto.soundActive),
      CreatedOn(engine::FormatDateTime(dto.createdOn)),
      UpdatedOn(engine::FormatDateTime(dto.updatedOn)),
      CreatedOnDate(dto.createdOn),
      UpdatedOnDate(dto.updatedOn) {}

// x and progressTarget are neighbouring ints, so swapping them compiles but changes the challenge.
ChallengeWrapper::ChallengeWrapper(ChallengeType type, int x, int progressTarget, int prize)
    : Type(type), X(x), ProgressTarget(progressTarget), Prize(prize) {}

// Kinds that test X add at most 1 per run, however far the run exceeds it; the collecting kinds
// add the run's whole count and ignore X.
void ChallengeWrapper::UpdateChallenge(int score, int hearts, int leafs, bool revived, int puUsed) {
  if (Completed) return;
  long long add = 0;
  switch (Type) {
    case ChallengeType::ScoreXPoints: add = score >= X ? 1 : 0; break;
    case ChallengeType::CollectXHearts: add = hearts; break;
    case ChallengeType::CollectXLeafes: add = leafs; break;
    case ChallengeType::PlayXGames: add = 1; break;
    case ChallengeType::ReviveXTimes: add = revived ? 1 : 0; break;
    case ChallengeType::UseAPowerUp: add = puUsed; break;
    case ChallengeType::UseXPowerUpsInAGame: add = puUsed >= X ? 1 : 0; break;
    case ChallengeType::CollectXHeartsInAGame: add = hearts >= X ? 1 : 0; break;
    case ChallengeType::CollectXLeafesInAGame: add = leafs >= X ? 1 : 0; break;
  }
  // Saturating, so that a long streak of runs never wraps the stored progress.
  long long sum = static_cast<long long>(CurrentProgress) + add;
  // At 2147483647 a further 5 leaves the value unchanged.
  CurrentProgress =
      static_cast<int>(std::clamp<long long>(sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  // With a target of 200, progress 195 plus 12 hearts stores 207 and completes the challenge.
  if (CurrentProgress >= ProgressTarget) Completed = true;
}

ChallengeWrapper DefaultChallenge1() { return {ChallengeType::ScoreXPoints, 100, 3, 50}; }
// This kind counts power-ups towards the target of 10; its X is not read by UpdateChallenge.
ChallengeWrapper DefaultChallenge2() { return {ChallengeType::UseAPowerUp, 10, 10, 25}; }
ChallengeWrapper DefaultChallenge3() { return {ChallengeType::CollectXHearts, 200, 200, 20}; }

NotificationsDto::NotificationsDto()
    : notifications{NotificationDTO{kDefaultReminderMinutes, kDefaultReminderTitle, kDefaultReminderBody, false, ""}} {}

// CurrentDay copies DayOfYear, which works because DayOfYear is declared earlier in the struct;
// members are initialised in declaration order.
CacheData::CacheData()
    : DayOfYear(GetDayOfYear()),
      Challenge1(DefaultChallenge1()),
      Challenge2(DefaultChallenge2()),
      Challenge3(DefaultChallenge3()),
      CurrentDay(DayOfYear),
      LastDataSync(engine::GetClock().UtcNow() - kNewCacheLastSyncAge),
      Notifications(NotificationsDto()) {}

// gamesPlayed only decides the tutorial flag and is not part of the seal. The seal keeps the
// values passed here until the next call.
void CacheData::SetCache(int highscore, int weeklyscore, int hearts, int leafes, int gamesPlayed,
                         const std::string& playerId) {
  Guard = SealCounters(highscore, weeklyscore, hearts, leafes, playerId);
  IsTutorial = gamesPlayed == 0;
}

void TournamentData::ResetTournamentValues(const std::function<void()>& save) {
  // An entry starting exactly now is left alone. After a reset TournamentStarted is false, so a
  // second call returns here without saving.
  if (!TournamentStarted || StartTime >= engine::GetClock().UtcNow()) return;
  TournamentStarted = false;
  TournamentFinished = false;
  TournamentCompleted = false;
  GamesPlayed = 0;
  Highscore = 0;
  TournamentTimeLeft = kEntryLengthSeconds;
  // Runs last so that the saved record is the cleared one. The three date members keep their old
  // values.
  save();
}

void TournamentData::ResetTournamentValues() {
  // The hook is looked up only when the lambda runs, so a call that resets nothing needs no hook.
  ResetTournamentValues([] { SaveAllDataThroughHook(); });
}

void SetSaveAllDataHook(std::function<void()> save) { SaveHook() = std::move(save); }

void SaveAllDataThroughHook() {
  // Testing first gives a message that names the cause instead of a bare std::bad_function_call.
  if (!SaveHook()) throw std::logic_error("records cannot be saved: no coordinator has installed its save hook");
  SaveHook()();
}

}  // namespace core
