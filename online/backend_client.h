// The game's only gateway to its backend: uploads that are sent and forgotten, and reads and
// yes/no checks whose answer a caller polls as an engine Task.
//
// Every request builds its URL from the "BackendBaseUrl" setting and one of the eight stored
// endpoint values (Helper), deciphered by the coordinator (GeneralManager::N2) just before
// the request; each exchange gets a fresh HTTP client (platform/http.h) on a worker thread
// and is forgotten afterwards. Requests trust only the certificate named by the
// "BackendCertificateFile" setting (its public key pinned); with none named, the system's
// certificate authorities.
//
// Reads and checks fail their task on any failure: no answer, time-out, an answer whose
// status is not 2xx, a body that is not the expected JSON object (or, for a check, not the
// word true or false). Uploads report nothing to anybody.
//
// Main thread only (the worker threads touch no scene object).
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/records.h"
#include "engine/object.h"
#include "engine/ref.h"
#include "engine/routine.h"
#include "online/wire_records.h"
#include "platform/http.h"

namespace online {

// A read or check that got an answer the game cannot use.
class BackendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stored (enciphered) endpoint values, from the "BackendEndpoints" object of the
// deployment settings. Each throws naming the key when it is missing.
struct Helper {
  static std::string q();  // whole path of the progress upload
  static std::string i();  // whole path of the user-name upload
  static std::string w();  // whole path of the tournament game upload
  static std::string t();  // whole path of the leaderboards read
  static std::string u();  // tail after the e-mail address of the progress read
  static std::string z();  // tail after the language number of the reminder texts read
  static std::string e();  // tail after the user name of the tournament start check
  static std::string y();  // tail after the e-mail address of the user-name check
};

// Escapes text for one URL path segment: everything but ASCII letters, digits and "-._~@"
// as %XX, so no text can add a segment, a query or a fragment.
std::string EscapePathSegment(const std::string& text);
// A check's answer: "true" or "false" in any case, white space around ignored. Throws
// BackendError for anything else.
bool ParseCheckBody(const std::string& body);

class DataManager : public engine::Behaviour {
 public:
  inline static engine::Ref<DataManager> instance;

  // --- uploads: started and forgotten ---
  // A failure to decipher the path is raised here, before anything is sent.
  void InsertGeneralData(core::GeneralData data);
  void InsertUsername(InsertUsernameDTO data);
  void InsertTournamentScore(GameDto game);
  // A tournament run's recording for the game `gameId`, after that game's record.
  void InsertTournamentReplay(const std::string& gameId, std::string recording);
  // The recordings of new bests still waiting (gameplay/board_runs.h), each after the
  // uploads made before it. One the server answered for waits no more.
  void SendBoardRuns();

  // --- reads and checks ---
  engine::Task<ChartsWrapperDTO> GetChartsWrapperAsync();
  engine::Task<core::NotificationsDto> GetNotificationsAsync(int langId);
  // The server's copy of the progress of `email`, as a GeneralData (version this build's).
  engine::Task<core::GeneralData> GetGeneralData(std::string email);
  engine::Task<bool> CanStartTournament(std::string username);
  engine::Task<bool> CanUseUsernameAsync(std::string username, std::string email);

  // One upload of `data` as JSON, POSTed to BaseUrl + url: a routine on this object that
  // starts the request and ends; nothing waits for the answer.
  template <class T>
  engine::Routine Insert(T data, std::string url) {
    StartPost(std::move(url), ToWireText(data));
    co_return;
  }
  // One read of the record type T from BaseUrl + url.
  template <class T>
  engine::Task<T> GetAsAsync(std::string url) {
    return Read<T>(std::move(url), [](const std::string& body) { return FromWireText<T>(body); });
  }

  // Registers as instance and stays across scene loads; a duplicate destroys its object.
  void Awake() override;
  // Starts the routine that sends recordings left waiting while offline.
  void Start() override;

 private:
  // The request every exchange starts from: the URL, the trusted certificate, the time-outs.
  platform::HttpRequest NewRequest(const std::string& method, const std::string& url) const;
  void StartPost(std::string url, std::string json);
  void StartUpload(std::string url, std::string body, const char* contentType,
                   std::vector<std::string> extraHeaders = {}, platform::HttpClient::Completion done = nullptr);
  // Sends a GET and ends the task with parse(body) for a 2xx answer, else with the failure.
  // `parse` runs on the worker thread.
  template <class T, class Parse>
  engine::Task<T> Read(std::string url, Parse parse);
  engine::Task<bool> Check(std::string url);

  // Every kBoardRunRetry of game time: when the game is online and recordings of new bests
  // wait with none under way, a progress upload (which they follow), as at a new best.
  engine::Routine SendLeftBoardRuns();

  std::string BaseUrl;  // "BackendBaseUrl": absolute HTTPS, ends with "/"
  // Best-run recordings sent and not answered yet; shared with the answers' threads.
  std::shared_ptr<std::atomic<int>> boardRunsUnderWay_ = std::make_shared<std::atomic<int>>(0);
};

// Throws BackendError naming the URL unless the status is 2xx.
void RequireSuccess(const platform::HttpResponse& response, const std::string& url);

template <class T, class Parse>
engine::Task<T> DataManager::Read(std::string url, Parse parse) {
  engine::TaskSource<T> source;
  engine::Task<T> task = source.GetTask();
  platform::HttpRequest request = NewRequest("GET", url);
  std::string full = request.url;
  platform::GetHttpClient().Send(
      std::move(request), [source, parse, full](platform::HttpResponse response, std::exception_ptr failure) mutable {
        if (failure) {
          source.SetException(failure);
          return;
        }
        try {
          RequireSuccess(response, full);
          source.SetResult(parse(response.body));
        } catch (...) {
          source.SetException(std::current_exception());
        }
      });
  return task;
}

// Installs the real backend services in the coordinator's service slots: the progress and
// user-name uploads and the reminder texts read through DataManager::instance, and the
// connectivity probe over HTTP.
void InstallBackendServices();

}  // namespace online
