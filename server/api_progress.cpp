// Progress: the upload of a player's whole progress, the read of an account's progress, the
// announcement of a migrated user name, and the user-name check.
//
// Who may do what: the first upload of a PlayerId registers the installation's secret (sent
// in the installation header; only its hash is kept) and every later upload of that PlayerId
// must carry the same secret or the token of the account linked to it. The read by e-mail
// address, the name announcement and the name check answer only to the token of the account
// with that address.
#include <algorithm>

#include "online/endpoints.h"
#include "server/app.h"
#include "server/progress_rules.h"

namespace server {
namespace {

namespace ep = online::endpoints;

constexpr std::size_t kMinSecret = 16;
constexpr std::size_t kMaxSecret = 256;
constexpr std::size_t kMaxShortText = 64;

std::optional<std::string> InstallationSecret(const Call& call) {
  auto s = call.Header(ep::kInstallationSecretHeader);
  if (!s) return std::nullopt;
  if (s->size() < kMinSecret || s->size() > kMaxSecret ||
      !std::all_of(s->begin(), s->end(), [](char c) { return c > ' ' && c < 127; }))
    throw RequestError(400, "the installation secret must be 16 to 256 printable ASCII characters");
  return s;
}

// The upload's values, checked once here.
core::GeneralData ReadUpload(const Call& call) {
  online::Json j = call.BodyJson();
  if (!j.contains("PlayerId")) throw RequestError(400, "the progress has no PlayerId");
  // Absent members keep a new record's values; the prototype spares drawing a new PlayerId.
  static const core::GeneralData kPrototype;
  core::GeneralData d = kPrototype;
  online::FromJson(j, d);
  if (!IsPlayerId(d.PlayerId)) throw RequestError(400, "PlayerId is not a UUID");
  if (!d.Username.empty() && !IsUsername(d.Username))
    throw RequestError(400, "Username must be 1 to 64 ASCII letters and digits");
  for (const std::string* t : {&d.Version, &d.CreatedOn, &d.UpdatedOn})
    if (t->size() > kMaxShortText) throw RequestError(400, "a text member is too long");
  int lang = static_cast<int>(d.Language);
  if (lang < 0 || lang > 8) throw RequestError(400, "Language must be 0 to 8");
  for (int v : {d.Highscore, d.WeeklyHighscore, d.Hearts, d.Leafs, d.GamesPlayed, d.StarLevel, d.ShieldLevel,
                d.MultiplierLevel, d.MagnetLevel})
    if (v < 0) throw RequestError(400, "scores, balances and levels cannot be negative");
  return d;
}

void UploadProgress(ServerContext& ctx, const Call& call, HttpResponse& res) {
  core::GeneralData up = ReadUpload(call);
  auto secret = InstallationSecret(call);
  auto account = ctx.AccountOf(call);
  if (!secret && !account) throw RequestError(401, "the installation secret or an account token is required");
  const std::string secretHash = secret ? HashSecret(*secret) : std::string();

  UploadClock clock{ctx.CurrentWeek(), ctx.NowText(), ctx.NowStamp()};
  // The usual upload: a stored player, its own secret, the same name. The store merges it in
  // one statement; anything else (a first upload, a new name, another secret, an account to
  // link) takes the whole way below.
  if (secret && ctx.store.MergeIntoStoredPlayer(ToStoredUpload(up, secretHash, account.has_value(), clock)))
    return AnswerJson(res, online::Json::object());
  bool renamed = false;
  ctx.store.Write([&](WriteTx& tx) {
    auto stored = tx.FindPlayer(up.PlayerId);
    if (stored) {
      bool bySecret = secret && SameHash(secretHash, stored->SecretHash);
      bool byAccount = account && !stored->Email.empty() && SameEmail(account->Email, stored->Email);
      if (!bySecret && !byAccount) throw RequestError(403, "this progress belongs to another installation");
    } else if (!secret) {
      throw RequestError(401, "the first upload of a player must carry its installation secret");
    }
    if (!up.Username.empty() && (!stored || stored->Username != up.Username)) {
      tx.HoldNameKey(up.Username);  // a racing upload of a look-alike name waits for this one
      auto holder = tx.PlayerHoldingName(up.Username);
      if (holder && *holder != up.PlayerId) throw RequestError(409, "this user name belongs to another player");
      auto claim = tx.NameClaimedBy(up.Username);
      std::string email = stored ? stored->Email : std::string();
      if (email.empty() && account) email = account->Email;
      if (claim && !SameEmail(*claim, email)) throw RequestError(409, "this user name belongs to another account");
      // A name that looks like one another player holds, or another account claimed, is theirs.
      for (const std::string& other : tx.PlayersWithLookAlike(up.Username))
        if (other != up.PlayerId) throw RequestError(409, "this user name looks like another player's");
      for (const std::string& owner : tx.ClaimsOfLookAlike(up.Username))
        if (!SameEmail(owner, email)) throw RequestError(409, "this user name looks like another account's");
    }
    PlayerRow row = MergeUpload(stored, up, clock);
    if (!stored) row.SecretHash = secretHash;
    if (account && row.Email.empty() && !tx.PlayerLinkedTo(account->Email)) row.Email = account->Email;
    tx.PutPlayer(row, !stored);
    // The boards rank proven scores, so an upload changes them only through the name they
    // show; a new player has no proven score yet.
    renamed = stored && stored->Username != row.Username;
    if (renamed) tx.NoteBoardChange(row.PlayerId);
  });
  if (renamed) ctx.charts.PlayerChanged(up.PlayerId);
  AnswerJson(res, online::Json::object());
}

// The account's token must be valid and be the account of `email`.
Account RequireAccount(ServerContext& ctx, const Call& call, std::string_view email) {
  auto account = ctx.AccountOf(call);
  if (!account) throw RequestError(401, "an account token is required");
  if (!SameEmail(account->Email, email)) throw RequestError(403, "the token belongs to another account");
  return *account;
}

void ReadProgress(ServerContext& ctx, const Call& call, HttpResponse& res) {
  const std::string& email = call.Values.at(0);
  RequireAccount(ctx, call, email);
  auto row = ctx.store.FindPlayerByEmail(email);
  if (!row) row = ctx.store.FindPlayerByEmail(LowerAscii(email));
  if (!row) throw RequestError(404, "no progress is stored for this account");
  AnswerJson(res, online::ToJson(ToDto(*row)));
}

// Claims `username` for the account `email` when nobody else has it. True when the name is
// now the account's.
bool ClaimFor(WriteTx& tx, const std::string& username, const std::string& email) {
  tx.HoldNameKey(username);
  auto claim = tx.NameClaimedBy(username);
  if (claim) return SameEmail(*claim, email);
  for (const std::string& owner : tx.ClaimsOfLookAlike(username))
    if (!SameEmail(owner, email)) return false;  // looks like another account's name
  auto linked = tx.PlayerLinkedTo(email);
  auto holder = tx.PlayerHoldingName(username);
  if (holder && (!linked || *linked != *holder)) return false;
  for (const std::string& other : tx.PlayersWithLookAlike(username))
    if (!linked || *linked != other) return false;  // looks like another player's name
  tx.ClaimName(username, LowerAscii(email));
  return true;
}

void UploadUsername(ServerContext& ctx, const Call& call, HttpResponse& res) {
  online::InsertUsernameDTO dto;
  online::FromJson(call.BodyJson(), dto);
  if (!IsUsername(dto.Username)) throw RequestError(400, "Username must be 1 to 64 ASCII letters and digits");
  if (!IsPlausibleEmail(dto.Email)) throw RequestError(400, "Email is not an e-mail address");
  RequireAccount(ctx, call, dto.Email);
  bool claimed = false;
  ctx.store.Write([&](WriteTx& tx) { claimed = ClaimFor(tx, dto.Username, dto.Email); });
  if (!claimed) throw RequestError(409, "this user name belongs to another account");
  AnswerJson(res, online::Json::object());
}

void CheckUsername(ServerContext& ctx, const Call& call, HttpResponse& res) {
  const std::string& username = call.Values.at(0);
  const std::string& email = call.Values.at(1);
  RequireAccount(ctx, call, email);
  if (!IsUsername(username)) return AnswerBool(res, false);
  bool claimed = false;
  ctx.store.Write([&](WriteTx& tx) { claimed = ClaimFor(tx, username, email); });
  AnswerBool(res, claimed);
}

void Register(ServerContext& ctx, Router& router) {
  ServerContext* c = &ctx;
  router.Add("POST", Pattern().Text(ApiPath(ep::kProgressUpload)),
             [c](const Call& call, HttpResponse& res) { UploadProgress(*c, call, res); });
  router.Add("GET", Pattern().Text(ApiPath(ep::kProgressReadHead)).Value().Text(ep::kProgressReadTail),
             [c](const Call& call, HttpResponse& res) { ReadProgress(*c, call, res); });
  router.Add("POST", Pattern().Text(ApiPath(ep::kUsernameUpload)),
             [c](const Call& call, HttpResponse& res) { UploadUsername(*c, call, res); });
  router.Add("GET",
             Pattern().Text(ApiPath(ep::kUsernameCheckHead)).Value().Text("/").Value().Text(ep::kUsernameCheckTail),
             [c](const Call& call, HttpResponse& res) { CheckUsername(*c, call, res); });
}

const ApiGroup kGroup("progress", &Register);

}  // namespace
}  // namespace server
