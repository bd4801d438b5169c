// The leaderboards read: the boards kept in memory (server/charts_cache.h), one answer body
// shared by every reader until a change replaces it.
#include "online/endpoints.h"
#include "server/app.h"

namespace server {
namespace {

void Register(ServerContext& ctx, Router& router) {
  ServerContext* c = &ctx;
  router.Add("GET", Pattern().Text(ApiPath(online::endpoints::kChartsRead)), [c](const Call&, HttpResponse& res) {
    auto body = c->charts.Get(c->CurrentWeek());
    AnswerText(res, *body, "application/json; charset=utf-8");
  });
}

const ApiGroup kGroup("charts", &Register);

}  // namespace
}  // namespace server
