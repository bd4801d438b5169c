// tumblefern-server: the game's backend. Serves the endpoints over HTTPS, or runs one
// operator command against the same store. See Usage() below.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/device.h"
#include "server/accounts.h"
#include "server/api_accounts.h"
#include "server/app.h"
#include "server/https_server.h"
#include "server/log.h"
#include "server/reminders.h"
#include "server/replay_check.h"
#include "server/store.h"
#include "server/tls.h"
#include "server/web_files.h"

namespace {

// The defaults are written out by hand here and must change together with the values in Options,
// such as port 8443 or a replay queue of 64.
constexpr const char* kUsage = R"(usage: tumblefern-server --data-dir DIR [options] [command]

Without a command, serves the game's backend over HTTPS until SIGTERM or SIGINT, then stops
cleanly: requests under way are answered and every acknowledged write is already stored.

options:
  --data-dir DIR        the server's data folder (created, mode 0700): the SQLite store
                        "tumblefern.sqlite3" and the certificate folder "tls/"
  --listen HOST:PORT    where to listen; default 127.0.0.1:8443; port 0 takes a free port
  --postgres CONNINFO   keep the data in PostgreSQL instead of SQLite; CONNINFO is a libpq
                        connection string such as "host=/run/pg dbname=tumblefern". Keep the
                        password out of it: libpq reads PGPASSWORD or ~/.pgpass
  --cert FILE --key FILE
                        the certificate and private key to serve; without them a self-signed
                        certificate for 127.0.0.1 and localhost is made in DIR/tls on first start
  --threads N           workers that run request handlers (default 32); a client holds
                        none while it connects, sends or idles
  --io-threads N        threads that read and write the connections (default 2)
  --max-body BYTES      largest request body accepted (default 16384); tournament
                        recordings have their own cap (--replay-max-bytes)
  --max-connections N   open connections in all (default 10000); beyond, 503
  --max-connections-per-address N
                        open connections from one client address (default 64); beyond, 503
  --handshake-seconds N the TLS handshake's deadline (default 5)
  --head-seconds N      the deadline for a whole request head (default 10)
  --keep-alive-seconds N
                        an idle kept-alive connection is closed after this (default 3)
  --proxy-protocol      every connection opens with a PROXY protocol header (version 1 or
                        2), as HAProxy's "send-proxy-v2" sends it; the client address it names
                        is the one the connection caps and the sign-in rules count. Only for an
                        instance that nothing but the balancer can reach
  --port-file FILE      once listening, write the port to FILE
  --web-dir DIR         serve the game's browser build (the files of DIR, made by
                        scripts/web) at /play/ on the same address
  --public-url URL      the address players reach the server at, for the links in password
                        reset mails (default https://HOST:PORT of --listen)
  --smtp URL            send account mails through smtp://host:port or smtps://host:port
                        (login from TUMBLEFERN_SMTP_USER and TUMBLEFERN_SMTP_PASSWORD); without
                        it they are filed in DIR/outbox
  --mail-from ADDRESS   the sender of account mails (default no-reply@localhost)
  --reset-link-seconds N
                        how long a password reset link can be used (default 1800)
  --signups-per-address N
                        accounts made from one client address in an hour (default 10)
  --signups-per-hour N  accounts made in all in an hour (default 1000)
  --password-cost interactive|moderate|sensitive
                        the argon2id limits new password hashes are made with (default
                        interactive); a sign-in rehashes a password stored with other limits
  --replay-max-bytes N  largest tournament recording taken (default 2097152); a larger one
                        is answered 413 and its game kept refused
  --replay-max-minutes N
                        longest tournament game replayed, in minutes of game time (default
                        60); a longer one is refused
  --replay-workers N    tournament recordings replayed at once, each in a child process of
                        this program (default 1)
  --replay-queue N      recordings waiting in memory (default 64); more wait in the store and
                        are picked up once the queue has room, and after a restart
  --replay-lease-seconds N
                        servers on one PostgreSQL share the replays: each takes a recording
                        up with a claim it keeps alive while the replay runs; a claim not
                        kept alive for N seconds (its server died) lets another take the
                        recording up (default 30)
  --replay-scan-seconds N
                        how often an idle server looks in the store for recordings nobody
                        has taken up (default 30)
  --help                this text

Tournament games count only once their recording, replayed headless with the game's own
code, reaches the score, hearts and leaves reported; until then they are pending, and the
ones refused are kept with the reason ("unverified" lists both). The all-time and weekly
boards, the same way, rank a player only by a best whose run's recording has replayed to
it; the progress record keeps the score reported ("claims" sets the two side by side).
The --replay options apply to both kinds of recording.

commands (run against the store, also while a server is serving it):
  set-reminders LANG FILE
                        replace the reminder texts of language LANG (0 English, 1 Español,
                        2 Français, 3 Italiano, 4 Deutsch, 5 Россия, 6 Português, 7 中文,
                        8 Arabic) with FILE ("-" for standard input), a JSON object
                        {"notifications": [{"minutesToAdd": 5, "title": "...", "body": "...",
                        "fixedTime": false, "time": ""}, ...]}
  show-reminders LANG   print the reminder texts of language LANG
  hide PLAYER           keep a player (PlayerId or user name) off every board
  unhide PLAYER         show a hidden player on the boards again
  board all-time|weekly|tournament
                        list a board as players see it, with the hidden players it leaves out
                        marked "hidden" in their places (weekly: this week; tournament: this
                        month)
  counts                print how many players, names, games and reminder lists are stored
  claims all-time|weekly
                        review a board as the players' reported scores would make it: each
                        reported score beside its proven one, the best run waiting for its
                        replay, and its state ("proven", "waiting", "unproven": from before
                        recordings were asked for, or never sent)
  unverified            list the tournament games not counted: pending (with what they wait
                        for) and refused (with the reason), oldest first; then the best-run
                        recordings not counted, the same way
)";

// The command line after parsing, with the defaults for what was not given. An empty string means
// "not given" and picks a fallback later: no postgres means SQLite, no smtp means the outbox, no
// cert means a self-signed one, no publicUrl means the address bound.
struct Options {
  std::string dataDir;
  std::string host = "127.0.0.1";
  int port = 8443;
  std::string postgres;
  std::string cert, key;
  std::string portFile;
  std::string webDir;
  std::string publicUrl;
  int resetLinkSeconds = 30 * 60;
  int signupsPerAddress = 10;
  int signupsPerHour = 1000;
  std::string passwordCost = "interactive";
  std::string smtp;
  std::string mailFrom = "no-reply@localhost";
  server::ServerLimits limits;
  server::RecordingLimits recordings;
  int replayWorkers = 1;
  int replayQueue = 64;
  int replayLeaseSeconds = 30;
  int replayScanSeconds = 30;
  // The command's name followed by its arguments; empty means serve.
  std::vector<std::string> command;
};

// Ends with status 2, while an exception caught in main ends with 1. std::exit does not unwind the
// stack, so the callers' locals, an open store among them, are not destroyed.
[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "tumblefern-server: %s\n", message.c_str());
  std::exit(2);
}

// The whole text has to be a number within lo..hi, both included. For "80x" stoi reads two
// characters of three, so it is refused; a number too big for an int throws and ends in the same
// message.
int ParseInt(const std::string& text, const char* what, int lo, int hi) {
  try {
    std::size_t used = 0;
    int v = std::stoi(text, &used);
    if (used == text.size() && v >= lo && v <= hi) return v;
  } catch (const std::exception&) {
  }
  Die(std::string("bad ") + what + ": " + text);
}

// Options come before the command. The first word without a leading "--" starts the command, and
// everything after it is handed over untouched, even words that look like options.
Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves `i` onto the value, so the loop's own step goes past it. The value is taken whatever
    // it looks like, even when it starts with "--".
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Die(a + " needs a value (see --help)");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--data-dir") {
      o.dataDir = next();
    } else if (a == "--listen") {
      std::string v = next();
      // The last colon splits, so IPv6 hosts work: "[::1]:8443" gives "[::1]" and 8443.
      auto colon = v.rfind(':');
      if (colon == std::string::npos || colon == 0) Die("--listen wants HOST:PORT");
      o.host = v.substr(0, colon);
      // The host is kept without its brackets, "::1" here; Serve puts them back when it builds a
      // URL.
      if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
        o.host = o.host.substr(1, o.host.size() - 2);
      o.port = ParseInt(v.substr(colon + 1), "port", 0, 65535);
    } else if (a == "--postgres") {
      o.postgres = next();
    } else if (a == "--cert") {
      o.cert = next();
    } else if (a == "--key") {
      o.key = next();
    } else if (a == "--threads") {
      o.limits.Threads = ParseInt(next(), "thread count", 1, 256);
    } else if (a == "--io-threads") {
      o.limits.IoThreads = ParseInt(next(), "I/O thread count", 1, 64);
    } else if (a == "--max-connections") {
      o.limits.MaxConnections = ParseInt(next(), "connection cap", 1, 1000000);
    } else if (a == "--max-connections-per-address") {
      o.limits.MaxConnectionsPerAddress = ParseInt(next(), "connection cap per address", 1, 1000000);
    } else if (a == "--handshake-seconds") {
      o.limits.HandshakeSeconds = ParseInt(next(), "handshake deadline", 1, 600);
    } else if (a == "--head-seconds") {
      o.limits.HeadSeconds = ParseInt(next(), "request head deadline", 1, 600);
    } else if (a == "--proxy-protocol") {
      o.limits.ProxyProtocol = true;
    } else if (a == "--keep-alive-seconds") {
      o.limits.KeepAliveSeconds = ParseInt(next(), "keep-alive time", 1, 600);
    } else if (a == "--max-body") {
      // The upper bound is 64 MiB, 67108864, which still fits the int that ParseInt returns.
      o.limits.MaxBodyBytes = static_cast<std::size_t>(ParseInt(next(), "body cap", 1024, 64 << 20));
    } else if (a == "--port-file") {
      o.portFile = next();
    } else if (a == "--web-dir") {
      o.webDir = next();
    } else if (a == "--public-url") {
      o.publicUrl = next();
    } else if (a == "--smtp") {
      o.smtp = next();
    } else if (a == "--mail-from") {
      o.mailFrom = next();
    } else if (a == "--reset-link-seconds") {
      o.resetLinkSeconds = ParseInt(next(), "reset link lifetime", 1, 7 * 24 * 3600);
    } else if (a == "--signups-per-address") {
      o.signupsPerAddress = ParseInt(next(), "sign-ups per address", 0, 1000000);
    } else if (a == "--signups-per-hour") {
      o.signupsPerHour = ParseInt(next(), "sign-ups per hour", 0, 100000000);
    } else if (a == "--password-cost") {
      o.passwordCost = next();
      if (o.passwordCost != "interactive" && o.passwordCost != "moderate" && o.passwordCost != "sensitive")
        Die("--password-cost is interactive, moderate or sensitive");
    } else if (a == "--replay-max-bytes") {
      // At most 256 MiB, again within an int.
      o.recordings.MaxBytes = static_cast<std::size_t>(ParseInt(next(), "recording cap", 1024, 256 << 20));
    } else if (a == "--replay-max-minutes") {
      // Given in minutes, kept in seconds: 90 becomes 5400.0. Serve derives the time limits of a
      // replay from it.
      o.recordings.MaxGameSeconds = 60.0 * ParseInt(next(), "game length cap", 1, 24 * 60);
    } else if (a == "--replay-workers") {
      o.replayWorkers = ParseInt(next(), "replay worker count", 1, 64);
    } else if (a == "--replay-queue") {
      o.replayQueue = ParseInt(next(), "replay queue length", 1, 100000);
    } else if (a == "--replay-lease-seconds") {
      o.replayLeaseSeconds = ParseInt(next(), "replay claim's lease", 3, 3600);
    } else if (a == "--replay-scan-seconds") {
      o.replayScanSeconds = ParseInt(next(), "replay scan interval", 1, 3600);
    } else if (a.rfind("--", 0) == 0) {
      // Caught here so that a mistyped option is not taken for a command. A word with a single
      // dash, such as "-x", does become the command and is refused in RunCommand.
      Die("unknown option " + a + " (see --help)");
    } else {
      o.command.assign(argv + i, argv + argc);
      break;
    }
  }
  // Checked after the loop, so --help works without a data folder.
  if (o.dataDir.empty()) Die("--data-dir is required (see --help)");
  // True when just one of the two was given: a certificate is of no use without its key, and Serve
  // looks at the certificate alone to choose between these files and a self-signed one.
  if (o.cert.empty() != o.key.empty()) Die("--cert and --key go together");
  return o;
}

// Used by Serve and by the operator commands alike. A command may be the first thing ever run on a
// data folder, so the folder is made here too, and its mode is set even when it already exists.
std::unique_ptr<server::Store> OpenStore(const Options& o) {
  std::filesystem::create_directories(o.dataDir);
  ::chmod(o.dataDir.c_str(), 0700);
  std::unique_ptr<server::Store> store = o.postgres.empty()
                                             ? server::OpenSqliteStore(o.dataDir + "/tumblefern.sqlite3")
                                             : server::OpenPostgresStore(o.postgres, o.limits.Threads + 2);
  // Runs at each opening, so it must cope with a store that has been seeded before.
  server::SeedReminders(*store);
  return store;
}

// The highest number follows kLanguageCount, but the list of languages in kUsage does not; a new
// language needs both.
int Language(const std::string& text) { return ParseInt(text, "language", 0, server::kLanguageCount - 1); }

// Runs one command and returns the exit status: 0 when done, 1 when hide or unhide finds no
// player; bad words end in Die with 2. `cmd` must not be empty. The lock on the data folder is not
// taken, which is what lets a command run beside a serving process.
int RunCommand(server::Store& store, const std::vector<std::string>& cmd) {
  const std::string& name = cmd[0];
  // Counts the words after the name: "hide bob" has two words and passes want(1).
  auto want = [&](std::size_t n) {
    if (cmd.size() != n + 1) Die(name + " takes " + std::to_string(n) + " argument(s) (see --help)");
  };
  if (name == "set-reminders") {
    want(2);
    int lang = Language(cmd[1]);
    std::stringstream text;
    if (cmd[2] == "-") {
      text << std::cin.rdbuf();
    } else {
      std::ifstream in(cmd[2], std::ios::binary);
      if (!in) Die("cannot read " + cmd[2]);
      text << in.rdbuf();
    }
    core::NotificationsDto list;
    // Starts from an empty list, whatever a new NotificationsDto holds.
    list.notifications.clear();
    try {
      online::Json j = online::ParseWireText(text.str());
      // Without this check an object lacking the member, such as {}, would go on to FromJson. An
      // empty array passes it, so a language can be given a list with no reminders.
      if (!j.contains("notifications")) throw online::WireFormatError("it has no \"notifications\" member");
      online::FromJson(j, list);
    } catch (const online::WireFormatError& e) {
      Die("the reminder file is not a reminder list: " + std::string(e.what()));
    }
    // The file has been parsed in full by now, so a bad one leaves the stored reminders as they
    // were. The list and the version change go through the same WriteTx.
    store.Write([&](server::WriteTx& tx) {
      tx.SetReminders(lang, list);
      tx.BumpOperatorVersion();
    });
    std::printf("language %d: %zu reminder(s) stored\n", lang, list.notifications.size());
    return 0;
  }
  if (name == "show-reminders") {
    want(1);
    int lang = Language(cmd[1]);
    auto list = store.Reminders(lang);
    // Falls back on the built-in texts when the store has none for the language, so something is
    // printed either way.
    std::printf("%s\n", online::ToJson(list ? *list : server::BuiltInReminders(lang)).dump(2).c_str());
    return 0;
  }
  if (name == "hide" || name == "unhide") {
    want(1);
    int changed = 0;
    // The version moves only when SetHidden reports a change; a name that matches nobody leaves it
    // alone and ends in status 1 below.
    store.Write([&](server::WriteTx& tx) {
      changed = tx.SetHidden(cmd[1], name == "hide");
      if (changed) tx.BumpOperatorVersion();
    });
    if (!changed) {
      std::fprintf(stderr, "tumblefern-server: no player with the PlayerId or user name %s\n", cmd[1].c_str());
      return 1;
    }
    std::printf("%s: %s\n", cmd[1].c_str(), name == "hide" ? "hidden from the charts" : "shown on the charts");
    return 0;
  }
  if (name == "board") {
    want(1);
    static const std::map<std::string, server::Board> kBoards = {{"all-time", server::Board::AllTime},
                                                                 {"weekly", server::Board::Weekly},
                                                                 {"tournament", server::Board::Tournament}};
    auto which = kBoards.find(cmd[1]);
    if (which == kBoards.end()) Die("board takes all-time, weekly or tournament (see --help)");
    // Made just to ask for the current week and month, so that the command reckons them with the
    // same code as the server.
    server::ServerContext ctx(store);
    auto rows = store.ListBoard(which->second, ctx.CurrentWeek(), ctx.CurrentMonth(), 1000);
    // Every score on the boards is proven by a replayed recording.
    const char* state = "verified";
    int rank = 0;
    for (const auto& r : rows) {
      // Hidden players are listed where their score puts them but use up no rank: a visible, a
      // hidden and a visible row print as 1, - and 2, which are the ranks players see.
      if (r.Hidden)
        std::printf("   - %-24s %10d  hidden  %s  %s\n", r.Username.c_str(), r.Score, state, r.PlayerId.c_str());
      else
        std::printf("%4d %-24s %10d          %s  %s\n", ++rank, r.Username.c_str(), r.Score, state, r.PlayerId.c_str());
    }
    if (rows.empty()) std::printf("the board is empty\n");
    return 0;
  }
  if (name == "claims") {
    want(1);
    if (cmd[1] != "all-time" && cmd[1] != "weekly") Die("claims takes all-time or weekly (see --help)");
    server::ServerContext ctx(store);
    // Only the two boards named above get this far, so whatever is not "all-time" is weekly.
    auto rows = store.ListClaims(cmd[1] == "all-time" ? server::Board::AllTime : server::Board::Weekly,
                                 ctx.CurrentWeek(), 1000);
    std::printf("%-24s %10s %10s %10s  %-8s %s\n", "player", "reported", "proven", "waiting", "state", "PlayerId");
    for (const auto& r : rows) {
      // A score is proven once the replayed one reaches the reported one. Reported 500 and proven
      // 500 is "proven"; proven 300 with a run pending is "waiting", and with none it is
      // "unproven". The test for more than 0 keeps a row of zeros from passing as proven.
      const char* state = r.Proven > 0 && r.Proven >= r.Reported ? "proven" : r.Pending > 0 ? "waiting" : "unproven";
      std::printf("%-24s %10d %10d %10d  %-8s %s%s\n", r.Username.c_str(), r.Reported, r.Proven, r.Pending, state,
                  r.PlayerId.c_str(), r.Hidden ? "  hidden" : "");
    }
    if (rows.empty()) std::printf("no reported scores\n");
    return 0;
  }
  if (name == "counts") {
    want(0);
    server::ServerContext ctx(store);
    // Read once, so the count and the week printed beside it agree even if the week turns in
    // between.
    int week = ctx.CurrentWeek();
    auto n = store.Counts(week);
    std::printf("store: %s\n", std::string(store.Kind()).c_str());
    // The casts make the arguments match %lld whatever integer type the counts have.
    std::printf("players: %lld\n", static_cast<long long>(n.Players));
    std::printf("players with a user name: %lld\n", static_cast<long long>(n.NamedPlayers));
    std::printf("hidden players: %lld\n", static_cast<long long>(n.HiddenPlayers));
    std::printf("players with a score in week %d: %lld\n", week, static_cast<long long>(n.PlayersThisWeek));
    std::printf("claimed user names: %lld\n", static_cast<long long>(n.ClaimedNames));
    std::printf("tournament games: %lld\n", static_cast<long long>(n.TournamentGames));
    std::printf("reminder languages: %lld\n", static_cast<long long>(n.ReminderLanguages));
    return 0;
  }
  if (name == "unverified") {
    want(0);
    // Each of the two lists stops at 100000 entries. They are fetched and reported separately, so
    // one may be empty while the other is not.
    auto games = store.UnverifiedTournamentGames(100000);
    for (const auto& g : games)
      std::printf("%-8s %s %-24s score %d hearts %d leaves %d, received %s: %s\n", g.Status.c_str(), g.GameId.c_str(),
                  g.Username.c_str(), g.Score, g.Hearts, g.Leafes, g.ReceivedOn.c_str(), g.Reason.c_str());
    if (games.empty()) std::printf("every tournament game is verified\n");
    auto runs = store.UnverifiedBoardRuns(100000);
    for (const auto& r : runs)
      std::printf("%-8s best run %s of %s, week %d, score %d hearts %d leaves %d, %d s, received %s: %s\n",
                  r.Status.c_str(), r.RunId.c_str(), r.PlayerId.c_str(), r.Week, r.Score, r.Hearts, r.Leafes, r.Seconds,
                  r.ReceivedOn.c_str(), r.Reason.c_str());
    if (runs.empty()) std::printf("every best-run recording is verified\n");
    return 0;
  }
  // Die does not return, so no value is needed after it.
  Die("unknown command " + name + " (see --help)");
}

// Writes a temporary file and renames it over the target, so a script that waits for the file
// finds a whole port number or no new file. A file left by an earlier run is replaced.
void WritePortFile(const std::string& path, int port) {
  std::string tmp = path + ".tmp";
  {
    // The inner block closes the stream, which flushes it, before the rename gives the file its
    // final name.
    std::ofstream out(tmp, std::ios::trunc);
    out << port << "\n";
    if (!out) Die("cannot write " + tmp);
  }
  std::filesystem::rename(tmp, path);
}

// Account tokens are the account service's access tokens.
class ServiceAccounts final : public server::AccountAuthority {
 public:
  explicit ServiceAccounts(server::AccountService& service) : service_(service) {}
  std::optional<server::Account> Authenticate(std::string_view token) override {
    // An unknown token becomes an empty optional; of a known account only the email is passed on.
    auto row = service_.Authenticate(std::string(token));
    if (!row) return std::nullopt;
    return server::Account{row->email};
  }

 private:
  // Borrowed, not owned: the service must exist for as long as tokens are checked.
  server::AccountService& service_;
};

// Picks the route by --smtp and wraps it in a queue, so request handlers do not wait for the disk
// or the relay.
std::unique_ptr<server::Mailer> MakeMailer(const Options& o) {
  std::unique_ptr<server::Mailer> inner;
  if (o.smtp.empty()) {
    inner = server::MakeOutboxMailer(std::filesystem::path(o.dataDir) / "outbox", o.mailFrom);
  } else {
    server::SmtpSettings smtp;
    smtp.url = o.smtp;
    smtp.from = o.mailFrom;
    // The login comes from the environment, which keeps it out of the process list. SmtpMailer
    // uses a password only together with a user name, so the password alone has no effect.
    if (const char* u = std::getenv("TUMBLEFERN_SMTP_USER")) smtp.user = u;
    if (const char* p = std::getenv("TUMBLEFERN_SMTP_PASSWORD")) smtp.password = p;
    inner = server::MakeSmtpMailer(smtp);
  }
  // Failures share the kind "mail" in the log limiter: a relay that is down costs five lines a
  // window, not one for each mail.
  return server::MakeQueuedMailer(
      std::move(inner), [](const std::string& why) { server::LogLimited("mail", "a mail was not sent: " + why); });
}

// The connection cap within the descriptors this process may open (raised to the hard limit),
// with room for the stores, the replays and the listening socket.
server::ServerLimits FitLimits(server::ServerLimits limits) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    // Raises the soft limit to the hard one, which needs no privilege. The limit is then read
    // again, so the sums below use what really holds, even if raising it failed.
    if (files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
      ::getrlimit(RLIMIT_NOFILE, &files);
    }
    constexpr rlim_t kReserve = 256;
    if (files.rlim_cur != RLIM_INFINITY) {
      // Keeps 256 descriptors back, or half of them when the limit is small: 1024 leaves room for
      // 768 connections, 400 for 200. The two rules meet at 512, where both give 256, so there is
      // no jump.
      rlim_t room = files.rlim_cur > 2 * kReserve ? files.rlim_cur - kReserve : files.rlim_cur / 2;
      // The cap is only ever lowered: 10000 connections under a limit of 4096 become 3840, while a
      // cap that fits is left alone.
      if (static_cast<rlim_t>(limits.MaxConnections) > room) {
        std::fprintf(stderr, "tumblefern-server: at most %llu connections (the limit of open files is %llu)\n",
                     static_cast<unsigned long long>(room), static_cast<unsigned long long>(files.rlim_cur));
        limits.MaxConnections = static_cast<int>(room);
      }
    }
  }
  return limits;
}

// Every file the server writes in its data folder is its own alone. New files are (the
// umask); stores made by an older version get their modes set here.
void KeepDataFilesPrivate(const std::string& dataDir) {
  // Covers the files SQLite keeps beside a database too, since they hold parts of the same data.
  // Those that do not exist are skipped, so this does nothing harmful when the data is in
  // PostgreSQL.
  for (const char* store : {"tumblefern.sqlite3", "accounts.sqlite3"})
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::string path = dataDir + "/" + store + suffix;
      if (std::filesystem::exists(path)) ::chmod(path.c_str(), 0600);
    }
}

// One serving process per data folder, held for the process's life. With SQLite that is the
// rule: its store is for one process, and several instances run on PostgreSQL.
void HoldDataFolder(const Options& o) {
  // Serve calls this before OpenStore, so the folder may not exist yet.
  std::filesystem::create_directories(o.dataDir);
  std::string path = o.dataDir + "/server.lock";
  // Opened without O_TRUNC, so a second server can still read the holder's PID. O_CLOEXEC matters
  // because a flock belongs to the open file: a replay child that inherited it could keep the
  // folder locked after the server had died.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) Die("cannot open " + path);
  // Does not wait: a held lock fails at once. The kernel drops the lock when its process ends,
  // however it ends, so a lock file left behind by a crash blocks nobody.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char holder[32] = {};
    ssize_t n = ::pread(fd, holder, sizeof holder - 1, 0);
    // The file can be empty if the other server has taken the lock but not yet written its PID;
    // the message then shows "?".
    std::string pid = n > 0 ? std::string(holder, static_cast<std::size_t>(n)) : std::string("?\n");
    // Cuts the line end: "4711\n" becomes "4711".
    pid.erase(pid.find_last_not_of(" \n") + 1);
    if (o.postgres.empty())
      Die("another tumblefern-server (PID " + pid + ") serves the SQLite store in " + o.dataDir +
          "; a SQLite store is for one server process: run several instances on PostgreSQL (--postgres), each with "
          "a data folder of its own");
    Die("another tumblefern-server (PID " + pid + ") serves the data folder " + o.dataDir +
        "; give each instance a data folder of its own");
  }
  std::string mine = std::to_string(::getpid()) + "\n";
  // Emptied first, because a shorter PID would leave the tail of a longer one: "99\n" written over
  // "12345\n" would read "99\n45\n".
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, mine.data(), mine.size(), 0) < 0) Die("cannot write " + path);
  // The descriptor stays open (and the lock held) until the process ends.
}

// Sets everything up in order of need, serves until stopped, then takes it down. The locals are
// destroyed in reverse order, so each must be declared after what it refers to: the HTTPS server
// after the account service, and that after the mailer and the account store.
int Serve(const Options& o) {
  // Signals are taken by one thread with sigwait; every other thread has them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Has to come before the first thread starts, since threads inherit the mask. A thread with
  // SIGTERM unblocked could receive it and end the process without the orderly stop.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Comes before any store is opened, so a second server on the same folder is turned away without
  // touching the data.
  HoldDataFolder(o);
  auto store = OpenStore(o);
  server::ServerContext ctx(*store);
  // Set before the HTTPS server and the verifier are built on ctx.
  ctx.recordings = o.recordings;
  server::TlsFiles tls =
      o.cert.empty() ? server::EnsureSelfSignedCertificate(o.dataDir + "/tls") : server::TlsFiles{o.cert, o.key};

  // With SQLite the accounts have a file of their own beside the game's; with PostgreSQL both
  // stores are given the same connection string.
  auto accountStore = o.postgres.empty() ? server::OpenSqliteAccountStore(o.dataDir + "/accounts.sqlite3")
                                         : server::OpenPostgresAccountStore(o.postgres);
  // Comes after both stores are open, so files they have just made are covered as well.
  KeepDataFilesPrivate(o.dataDir);
  // Outlives the account service, which holds a reference to it. Its destructor runs when Serve
  // returns and first delivers the mails still queued, so the process may linger a while after the
  // last line it prints.
  auto mailer = MakeMailer(o);
  server::AccountOptions accountOptions;
  // Password reset mails link to --public-url, else to where this server listens (set once
  // bound, since port 0 takes a free one).
  accountOptions.publicUrl = o.publicUrl;
  accountOptions.resetSeconds = o.resetLinkSeconds;
  accountOptions.signupsPerAddressPerHour = o.signupsPerAddress;
  accountOptions.signupsPerHour = o.signupsPerHour;
  // Password hashes hold a request thread each while they run or wait: at most a quarter of
  // the threads, so a flood of sign-ins leaves the rest to the other endpoints.
  accountOptions.hashWaiting = std::max(1, o.limits.Threads / 4 - accountOptions.concurrentHashes);
  // "interactive" needs no branch: the limits AccountOptions starts with stay in force. The
  // operation and memory limits belong together, so both are set from the same libsodium level.
  if (o.passwordCost == "moderate") {
    accountOptions.opsLimit = crypto_pwhash_OPSLIMIT_MODERATE;
    accountOptions.memLimit = crypto_pwhash_MEMLIMIT_MODERATE;
  } else if (o.passwordCost == "sensitive") {
    accountOptions.opsLimit = crypto_pwhash_OPSLIMIT_SENSITIVE;
    accountOptions.memLimit = crypto_pwhash_MEMLIMIT_SENSITIVE;
  }
  server::AccountService accounts(*accountStore, *mailer, accountOptions);
  ctx.accounts = std::make_shared<ServiceAccounts>(accounts);
  // The callback adds the account endpoints to the server's own route table; the browser build is
  // added only with --web-dir.
  auto httpsHolder = std::make_unique<server::HttpsServer>(ctx, tls, FitLimits(o.limits), [&](server::Router& router) {
    server::RegisterAccountApi(router, accounts);
    if (!o.webDir.empty()) server::RegisterWebFiles(router, o.webDir);
  });
  // The returned port is the one to use from here on, as o.port may be 0.
  int port = httpsHolder->Bind(o.host, o.port);
  if (o.publicUrl.empty()) {
    bool v6 = o.host.find(':') != std::string::npos;
    accounts.SetPublicUrl("https://" + (v6 ? "[" + o.host + "]" : o.host) + ":" + std::to_string(port));
  }
  server::HttpsServer& https = *httpsHolder;
  // Tournament recordings are replayed by children of this program.
  server::ReplayVerifier::Options replay;
  // Resolved through /proc, so the child is this same program whatever the working directory or
  // argv[0]. main recognizes the child by its first argument.
  replay.child.executable = std::filesystem::read_symlink("/proc/self/exe").string();
  replay.child.assets = engine::Paths::Assets().string();
  // Time limits of one replay: the game's length at 20 times its speed and more (the
  // headless playback runs at hundreds), plus the child's start.
  replay.child.cpuSeconds = static_cast<int>(o.recordings.MaxGameSeconds / 20) + 30;
  // Twice the CPU time, 420 seconds in that example, since a child also spends time waiting for
  // the disk or for its turn on a busy machine.
  replay.child.wallLimit = std::chrono::seconds(2 * replay.child.cpuSeconds);
  replay.workers = o.replayWorkers;
  replay.queueLength = static_cast<std::size_t>(o.replayQueue);
  replay.lease = std::chrono::seconds(o.replayLeaseSeconds);
  replay.idleScan = std::chrono::seconds(o.replayScanSeconds);
  // Built once ctx has its recording limits, and put into ctx before https.Serve, so the first
  // request already finds it there.
  auto verifier = std::make_shared<server::ReplayVerifier>(ctx, replay);
  ctx.verifier = verifier;
  // The boards in memory, from the store, kept current through its change notices.
  ctx.charts.Start();
  // Written only now, with the port known and the boards started, so whoever waits for the file
  // does not come too early.
  if (!o.portFile.empty()) WritePortFile(o.portFile, port);
  std::printf("tumblefern-server: serving https://%s:%d/ with the %s store\n", o.host.c_str(), port,
              std::string(store->Kind()).c_str());
  // Standard output is buffered in blocks when it goes to a pipe or a file; without the flush the
  // line might not show until the process ends.
  std::fflush(stdout);

  // Written by the watcher and read by this thread, hence atomic.
  std::atomic<bool> signalled{false};
  std::thread watcher([&] {
    int sig = 0;
    // A signal that arrived during the start-up is still pending, because it was blocked, and is
    // taken here at once. Stop may then run before Serve, which HttpsServer allows.
    sigwait(&stopSignals, &sig);
    signalled = true;
    https.Stop();
  });
  // Blocks here for the whole time the server is up; everything below is the shutdown.
  https.Serve();
  // Serve can also end on its own (a listening error): wake the watcher so it can be joined.
  if (!signalled) pthread_kill(watcher.native_handle(), SIGTERM);
  // The watcher refers to `https` and `signalled`, so it must have ended before they go away.
  watcher.join();
  // ctx and this function each hold a reference, and both must be dropped for the verifier to be
  // destroyed. That happens while ctx and the store, which it works on, still exist, and before
  // the boards are stopped.
  ctx.verifier.reset();
  verifier.reset();  // after the replays under way
  ctx.charts.Stop();
  std::printf("tumblefern-server: stopped\n");
  return 0;
}

}  // namespace

// Exits with what the chosen branch returns, with 1 when an exception reaches the handler below,
// or with 2 through Die. The child's branch has to come before Parse, which would end the child
// for want of --data-dir.
int main(int argc, char** argv) {
  // The server's own child for one replay (server/replay_check.h), not an operator command.
  if (argc >= 2 && std::strcmp(argv[1], "replay-check") == 0)
    return server::ReplayCheckMain(std::vector<std::string>(argv + 2, argv + argc));
  Options o = Parse(argc, argv);
  ::umask(077);  // the data folder's files: stores, keys, mails, the port file
  try {
    // A command opens the store without HoldDataFolder, so it neither waits for a running server
    // nor keeps one from starting.
    if (!o.command.empty()) {
      auto store = OpenStore(o);
      return RunCommand(*store, o.command);
    }
    return Serve(o);
  } catch (const std::exception& e) {
    // Failures of the start-up end here too, such as a certificate that cannot be loaded or an
    // address that cannot be bound. The locals of Serve have been unwound by then.
    std::fprintf(stderr, "tumblefern-server: %s\n", e.what());
    return 1;
  }
}
