// The leaderboards read: all-time and weekly boards built from the stored progress, and the
// tournament board from the tournament rules; one answer body shared by every reader until a
// write changes it.
#include "online/endpoints.h"
#include "server/app.h"

namespace server {
namespace {

void Register(ServerContext& ctx, Router& router) {
  ServerContext* c = &ctx;
  router.Add("GET", Pattern().Text(ApiPath(online::endpoints::kChartsRead)), [c](const Call&, HttpResponse& res) {
    auto body = c->charts.Get(*c, c->CurrentWeek());
    AnswerText(res, *body, "application/json; charset=utf-8");
  });
}

const ApiGroup kGroup("charts", &Register);

}  // namespace
}  // namespace server
