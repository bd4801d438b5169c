// The server's own cheap answer: 200 with an empty body, touching nothing. The game's
// connectivity probe uses it (HEAD), and the load benchmark measures against it.
#include "online/endpoints.h"
#include "server/app.h"

namespace server {
namespace {

void Register(ServerContext&, Router& router) {
  router.Add("GET", Pattern().Text(ApiPath(online::endpoints::kHealth)),
             [](const Call&, HttpResponse& res) { AnswerText(res, "", "text/plain; charset=utf-8"); });
}

const ApiGroup kGroup("health", &Register);

}  // namespace
}  // namespace server
