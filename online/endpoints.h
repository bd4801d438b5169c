// The backend's endpoint paths as the default deployment uses them.
//
// The game keeps the eight endpoint values enciphered in its deployment settings and
// deciphers one at every request; these are their plain default values, which the server
// answers. A full request path is the base URL's path (kBasePath) followed by the pieces below
// with nothing between them:
//
//   progress upload        POST  kBasePath + kProgressUpload                  (setting q)
//   user-name upload       POST  kBasePath + kUsernameUpload                  (setting i)
//   tournament game upload POST  kBasePath + kTournamentGameUpload            (setting w)
//   leaderboards read      GET   kBasePath + kChartsRead                      (setting t)
//   progress read          GET   kBasePath + kProgressReadHead + email + kProgressReadTail (u)
//   reminder texts read    GET   kBasePath + kRemindersReadHead + langId + kRemindersReadTail (z)
//   tournament start check GET   kBasePath + kTournamentCheckHead + username + kTournamentCheckTail (e)
//   user-name check        GET   kBasePath + kUsernameCheckHead + username + "/" + email
//                                + kUsernameCheckTail                      (y)
//
// User names, e-mail addresses and the language number are inserted as escaped path text.
#pragma once

#include <string_view>

namespace online::endpoints {

// Path of the base URL in the default configuration; it ends with "/".
inline constexpr std::string_view kBasePath = "/api/";

// Plain default values of the eight endpoint settings.
inline constexpr std::string_view kProgressUpload = "InsertGeneralDataFunc";            // q
inline constexpr std::string_view kUsernameUpload = "InsertUsernameFunc";               // i
inline constexpr std::string_view kTournamentGameUpload = "InsertTournamentScoreFunc";  // w
inline constexpr std::string_view kChartsRead = "GetChartsWrapperFunc";                 // t
inline constexpr std::string_view kProgressReadTail = "/progress";                      // u
inline constexpr std::string_view kRemindersReadTail = "/reminders";                    // z
inline constexpr std::string_view kTournamentCheckTail = "/allowed";                    // e
inline constexpr std::string_view kUsernameCheckTail = "/claim";                        // y

// Fixed heads of the reads and checks whose paths carry a value.
inline constexpr std::string_view kRemindersReadHead = "GetNotificationsFunc/";
inline constexpr std::string_view kProgressReadHead = "GetGeneralDataFunc/";
inline constexpr std::string_view kTournamentCheckHead = "CanStartTournamentFunc/";
inline constexpr std::string_view kUsernameCheckHead = "CanUseUsernameFunc/";

// Not one of the eight enciphered endpoint values, but a path of our own, in plain text: the
// recording of a tournament run, sent after its game record on the same upload lane.
//   tournament recording   POST  kBasePath + kTournamentReplayHead + GameId
// The body is the recording's compact bytes (application/octet-stream); the account token
// goes in the Authorization header as for the game record.
inline constexpr std::string_view kTournamentReplayHead = "tournament/replays/";

// Also a path of ours: the recording of a run that set a new all-time or weekly best, sent
// after the progress upload on the same upload lane. The boards rank a player only by scores
// whose recording the server has replayed (gameplay/board_runs.h).
//   best-run recording     POST  kBasePath + kBoardRunHead + PlayerId + "/" + week + "/" + run id
// The body is the recording's compact bytes, the run's length in whole seconds goes in the
// kRunSecondsHeader header, and the installation secret (or the linked account's token) as
// for the progress upload.
inline constexpr std::string_view kBoardRunHead = "runs/";
inline constexpr std::string_view kRunSecondsHeader = "X-Tumblefern-Run-Seconds";

// Not one of the game's endpoints: the server's own cheap answer, used as the connectivity
// probe's default address (HEAD or GET, 200 with an empty body) and as the no-op baseline
// of the server's load benchmark.
inline constexpr std::string_view kHealth = "health";

// The header that carries an installation's secret on a progress upload, and the header
// that carries a signed-in account's token ("Bearer <token>").
inline constexpr std::string_view kInstallationSecretHeader = "X-Tumblefern-Installation";
inline constexpr std::string_view kAuthorizationHeader = "Authorization";

}  // namespace online::endpoints
