// The parts of the HTTP interface every implementation shares: the client slot, Fetch as a
// task, origins. The implementation itself is http_curl.cpp (native) or web/http_fetch.cpp.
#include <cctype>
#include <mutex>
#include <utility>

#include "platform/http.h"

namespace platform {

std::string OriginOf(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return "";
  auto end = url.find_first_of("/?#", scheme + 3);
  std::string origin = url.substr(0, end);
  for (char& ch : origin) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return origin;
}

engine::Task<HttpResponse> HttpClient::Fetch(HttpRequest request) {
  engine::TaskSource<HttpResponse> source;
  engine::Task<HttpResponse> task = source.GetTask();
  Send(std::move(request), [source](HttpResponse response, std::exception_ptr failure) mutable {
    if (failure)
      source.SetException(failure);
    else
      source.SetResult(std::move(response));
  });
  return task;
}

namespace {

std::mutex& ClientMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<HttpClient>& ClientSlot() {
  static std::shared_ptr<HttpClient> client;
  return client;
}

}  // namespace

HttpClient& GetHttpClient() {
  std::lock_guard lock(ClientMutex());
  auto& slot = ClientSlot();
  if (!slot) slot = MakeDefaultHttpClient();
  return *slot;
}

void SetHttpClient(std::shared_ptr<HttpClient> client) {
  std::shared_ptr<HttpClient> old;
  {
    std::lock_guard lock(ClientMutex());
    old = std::exchange(ClientSlot(), std::move(client));
  }
  // `old` (a client winding down its exchanges) goes away outside the lock.
}

}  // namespace platform
