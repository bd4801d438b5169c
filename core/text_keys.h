// The names of the game's texts, and the filling of their placeholders.
//
// Every folder names a text by its key; the table of the texts in the nine interface
// languages lives on the top floor (frontend/texts.h), which hands them down through the
// presentation (core/presentation.h): core::Text(TextKey::Free).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Every key, in table order. Kinds: plain unless marked.
//   partial  On, Off (own words for Россия to Arabic only)
//   format   "{0}" filled by the reader: challenge texts, ShareMessage
//   computed TournamentTitle, CurrentMonth, JuneDaysLeft, PostTournament, WeekNo, DaysLeft
// ShareMessage and ShareTournamentMessage end in the hashtag and the game's short link in
// every language.
#define TUMBLEFERN_TEXT_KEYS(KEY) \
  KEY(About)                      \
  KEY(TournamentTitle)            \
  KEY(CurrentMonth)               \
  KEY(JuneDaysLeft)               \
  KEY(Today)                      \
  KEY(GamesPlayed)                \
  KEY(Results)                    \
  KEY(RegisterToAccess)           \
  KEY(JoinNow)                    \
  KEY(PreTournament)              \
  KEY(PreJuneTournament)          \
  KEY(PRACTICE)                   \
  KEY(PostTournament)             \
  KEY(Logout)                     \
  KEY(Best)                       \
  KEY(Tournaments)                \
  KEY(Login)                      \
  KEY(ErrorOccurred)              \
  KEY(ResetPassword)              \
  KEY(ChooseYourUsername)         \
  KEY(ForgotPassword)             \
  KEY(Free)                       \
  KEY(Go)                         \
  KEY(ChangeLanguage)             \
  KEY(ContactUs)                  \
  KEY(ContinueWith)               \
  KEY(EnterEmail)                 \
  KEY(EnterPassword)              \
  KEY(InvalidEmail)               \
  KEY(InvalidPassword)            \
  KEY(Language)                   \
  KEY(On)                         \
  KEY(Off)                        \
  KEY(PasswordDontMatch)          \
  KEY(Profile)                    \
  KEY(Register)                   \
  KEY(Popular)                    \
  KEY(Sound)                      \
  KEY(Score)                      \
  KEY(ShareYourScore)             \
  KEY(Settings)                   \
  KEY(TapToPlay)                  \
  KEY(TutorialStep1)              \
  KEY(TutorialStep2)              \
  KEY(TutorialStep3)              \
  KEY(UsernameTaken)              \
  KEY(WeekNo)                     \
  KEY(Welcome)                    \
  KEY(WrongCredential)            \
  KEY(Confirm)                    \
  KEY(UsernameMinMax)             \
  KEY(UsernameRequirements)       \
  KEY(RegisterToChart)            \
  KEY(Completed)                  \
  KEY(Level)                      \
  KEY(Hello)                      \
  KEY(ShareMessage)               \
  KEY(ShareTournamentMessage)     \
  KEY(DontHaveAnAccount)          \
  KEY(AlreadyHaveAnAccount)       \
  KEY(Leafs)                      \
  KEY(Upgrades)                   \
  KEY(Hearts)                     \
  KEY(SaveMe)                     \
  KEY(NotAvailable)               \
  KEY(DaysLeft)                   \
  KEY(DayLeft)                    \
  KEY(VisitOurPage)               \
  KEY(TutorialStep4)              \
  KEY(ScoreXPoints)               \
  KEY(UseAPowerUp)                \
  KEY(CollectXHearts)             \
  KEY(CollectXLeafs)              \
  KEY(PlayXGames)                 \
  KEY(ReviveXtimes)               \
  KEY(UseXPowerUpsInAGame)        \
  KEY(CollectXHeartsInAGame)      \
  KEY(CollectXLeafesInAGame)      \
  KEY(DailyChallenges)            \
  KEY(RunNotCounted)              \
  KEY(RunNotCountedFell)          \
  KEY(RunNotCountedCheck)         \
  KEY(Retry)                      \
  KEY(SavePicture)                \
  KEY(PictureSavedTo)             \
  KEY(CopyMessage)                \
  KEY(Cancel)                     \
  KEY(AboutGame)                  \
  KEY(BuiltWith)                  \
  KEY(ContactMessage)             \
  KEY(StartAfresh)                \
  KEY(ProgressNotSaved)           \
  KEY(AlreadyRunning)             \
  KEY(WatchBestRun)               \
  KEY(ReplayOfBestRun)            \
  KEY(Skip)                       \
  KEY(ReplayOver)                 \
  KEY(ResetMailSent)              \
  KEY(LeavesMissing)              \
  KEY(EmailField)                 \
  KEY(PasswordField)              \
  KEY(ConfirmPasswordField)       \
  KEY(UsernameField)              \
  KEY(NewBest)                    \
  KEY(HeartsMissing)              \
  KEY(Bought)                     \
  KEY(LogoutQuestion)             \
  KEY(LogoutKeepsProgress)        \
  KEY(LogoutKeepsProgressOffline) \
  KEY(ChartsSignInToAppear)       \
  KEY(RegisterForTournament)      \
  KEY(RegisterForCharts)

#define TUMBLEFERN_TEXT_ENUM(name) name,
enum class TextKey { TUMBLEFERN_TEXT_KEYS(TUMBLEFERN_TEXT_ENUM) };
#undef TUMBLEFERN_TEXT_ENUM

#define TUMBLEFERN_TEXT_COUNT(name) +1
inline constexpr std::size_t kTextKeyCount = 0 TUMBLEFERN_TEXT_KEYS(TUMBLEFERN_TEXT_COUNT);
#undef TUMBLEFERN_TEXT_COUNT

// Fills "{0}", "{1}", ... with the values in order. A placeholder without a value, and any
// other brace, stays as written; values are inserted as they are, never scanned again.
std::string FormatList(std::string_view pattern, const std::vector<std::string>& values);

inline std::string FormatValue(const std::string& v) { return v; }
inline std::string FormatValue(std::string_view v) { return std::string(v); }
inline std::string FormatValue(const char* v) { return v; }
inline std::string FormatValue(int v) { return std::to_string(v); }
inline std::string FormatValue(long v) { return std::to_string(v); }
inline std::string FormatValue(long long v) { return std::to_string(v); }

// Format("Score {0} points", 100) == "Score 100 points". Numbers as plain decimal digits.
template <class... Values>
std::string Format(std::string_view pattern, const Values&... values) {
  return FormatList(pattern, std::vector<std::string>{FormatValue(values)...});
}

}  // namespace core
