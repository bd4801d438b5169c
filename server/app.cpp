#include "server/app.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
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

std::map<std::string, ApiRegistrar>& Groups() {
  static std::map<std::string, ApiRegistrar> groups;
  return groups;
}

}  // namespace

ApiGroup::ApiGroup(const char* name, ApiRegistrar registrar) { Groups()[name] = registrar; }

void RegisterAllApis(ServerContext& ctx, Router& router) {
  for (const auto& [name, registrar] : Groups()) registrar(ctx, router);
}

std::string ApiPath(std::string_view piece) { return std::string(online::endpoints::kBasePath) + std::string(piece); }

ServerContext::ServerContext(Store& s)
    : store(s),
      accounts(std::make_shared<NoAccounts>()),
      tournament(std::make_shared<MonthlyTournament>(ScoreLimit::FromGameScene())) {}

std::string ServerContext::NowText() const {
  auto now = std::chrono::floor<std::chrono::seconds>(engine::GetClock().UtcNow());
  return engine::FormatDateTime(engine::DateTime(now));
}

std::string ServerContext::NowStamp() const {
  auto now = engine::GetClock().UtcNow();
  auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  char frac[8];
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
  if (header->size() <= kBearer.size() || std::string_view(*header).substr(0, kBearer.size()) != kBearer)
    return std::nullopt;
  return accounts->Authenticate(std::string_view(*header).substr(kBearer.size()));
}

std::shared_ptr<const std::string> ChartsCache::Get(ServerContext& ctx, int week) {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (now - lastOperatorCheck_ >= std::chrono::seconds(1) || operatorVersion_ < 0) {
    lastOperatorCheck_ = now;
    std::int64_t v = ctx.store.OperatorVersion();
    if (v != operatorVersion_) {
      operatorVersion_ = v;
      ++generation_;
    }
  }
  std::string month = ctx.CurrentMonth();
  if (body_ && builtGeneration_ == generation_ && builtWeek_ == week && builtMonth_ == month) return body_;
  std::uint64_t building = generation_;
  online::ChartsWrapperDTO charts;
  Shown shown;
  shown.week = week;
  for (const auto& r : ctx.store.AllTimeChart(kRows)) charts.highscoreChart.push_back({r.Username, r.Score, r.Week});
  for (const auto& r : ctx.store.WeeklyChart(week, kRows)) charts.weeklyChart.push_back({r.Username, r.Score, r.Week});
  for (const auto* board : {&charts.highscoreChart, &charts.weeklyChart})
    for (const auto& p : *board) shown.names.push_back(LowerAscii(p.username));
  std::sort(shown.names.begin(), shown.names.end());
  if (charts.highscoreChart.size() >= static_cast<std::size_t>(kRows))
    shown.allTimeFloor = charts.highscoreChart.back().score;
  if (charts.weeklyChart.size() >= static_cast<std::size_t>(kRows)) shown.weeklyFloor = charts.weeklyChart.back().score;
  shown_ = std::move(shown);
  charts.tournamentChart = ctx.tournament->Board(ctx);
  body_ = std::make_shared<const std::string>(online::ToWireText(charts));
  builtGeneration_ = building;
  builtWeek_ = week;
  builtMonth_ = month;
  return body_;
}

void ChartsCache::Invalidate() {
  std::lock_guard lock(mutex_);
  ++generation_;
}

bool ChartsCache::OnBoard(const PlayerRow& row) const {
  return !row.Username.empty() &&
         std::binary_search(shown_.names.begin(), shown_.names.end(), LowerAscii(row.Username));
}

void ChartsCache::NoteChange(const PlayerRow* before, const PlayerRow& after) {
  std::lock_guard lock(mutex_);
  if (builtGeneration_ != generation_) return;  // nothing built to keep
  // The boards rank proven scores (SettleBoardRun invalidates when one moves), so a progress
  // upload changes them only through the name it shows: a new player has no proven score yet.
  if (!before || (before->Username == after.Username && before->Hidden == after.Hidden)) return;
  if (OnBoard(*before) || !after.Username.empty()) ++generation_;
}

std::string HashSecret(std::string_view secret) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(secret.data(), secret.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

bool SameHash(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool IsPlayerId(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = s[i];
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool IsUsername(std::string_view s) {
  return !s.empty() && s.size() <= 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool SameEmail(std::string_view a, std::string_view b) { return LowerAscii(a) == LowerAscii(b); }

bool IsPlausibleEmail(std::string_view s) {
  auto at = s.find('@');
  return s.size() >= 3 && s.size() <= 254 && at != std::string_view::npos && at != 0 && at != s.size() - 1;
}

}  // namespace server
