#include "online/backend_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "core/board_runs.h"
#include "core/coordinator.h"
#include "core/services.h"
#include "engine/device.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "online/endpoints.h"

namespace online {

namespace {

namespace fs = std::filesystem;

constexpr const char* kBaseUrlSetting = "BackendBaseUrl";
constexpr const char* kCertificateSetting = "BackendCertificateFile";
constexpr const char* kEndpointsSetting = "BackendEndpoints";
// Connection set-up (TCP and TLS) and the whole exchange. A backend that never answers
// costs a read no more than the connect time-out.
constexpr std::chrono::seconds kConnectTimeout{3};
constexpr std::chrono::seconds kTotalTimeout{10};
constexpr const char* kJsonContentType = "Content-Type: application/json; charset=utf-8";
// The file that keeps this installation's upload secret, in the persistent data folder.
constexpr const char* kSecretFile = "installation.secret";
constexpr std::size_t kSecretBytes = 32;
// How often recordings of new bests left waiting (offline) are tried again.
constexpr std::chrono::seconds kBoardRunRetry{10};

const bool kRegistered = [] {
  engine::RegisterBehaviour<DataManager>("DataManager", [](auto&) {});
  return true;
}();

std::string Endpoint(const char* key) {
  const auto& all = engine::Settings();
  auto it = all.find(kEndpointsSetting);
  if (it == all.end() || !it->is_object())
    throw std::runtime_error(std::string("the settings have no \"") + kEndpointsSetting + "\" object");
  auto v = it->find(key);
  if (v == it->end() || !v->is_string())
    throw std::runtime_error(std::string("the setting \"") + kEndpointsSetting + "." + key + "\" is missing");
  return v->get<std::string>();
}

core::GeneralManager& Coordinator() {
  auto* manager = core::GeneralManager::instance.get();
  if (!manager) throw std::logic_error("the endpoint values cannot be deciphered: there is no coordinator");
  return *manager;
}

std::string Decipher(const std::string& stored) { return Coordinator().N2(stored); }

std::string SettingOr(const char* key, const std::string& fallback) {
  const auto& all = engine::Settings();
  auto it = all.find(key);
  return it != all.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// This installation's secret for the progress upload, made on first use: random bytes as
// hex in a file only the player can read. The server binds it to the PlayerId of the first
// upload that carries it, so another installation cannot overwrite this player's record.
std::string InstallationSecret() {
  fs::path file = engine::Paths::PersistentData() / kSecretFile;
  {
    std::ifstream in(file);
    std::string secret;
    if (in && std::getline(in, secret) && secret.size() == 2 * kSecretBytes) return secret;
  }
  std::random_device entropy;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (std::size_t n = 0; n < kSecretBytes; ++n) {
    auto b = static_cast<unsigned>(entropy()) & 0xffu;
    secret += kHex[b >> 4];
    secret += kHex[b & 0xf];
  }
  fs::path temp = file;
  temp += ".new";
  // Made private from its first byte: no moment in which others could read it.
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) throw std::runtime_error("cannot create " + temp.string());
  std::string line = secret + "\n";
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + temp.string());
  fs::rename(temp, file);
  return secret;
}

template <class T>
engine::Task<T> FailedWith(std::exception_ptr e) {
  return engine::FailedTask<T>(std::move(e));
}

}  // namespace

std::string Helper::q() { return Endpoint("q"); }
std::string Helper::i() { return Endpoint("i"); }
std::string Helper::w() { return Endpoint("w"); }
std::string Helper::t() { return Endpoint("t"); }
std::string Helper::u() { return Endpoint("u"); }
std::string Helper::z() { return Endpoint("z"); }
std::string Helper::e() { return Endpoint("e"); }
std::string Helper::y() { return Endpoint("y"); }

std::string EscapePathSegment(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // A segment of dots alone would be read as "this folder" or "the folder above".
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // "@" may stand in a segment as it is, which keeps e-mail addresses readable in logs.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '@') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

bool ParseCheckBody(const std::string& body) {
  auto space = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  std::size_t b = 0;
  std::size_t e = body.size();
  while (b < e && space(static_cast<unsigned char>(body[b]))) ++b;
  while (e > b && space(static_cast<unsigned char>(body[e - 1]))) --e;
  std::string word;
  for (std::size_t k = b; k < e; ++k) word += static_cast<char>(std::tolower(static_cast<unsigned char>(body[k])));
  if (word == "true") return true;
  if (word == "false") return false;
  std::string shown = body.size() > 40 ? body.substr(0, 40) + "..." : body;
  throw BackendError("the check's answer is not true or false: \"" + shown + "\"");
}

void RequireSuccess(const platform::HttpResponse& response, const std::string& url) {
  if (response.status >= 200 && response.status < 300) return;
  throw BackendError("GET " + url + " answered with status " + std::to_string(response.status));
}

// --- life ---

void DataManager::Awake() {
  if (!engine::RegisterSingleton(this)) return;
  engine::SceneManager::KeepOnLoad(object());
  BaseUrl = SettingOr(kBaseUrlSetting, "");
}

// --- requests ---

platform::HttpRequest DataManager::NewRequest(const std::string& method, const std::string& url) const {
  platform::HttpRequest request;
  request.method = method;
  request.url = BaseUrl + url;
  request.connectTimeout = kConnectTimeout;
  request.totalTimeout = kTotalTimeout;
  request.trustedCertificateFile = SettingOr(kCertificateSetting, "");
  // The signed-in account's token: the progress read and the user-name check answer only
  // to it, and it lets this account's progress be uploaded from another installation.
  if (core::AccountService* accounts = core::Services::Accounts())
    if (std::optional<std::string> token = accounts->AccessToken())
      request.headers.push_back("Authorization: Bearer " + *token);
  return request;
}

void DataManager::StartPost(std::string url, std::string json) {
  StartUpload(std::move(url), std::move(json), kJsonContentType);
}

void DataManager::StartUpload(std::string url, std::string body, const char* contentType,
                              std::vector<std::string> extraHeaders, platform::HttpClient::Completion done) {
  platform::HttpRequest request = NewRequest("POST", url);
  request.headers.push_back(contentType);
  for (std::string& h : extraHeaders) request.headers.push_back(std::move(h));
  request.body = std::move(body);
  // Uploads leave in the order they were made: two progress uploads racing on their own
  // threads could arrive the wrong way round, and the older record would replace the newer
  // (a registration's user name lost to the day's earlier upload, say).
  request.lane = "uploads";
  try {
    request.headers.push_back(std::string(endpoints::kInstallationSecretHeader) + ": " + InstallationSecret());
  } catch (const std::exception&) {
    // Without a secret the server may refuse the upload; an upload's outcome is nobody's
    // business, so it goes out anyway.
  }
  try {
    platform::GetHttpClient().Send(std::move(request), std::move(done));
  } catch (const std::exception&) {
    // Even a request that cannot be started is a lost upload, not the caller's failure.
  }
}

void DataManager::InsertGeneralData(core::GeneralData data) {
  std::string url = Decipher(Helper::q());
  StartRoutine(Insert(std::move(data), std::move(url)));
}

void DataManager::InsertUsername(InsertUsernameDTO data) {
  std::string url = Decipher(Helper::i());
  StartRoutine(Insert(std::move(data), std::move(url)));
}

void DataManager::InsertTournamentScore(GameDto game) {
  std::string url = Decipher(Helper::w());
  StartRoutine(Insert(std::move(game), std::move(url)));
}

void DataManager::InsertTournamentReplay(const std::string& gameId, std::string recording) {
  StartUpload(std::string(endpoints::kTournamentReplayHead) + EscapePathSegment(gameId), std::move(recording),
              "Content-Type: application/octet-stream");
}

namespace {

// Whether the server has answered for a best-run recording for good: taken (2xx), or refused
// for what it is (4xx). No answer, a server fault, a rate limit, or no progress record there
// yet (404: the record it proves did not arrive) leave it waiting for the next upload.
bool Settled(const platform::HttpResponse& r, const std::exception_ptr& failure) {
  if (failure) return false;
  if (r.status >= 200 && r.status < 300) return true;
  return r.status >= 400 && r.status < 500 && r.status != 404 && r.status != 408 && r.status != 429;
}

}  // namespace

void DataManager::SendBoardRuns() {
  std::shared_ptr<std::atomic<int>> underWay = boardRunsUnderWay_;
  for (core::WaitingRun& run : core::WaitingBoardRuns()) {
    std::string url = std::string(endpoints::kBoardRunHead) + EscapePathSegment(run.PlayerId) + "/" +
                      std::to_string(run.Week) + "/" + EscapePathSegment(run.RunId);
    std::string runId = run.RunId;
    StartUpload(std::move(url), std::move(run.Recording), "Content-Type: application/octet-stream",
                {std::string(endpoints::kRunSecondsHeader) + ": " + std::to_string(run.Seconds)},
                [runId, underWay](platform::HttpResponse response, std::exception_ptr failure) {
                  if (Settled(response, failure)) core::BoardRunDelivered(runId);
                  --*underWay;
                });
    ++*underWay;
  }
}

engine::Routine DataManager::SendLeftBoardRuns() {
  while (true) {
    co_await engine::Seconds(kBoardRunRetry.count());
    core::GeneralManager* c = core::GeneralManager::instance.get();
    if (!c || !c->IsOnline || *boardRunsUnderWay_ > 0) continue;
    try {
      if (!core::WaitingBoardRuns().empty()) c->SyncData(true);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the waiting recordings were not sent: %s\n", e.what());
    }
  }
}

void DataManager::Start() { StartRoutine(SendLeftBoardRuns()); }

engine::Task<ChartsWrapperDTO> DataManager::GetChartsWrapperAsync() {
  try {
    return GetAsAsync<ChartsWrapperDTO>(Decipher(Helper::t()));
  } catch (...) {
    return FailedWith<ChartsWrapperDTO>(std::current_exception());
  }
}

engine::Task<core::NotificationsDto> DataManager::GetNotificationsAsync(int langId) {
  try {
    std::string url =
        std::string(endpoints::kRemindersReadHead) + EscapePathSegment(std::to_string(langId)) + Decipher(Helper::z());
    return GetAsAsync<core::NotificationsDto>(std::move(url));
  } catch (...) {
    return FailedWith<core::NotificationsDto>(std::current_exception());
  }
}

engine::Task<core::GeneralData> DataManager::GetGeneralData(std::string email) {
  try {
    std::string url = std::string(endpoints::kProgressReadHead) + EscapePathSegment(email) + Decipher(Helper::u());
    return Read<core::GeneralData>(std::move(url), [](const std::string& body) {
      return core::GeneralData(FromWireText<core::GeneralDataDTO>(body));
    });
  } catch (...) {
    return FailedWith<core::GeneralData>(std::current_exception());
  }
}

engine::Task<bool> DataManager::Check(std::string url) {
  return Read<bool>(std::move(url), [](const std::string& body) { return ParseCheckBody(body); });
}

engine::Task<bool> DataManager::CanStartTournament(std::string username) {
  try {
    return Check(std::string(endpoints::kTournamentCheckHead) + EscapePathSegment(username) + Decipher(Helper::e()));
  } catch (...) {
    return FailedWith<bool>(std::current_exception());
  }
}

engine::Task<bool> DataManager::CanUseUsernameAsync(std::string username, std::string email) {
  try {
    return Check(std::string(endpoints::kUsernameCheckHead) + EscapePathSegment(username) + "/" +
                 EscapePathSegment(email) + Decipher(Helper::y()));
  } catch (...) {
    return FailedWith<bool>(std::current_exception());
  }
}

// --- the coordinator's services ---

namespace {

DataManager& Client() {
  auto* client = DataManager::instance.get();
  if (!client) throw std::logic_error("there is no backend client (DataManager) in the scene");
  return *client;
}

class DataManagerUploads : public core::BackendUploads {
 public:
  void InsertGeneralData(const core::GeneralData& data) override {
    Client().InsertGeneralData(data);
    // The recordings that prove its bests follow it, on the same lane.
    Client().SendBoardRuns();
  }
  void InsertUsername(const std::string& username, const std::string& email) override {
    Client().InsertUsername(InsertUsernameDTO(username, email));
  }
};

class DataManagerReminderTexts : public core::ReminderTexts {
 public:
  engine::Task<core::NotificationsDto> GetNotificationsAsync(int langId) override {
    try {
      return Client().GetNotificationsAsync(langId);
    } catch (...) {
      return FailedWith<core::NotificationsDto>(std::current_exception());
    }
  }
};

}  // namespace

void InstallBackendServices() {
  core::Services::SetUploads(std::make_shared<DataManagerUploads>());
  core::Services::SetReminders(std::make_shared<DataManagerReminderTexts>());
  core::Services::SetProbe(std::make_shared<core::NetworkProbe>());
}

}  // namespace online
