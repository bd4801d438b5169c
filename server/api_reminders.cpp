// The reminder texts read: the list of a language, as the operator set it or, until then,
// the built-in reminder in that language.
#include <charconv>

#include "online/endpoints.h"
#include "server/app.h"
#include "server/reminders.h"

namespace server {
namespace {

void ReadReminders(ServerContext& ctx, const Call& call, HttpResponse& res) {
  const std::string& text = call.Values.at(0);
  int lang = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), lang);
  if (ec != std::errc() || end != text.data() + text.size() || text.size() > 2)
    throw RequestError(400, "the language must be a number");
  if (lang < 0 || lang >= kLanguageCount) throw RequestError(404, "no such language");
  auto list = ctx.store.Reminders(lang);
  AnswerJson(res, online::ToJson(list ? *list : BuiltInReminders(lang)));
}

void Register(ServerContext& ctx, Router& router) {
  ServerContext* c = &ctx;
  namespace ep = online::endpoints;
  router.Add("GET", Pattern().Text(ApiPath(ep::kRemindersReadHead)).Value().Text(ep::kRemindersReadTail),
             [c](const Call& call, HttpResponse& res) { ReadReminders(*c, call, res); });
}

const ApiGroup kGroup("reminders", &Register);

}  // namespace
}  // namespace server
