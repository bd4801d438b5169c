/*
 * Collects the endpoint groups, builds the shared server state, and turns the engine's clock into
 * the texts and numbers that endpoints store and compare. Groups enter the map while static
 * objects are constructed; RegisterAllApis walks it later, when a context and a router exist to
 * hand to them. The time methods all read engine::GetClock, so text, month and week follow one
 * clock.
 */
#include "server/app.h"

#include <cstdio>
#include <map>

#include "core/calendar.h"
#include "engine/device.h"
#include "online/endpoints.h"
#include "server/tournament_rules.h"

namespace server {
namespace {

class NoAccounts final : public AccountAuthority {
 public:
  std::optional<Account> Authenticate(std::string_view) override { return std::nullopt; }
};

// A function-local static, built at first use: an ApiGroup in another source file may be
// constructed before the statics of this one.
std::map<std::string, ApiRegistrar>& Groups() {
  static std::map<std::string, ApiRegistrar> groups;
  return groups;
}

}  // namespace

// A name used twice keeps only the later registrar, so the earlier group's routes would not be
// added.
ApiGroup::ApiGroup(const char* name, ApiRegistrar registrar) { Groups()[name] = registrar; }

void RegisterAllApis(ServerContext& ctx, Router& router) {
  for (const auto& [name, registrar] : Groups()) registrar(ctx, router);
}

std::string ApiPath(std::string_view piece) { return std::string(online::endpoints::kBasePath) + std::string(piece); }

// The verifier stays null until one is installed. The charts member is declared last in the struct
// and so destroyed first: its thread ends while the store and the rules are still there.
ServerContext::ServerContext(Store& s)
    : store(s),
      accounts(std::make_shared<NoAccounts>()),
      tournament(std::make_shared<MonthlyTournament>(ScoreLimit::FromGameScene())),
      charts(*this) {}

std::string ServerContext::NowText() const {
  auto now = std::chrono::floor<std::chrono::seconds>(engine::GetClock().UtcNow());
  return engine::FormatDateTime(engine::DateTime(now));
}

std::string ServerContext::NowStamp() const {
  auto now = engine::GetClock().UtcNow();
  auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  char frac[8];
  // Zero padding keeps the stamps sortable as text: 42 microseconds give ".000042", which with its
  // terminator fills the 8 bytes exactly.
  std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>((now - seconds).count()));
  return engine::FormatDateTime(engine::DateTime(seconds)) + frac;
}

std::string MonthOf(engine::DateTime utc) {
  auto d = core::UtcDate(utc);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()));
  return text;
}

std::string ServerContext::CurrentMonth() const { return MonthOf(engine::GetClock().UtcNow()); }

int ServerContext::CurrentWeek() const { return core::WeekNumber(core::UtcDate(engine::GetClock().UtcNow())); }

std::optional<Account> ServerContext::AccountOf(const Call& call) const {
  auto header = call.Header(online::endpoints::kAuthorizationHeader);
  if (!header) return std::nullopt;
  constexpr std::string_view kBearer = "Bearer ";
  // The "<=" also turns away a header that is just "Bearer " with no token after it. The scheme is
  // matched case-sensitively.
  if (header->size() <= kBearer.size() || std::string_view(*header).substr(0, kBearer.size()) != kBearer)
    return std::nullopt;
  return accounts->Authenticate(std::string_view(*header).substr(kBearer.size()));
}

}  // namespace server
