// The HTTP interface in the browser: every exchange is a fetch (emscripten's Fetch API), so
// the browser's TLS and its certificate checks stand in for the pinning, and the backend is
// reached on the page's own origin. Completions run on the main thread, from the browser's
// event loop, never inside a frame; requests of one lane still go one after another.
#include <emscripten/fetch.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/http.h"

namespace platform {

namespace {

class FetchHttpClient : public HttpClient {
 public:
  void Send(HttpRequest request, Completion done) override {
    auto job = std::make_unique<Job>();
    job->request = std::move(request);
    job->done = std::move(done);
    if (!job->request.lane.empty()) {
      auto& queue = lanes_[job->request.lane];
      queue.push_back(std::move(job));
      if (queue.size() == 1) Start(queue.front().get());
      return;
    }
    Start(job.release());
  }

 private:
  struct Job {
    HttpRequest request;
    Completion done;
    std::vector<std::string> headerStrings;
    std::vector<const char*> headers;
    FetchHttpClient* client = nullptr;
  };

  void Start(Job* job) {
    job->client = this;
    const HttpRequest& r = job->request;
    for (const std::string& h : r.headers) {
      auto colon = h.find(':');
      if (colon == std::string::npos) continue;
      std::string value = h.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      job->headerStrings.push_back(h.substr(0, colon));
      job->headerStrings.push_back(value);
    }
    for (const std::string& s : job->headerStrings) job->headers.push_back(s.c_str());
    job->headers.push_back(nullptr);

    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    std::strncpy(attr.requestMethod, r.method.c_str(), sizeof attr.requestMethod - 1);
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    attr.timeoutMSecs = static_cast<unsigned long>(r.totalTimeout.count());
    attr.requestHeaders = job->headers.data();
    if (r.method == "POST") {
      attr.requestData = r.body.data();
      attr.requestDataSize = r.body.size();
    }
    attr.userData = job;
    attr.onsuccess = &Finished;
    attr.onerror = &Finished;
    emscripten_fetch(&attr, r.url.c_str());
  }

  // Fetch calls onerror for statuses outside 2xx too; only status 0 is no answer at all.
  static void Finished(emscripten_fetch_t* fetch) {
    Job* job = static_cast<Job*>(fetch->userData);
    HttpResponse response;
    response.status = fetch->status;
    if (fetch->data && fetch->numBytes > 0) response.body.assign(fetch->data, static_cast<size_t>(fetch->numBytes));
    std::exception_ptr failure;
    if (fetch->status == 0)
      failure = std::make_exception_ptr(HttpError("no answer from " + OriginOf(job->request.url)));
    emscripten_fetch_close(fetch);
    FetchHttpClient* client = job->client;
    std::string lane = job->request.lane;
    if (job->done) job->done(std::move(response), failure);
    if (lane.empty()) {
      delete job;
      return;
    }
    auto& queue = client->lanes_[lane];
    queue.pop_front();  // the job itself
    if (!queue.empty()) client->Start(queue.front().get());
  }

  std::map<std::string, std::deque<std::unique_ptr<Job>>> lanes_;
};

}  // namespace

std::shared_ptr<HttpClient> MakeDefaultHttpClient() { return std::make_shared<FetchHttpClient>(); }

}  // namespace platform
