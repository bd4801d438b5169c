// The server's shared state and the hooks its endpoint groups plug into.
//
// Each api_*.cpp file is one group of endpoints. It registers itself with a static ApiGroup
// (the server library is linked whole, so a new file is picked up by adding it), and its
// registrar adds routes to the Router and may install the hooks below:
//   - AccountAuthority: who a request's account token belongs to. Until an accounts module
//     installs one, no token is valid, so everything that needs an account answers 401.
//   - TournamentRules: whether a player may start the tournament, and its board.
//   - GameVerifier: what settles a stored tournament game (the replay of its recording).
//     Until one is installed, tournament games stay pending and off the board.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/device.h"
#include "online/wire_records.h"
#include "server/basics.h"
#include "server/charts_cache.h"
#include "server/http.h"
#include "server/request_checks.h"
#include "server/store.h"

namespace server {

// A signed-in account, as its token proves it.
struct Account {
  std::string Email;
};

class AccountAuthority {
 public:
  virtual ~AccountAuthority() = default;
  // The account whose token this is (the text after "Bearer "), or nothing.
  virtual std::optional<Account> Authenticate(std::string_view token) = 0;
};

struct ServerContext;

class TournamentRules {
 public:
  virtual ~TournamentRules() = default;
  // Whether the player with this user name may start a tournament entry now, asked by
  // `account`; a yes is recorded as the entry's start.
  virtual bool CanStart(ServerContext& ctx, std::string_view username, const Account& account) = 0;
  // Checks an uploaded game inside the transaction that stores it, pending. Throws
  // RequestError to refuse it (the transaction then stores nothing).
  virtual void CheckGame(ServerContext& ctx, WriteTx& tx, const TournamentGame& game) = 0;
  // Checks a verified game again and counts it for its entry. Throws RequestError to refuse
  // it (the rules' state may have moved since the upload: a third game counted meanwhile).
  virtual void AcceptGame(ServerContext& ctx, WriteTx& tx, const TournamentGame& game) = 0;
  // The tournament board, best first.
  virtual std::vector<online::PositionDTO> Board(ServerContext& ctx) = 0;
};

// Settles stored tournament games. The calls come after the transaction that stored the game
// (or its recording) has committed, on the request's thread: keep them short.
class GameVerifier {
 public:
  virtual ~GameVerifier() = default;
  // A game was stored, pending.
  virtual void GameStored(ServerContext& ctx, const std::string& gameId) {}
  // The recording of a pending game was stored.
  virtual void RecordingStored(ServerContext& ctx, const std::string& gameId) {}
  // A best-run recording was stored, pending (server/api_boards.cpp).
  virtual void BoardRunStored(ServerContext& ctx, const std::string& playerId, const std::string& runId) {}
};

// What a tournament recording may be: its size in bytes and the game time it covers.
struct RecordingLimits {
  std::size_t MaxBytes = 2 * 1024 * 1024;
  double MaxGameSeconds = 60 * 60;
};

// What one client may cost the HTTPS front (https_server.h). Times in seconds.
struct ServerLimits {
  std::size_t MaxBodyBytes = 16 * 1024;  // a route's body cap unless it sets its own
  std::size_t MaxHeadBytes = 16 * 1024;  // request line and header lines together (431 beyond)
  int MaxHeaderLines = 100;              // 431 beyond
  // Workers running handlers; a client never holds one while it connects, sends or idles. A
  // sign-in waiting for its password hash does: keep this well above the account service's
  // hash threads plus the hash jobs it lets wait, so that other routes always find a worker.
  int Threads = 32;
  int IoThreads = 2;                  // threads reading and writing connections
  int QueuedRequests = 256;           // requests waiting for a worker (503 beyond)
  int MaxConnections = 10000;         // open connections in all (503 beyond)
  int MaxConnectionsPerAddress = 64;  // open connections of one client address (503 beyond)
  int KeepAliveMaxRequests = 100;
  int KeepAliveSeconds = 3;     // an idle kept-alive connection is closed after this
  int HandshakeSeconds = 5;     // the TLS handshake, from the connect
  int HeadSeconds = 10;         // the whole request head, from the end of the handshake or from its first byte
  int ReadTimeoutSeconds = 5;   // between two reads of a body
  int BodySeconds = 60;         // the whole body
  int WriteTimeoutSeconds = 5;  // an answer
  // Behind a load balancer: every connection opens with its PROXY protocol header, and the
  // client address it names is the one the caps and the account rules count.
  bool ProxyProtocol = false;
};

struct ServerContext {
  explicit ServerContext(Store& s);

  Store& store;
  std::shared_ptr<AccountAuthority> accounts;
  std::shared_ptr<TournamentRules> tournament;
  std::shared_ptr<GameVerifier> verifier;
  RecordingLimits recordings;
  ChartsCache charts;

  // The server's clock: now as "yyyy-MM-dd HH:mm:ss" UTC, and the current week number.
  std::string NowText() const;
  // Now to the microsecond ("yyyy-MM-dd HH:mm:ss.ffffff"), for ordering: sorts as text.
  std::string NowStamp() const;
  int CurrentWeek() const;
  // The current month, "yyyy-MM" (UTC): the tournament's.
  std::string CurrentMonth() const;
  // The account of the request's "Authorization: Bearer <token>" header, if it is valid.
  std::optional<Account> AccountOf(const Call& call) const;
};

// Settles a pending tournament game: refused with `refusal` when that is not empty, else
// through TournamentRules::AcceptGame (refused with its reason if that throws). A game no
// longer pending is left as it is. Safe from any thread.
void SettleGame(ServerContext& ctx, const std::string& gameId, const std::string& refusal);

// Settles a pending best-run recording: refused with `refusal` when that is not empty, else
// accepted, its score then proven for its player's boards (server/api_boards.cpp). A run no
// longer pending is left as it is. Safe from any thread.
void SettleBoardRun(ServerContext& ctx, const std::string& playerId, const std::string& runId,
                    const std::string& refusal);

using ApiRegistrar = void (*)(ServerContext&, Router&);

// A group of endpoints registering itself; define one per api file:
//   static const ApiGroup kGroup("progress", &RegisterProgressApi);
struct ApiGroup {
  ApiGroup(const char* name, ApiRegistrar registrar);
};

// Every registered group, in name order.
void RegisterAllApis(ServerContext& ctx, Router& router);

// The full path of an endpoint value under the base path ("/api/" + piece).
std::string ApiPath(std::string_view piece);

// "yyyy-MM" of a UTC instant.
std::string MonthOf(engine::DateTime utc);
// The week number of a server-clock stamp (NowStamp or NowText); 0 for other text.
int WeekOfStamp(const std::string& stamp);

}  // namespace server
