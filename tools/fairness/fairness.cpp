#include "tools/fairness/fairness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "core/coordinator.h"
#include "engine/device.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "gameplay/character.h"
#include "gameplay/level_streamer.h"
#include "gameplay/pickups.h"
#include "gameplay/run_controller.h"

namespace fairness {
namespace {

using gameplay::GameManager;
using gameplay::LevelsManager;
using gameplay::Player;
using gameplay::PlayerStatus;

constexpr uint64_t kSeed = 7;
// The second tap comes at least this many frames after the first (the finger must come up
// in between) and at most this many.
constexpr int kSecondTapFrom = 3;
constexpr int kSecondTapTo = 75;
// First taps of a double jump are tried from this many frames before the hazard.
constexpr int kDoubleRows = 100;
// A hazard only passed on the way has its taps tried from this many frames before it first.
constexpr int kPassedRows = 60;
// A try has got past its hazard once it has landed this far beyond where the character met
// it, or is still alive this many frames on.
constexpr float kPastHazard = 1.0f;
constexpr int kTryFrames = 300;
// Landed again this far before the hazard, a try is back to running at it.
constexpr float kBackOnGround = 2.0f;
// A revival comes this long after the death (the player reads the offer).
constexpr int kReviveDelay = 30;
// A run is given up when no hazard comes in this many frames (a minute).
constexpr int kCourseFrames = 3600;
// A tap that died this far before the ground ended at the hazard died on something that
// kills nobody who runs on without tapping: a trap.
constexpr float kTrapMargin = 0.5f;
// The tutorial's jump and double jump (the second at the jump's apex, 0.36 s on), made on
// the opening's flat runway.
constexpr int kTutorialJumpFrame = 180;
constexpr int kTutorialApexFrames = 22;

// The Game scene trimmed to what plays: the run controller, the input, the character, the
// streamer and the start ground (and the tutorial with its runway for the tutorial run).
nlohmann::json StageScene(bool tutorial) {
  nlohmann::json doc = engine::SceneBuilder::ReadSceneFile("Game");
  std::set<std::string> keep = {"GameManager", "Input", "Player", "LevelsManager", "StartGround"};
  if (tutorial) keep.insert({"Tutorial", "TutorialRunway"});
  nlohmann::json objects = nlohmann::json::array();
  for (auto& o : doc["objects"]) {
    if (!keep.count(o.value("name", ""))) continue;
    if (o.value("name", "") == "GameManager" && !tutorial)
      for (auto& b : o["behaviours"])
        if (b.contains("TutorialObj")) b["TutorialObj"] = nullptr;
    objects.push_back(o);
  }
  doc["objects"] = objects;
  return doc;
}

float PieceLength(const engine::Template& t) {
  auto root = engine::SceneBuilder::BuildTemplate(t);
  std::function<float(engine::Object&, float)> visit = [&](engine::Object& o, float x) -> float {
    float at = x + o.localPosition().x;
    if (o.name == "NextLevel") return at + 0.1f;
    for (auto& c : o.children())
      if (float l = visit(*c, at); l > 0) return l;
    return 0;
  };
  return visit(*root, 0);
}

struct Outcome {
  int32_t endFrame = 0;
  float x = 0, y = 0;
  uint8_t dead = 0;
  uint8_t revivable = 0;
  uint8_t kind = 0;        // 0 enemy, 1 blocked, 2 fall
  float start = 0;         // a death without a tap: where the character last stood on something
  uint8_t fromGround = 0;  // the tap was a take-off (not a tap in the air)
};

const char* KindName(int kind) { return kind == 0 ? "enemy" : kind == 1 ? "blocked" : "fall"; }

// Runs `work` in a copy of this process and hands back the bytes it returns.
std::vector<uint8_t> InCopy(const std::function<std::vector<uint8_t>()>& work) {
  int fd[2];
  if (pipe(fd) != 0) throw std::runtime_error(std::string("fairness: pipe: ") + std::strerror(errno));
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fairness: fork: ") + std::strerror(errno));
  if (pid == 0) {
    close(fd[0]);
    int code = 0;
    try {
      std::vector<uint8_t> out = work();
      size_t done = 0;
      while (done < out.size()) {
        ssize_t n = write(fd[1], out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fairness: a try failed: %s\n", e.what());
      code = 3;
    }
    close(fd[1]);
    _exit(code);
  }
  close(fd[1]);
  std::vector<uint8_t> in;
  uint8_t buf[4096];
  while (true) {
    ssize_t n = read(fd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    in.insert(in.end(), buf, buf + n);
  }
  close(fd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("fairness: a try ended abnormally");
  return in;
}

template <class T>
std::vector<uint8_t> Bytes(const T& v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// One play of a course in a fresh world: the taps and the revival of its script, and the
// streamer led through the course's pieces.
class Sim {
 public:
  Sim(const Course& course, const nlohmann::json& scene, const std::vector<int>& taps, int reviveFrame)
      : course_(course), taps_(taps), reviveFrame_(reviveFrame) {
    engine::SetRandomSeed(kSeed);
    if (course.tutorial) {
      holder_ = std::make_unique<engine::Object>("GeneralManager");
      auto& gm = holder_->AddBehaviour(std::make_unique<core::GeneralManager>(), "GeneralManager");
      gm.cache.IsTutorial = true;
      core::GeneralManager::instance = gm.RefTo(&gm);
    }
    world_ = std::make_unique<engine::World>();
    world_->LoadSceneDocument("Game", scene);
    LevelsManager& streamer = *LevelsManager::instance;
    streamer.Levels = {engine::LoadTemplate(course.levels[0]), engine::LoadTemplate(course.levels[0])};
    streamer.PowerUpSpawnWait = 1e9f;
    streamer.ForcedForm = course.form;
    if (!course.powerUp.empty()) {
      streamer.PowerUps = {engine::LoadTemplate(course.powerUp)};
      streamer.CanSpawnPowerUp = !course.powerUpAfter;
    }
  }
  ~Sim() {
    world_.reset();
    if (holder_) core::GeneralManager::instance.reset();
  }
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  engine::World& world() { return *world_; }
  int frame() const { return static_cast<int>(world_->frameCount()); }
  GameManager* game() const { return GameManager::instance.get(); }
  Player& player() const { return *Player::instance; }
  bool Dead() const { return game() && game()->GameOver; }
  bool Landed() const {
    return player().CurrentStatus == PlayerStatus::Running && player().rb2d &&
           std::abs(player().rb2d->Velocity().y) < 0.05f;
  }
  float X() const { return player().object().Position().x; }
  float Y() const { return player().object().Position().y; }

  // One frame, with the script's tap or revival if it falls on it, plus `tap`.
  void Step(bool tap = false) {
    int f = frame();
    if (tap || std::binary_search(taps_.begin(), taps_.end(), f)) world_->scriptedInput()->Tap();
    if (f == reviveFrame_ && game()) {
      game()->ReviveByAdStart();
      game()->ReviveByAdFinished();
    }
    world_->Frame();
    Lead();
    if (track_) Track();
  }
  // Notes the pieces as they are placed (they remove themselves once passed).
  void TrackPieces() { track_ = true; }

  // Plays on without taps until the character has got past the hazard met at `hazardX`
  // (first touched at `hazardStart`, the last ground before it), or dies. A try that lands
  // again before the hazard is back where it started, one jump spent: it counts as a death
  // at the hazard.
  Outcome Try(float hazardStart, float hazardX, int deathFrame) {
    int until = std::max(frame(), deathFrame) + kTryFrames;
    bool leftGround = false;
    while (frame() < until) {
      Step();
      if (Dead()) return Death();
      if (!Landed()) leftGround = true;
      if (leftGround && Landed() && X() < hazardStart - kBackOnGround) {
        Outcome o = Death();
        o.x = hazardX;
        o.revivable = 0;
        return o;
      }
      if (Landed() && X() >= hazardX + kPastHazard) break;
    }
    Outcome o;
    o.endFrame = frame();
    o.x = X();
    o.y = Y();
    return o;
  }

  Outcome Death() const {
    Outcome o;
    o.endFrame = frame();
    o.x = X();
    o.y = Y();
    o.dead = 1;
    o.revivable = game()->CanRevive && !game()->InvalidGame;
    o.kind = game()->InvalidGame ? 2 : TouchingEnemy() ? 0 : 1;
    return o;
  }

  // The placed pieces of the course, by x.
  struct Placed {
    std::string name;
    float x;
    bool level;
  };
  const std::vector<Placed>& Pieces() const { return seen_; }

 private:
  // Leads the streamer through the course: after the first segment the second one follows,
  // and a power-up piece due after the first segment is placed next.
  void Lead() {
    if (ledOn_) return;
    for (auto& r : world_->roots())
      if (r->name == course_.levels[0]) {
        LevelsManager& streamer = *LevelsManager::instance;
        streamer.Levels = {engine::LoadTemplate(course_.levels[1]), engine::LoadTemplate(course_.levels[1])};
        if (!course_.powerUp.empty() && course_.powerUpAfter) streamer.CanSpawnPowerUp = true;
        ledOn_ = true;
        return;
      }
  }

  void Track() {
    for (auto& r : world_->roots()) {
      if (r->IsDestroyed()) continue;
      bool level = std::find(course_.levels.begin(), course_.levels.end(), r->name) != course_.levels.end() ||
                   (!course_.powerUp.empty() && r->name == course_.powerUp);
      bool other = r->name == "LeafesGift" || r->name == "TyreTutorial";
      if (!level && !other) continue;
      float x = r->Position().x;
      bool known = false;
      for (auto& p : seen_) known = known || (p.name == r->name && p.x == x);
      if (!known) seen_.push_back({r->name, x, level});
    }
    std::sort(seen_.begin(), seen_.end(), [](const Placed& a, const Placed& b) { return a.x < b.x; });
  }

  bool TouchingEnemy() const {
    engine::Vec2 p = player().object().Position();
    for (engine::Object* o : world_->FindWithTag("Enemy")) {
      if (!o->GetBehaviour<gameplay::Enemy>()) continue;
      for (auto& c : o->colliders()) {
        engine::Vec2 at = o->Position() + c->offset;
        if (std::abs(at.x - p.x) < c->size.x / 2 + 0.5f && std::abs(at.y - p.y) < c->size.y / 2 + 0.6f) return true;
      }
    }
    return false;
  }

  const Course& course_;
  std::vector<int> taps_;
  int reviveFrame_;
  std::unique_ptr<engine::Object> holder_;
  std::unique_ptr<engine::World> world_;
  bool ledOn_ = false;
  bool track_ = false;
  std::vector<Placed> seen_;
};

// The widest run of true values; its first index.
std::pair<int, int> WidestRun(const std::vector<bool>& ok) {
  int best = 0, bestAt = -1, run = 0;
  for (int i = 0; i < static_cast<int>(ok.size()); ++i) {
    run = ok[i] ? run + 1 : 0;
    if (run > best) {
      best = run;
      bestAt = i - run + 1;
    }
  }
  return {best, bestAt};
}

struct Swept {
  int window = 0;
  Via via = Via::None;
  std::vector<int> taps;  // the taps in the middle of the widest window
  int traps = 0;
  std::vector<Outcome> singles;
  int firstTap = 0;
  int holes = 0;
  int closes = -1;
};

// Sweeps the taps of one hazard: the script's taps up to `from`, then a first tap at each
// frame from `from` to the death frame, and, with `doubles`, when single taps leave less than a
// fair window, a second tap at each frame after every first one.
Swept SweepFrom(const Course& course, const nlohmann::json& scene, const std::vector<int>& taps, int reviveFrame,
                int from, const Outcome& death, bool doubles, bool stopEarly = false) {
  Swept s;
  s.firstTap = from;
  int count = death.endFrame - from + 1;
  {
    Sim sim(course, scene, taps, reviveFrame);
    while (sim.frame() < from) sim.Step();
    int run = 0, widest = 0;
    for (int k = 0; k < count && !sim.Dead(); ++k) {
      // Once a fair window has closed and the frames left could not hold a wider one, the
      // rest changes nothing but the count of holes, which only a full sweep reports.
      if (stopEarly && run == 0 && widest >= kMinWindowFrames && count - k <= widest) break;
      bool fromGround = sim.Landed();
      auto bytes = InCopy([&] {
        sim.Step(true);
        return Bytes(sim.Dead() ? sim.Death() : sim.Try(death.start, death.x, death.endFrame));
      });
      Outcome o;
      std::memcpy(&o, bytes.data(), std::min(bytes.size(), sizeof o));
      o.fromGround = fromGround;
      s.singles.push_back(o);
      run = o.dead ? 0 : run + 1;
      widest = std::max(widest, run);
      sim.Step();
    }
  }
  std::vector<bool> ok;
  for (auto& o : s.singles) {
    ok.push_back(!o.dead);
    if (o.dead && o.fromGround && o.x < death.start - kTrapMargin) ++s.traps;
  }
  if (std::getenv("TUMBLEFERN_FAIRNESS_TRACE"))
    for (size_t k = 0; k < s.singles.size(); ++k)
      std::fprintf(stderr, "  tap %d: %s at x %.2f y %.2f frame %d\n", from + static_cast<int>(k),
                   s.singles[k].dead ? KindName(s.singles[k].kind) : "past", s.singles[k].x, s.singles[k].y,
                   s.singles[k].endFrame);
  auto [width, at] = WidestRun(ok);
  {
    int first = -1, last = -1;
    for (int k = 0; k < static_cast<int>(ok.size()); ++k)
      if (ok[static_cast<size_t>(k)]) {
        if (first < 0) first = k;
        last = k;
      }
    for (int k = first + 1; first >= 0 && k < last; ++k)
      if (!ok[static_cast<size_t>(k)] && s.singles[static_cast<size_t>(k)].fromGround) ++s.holes;
    if (width > 0) s.closes = death.endFrame - (from + at + width - 1);
  }
  s.window = width;
  s.via = width > 0 ? Via::Single : Via::None;
  if (width > 0) s.taps = {from + at + width / 2};
  if (width >= kMinWindowFrames || !doubles) return s;

  // Two taps: rows are first taps (from the last 100 frames, as long as a double jump is in
  // the air), columns second taps (absolute frames); the window is the side of the largest
  // square of surviving pairs, so both taps have that much room.
  int firstFrame = std::max(from, death.endFrame - kDoubleRows);
  int rows = static_cast<int>(s.singles.size()) - (firstFrame - from);
  int cols = death.endFrame + kSecondTapTo - firstFrame + 1;
  std::vector<std::vector<bool>> grid(static_cast<size_t>(std::max(rows, 0)),
                                      std::vector<bool>(static_cast<size_t>(cols), false));
  {
    Sim sim(course, scene, taps, reviveFrame);
    while (sim.frame() < firstFrame) sim.Step();
    for (int k = 0; k < rows && !sim.Dead(); ++k) {
      int firstAt = sim.frame();
      int end = std::min(s.singles[static_cast<size_t>(firstAt - from)].endFrame, firstAt + kSecondTapTo);
      auto row = InCopy([&] {
        std::vector<uint8_t> bits;
        sim.Step(true);
        while (sim.frame() < firstAt + kSecondTapFrom && !sim.Dead()) sim.Step();
        while (sim.frame() < end && !sim.Dead()) {
          auto b = InCopy([&] {
            sim.Step(true);
            return std::vector<uint8_t>{
                static_cast<uint8_t>(sim.Dead() ? 0 : !sim.Try(death.start, death.x, death.endFrame).dead)};
          });
          bits.push_back(static_cast<uint8_t>(b.empty() ? 0 : b[0]));
          sim.Step();
        }
        return bits;
      });
      for (size_t j = 0; j < row.size(); ++j) {
        int col = firstAt + kSecondTapFrom + static_cast<int>(j) - firstFrame;
        if (col >= 0 && col < cols) grid[static_cast<size_t>(k)][static_cast<size_t>(col)] = row[j] != 0;
      }
      sim.Step();
    }
  }
  std::vector<std::vector<int>> side(grid.size(), std::vector<int>(static_cast<size_t>(cols), 0));
  int best = 0, bestK = -1, bestJ = -1;
  for (size_t k = 0; k < grid.size(); ++k)
    for (size_t j = 0; j < static_cast<size_t>(cols); ++j) {
      if (!grid[k][j]) continue;
      int v = 1;
      if (k > 0 && j > 0) v = 1 + std::min({side[k - 1][j], side[k][j - 1], side[k - 1][j - 1]});
      side[k][j] = v;
      if (v > best) {
        best = v;
        bestK = static_cast<int>(k);
        bestJ = static_cast<int>(j);
      }
    }
  if (best > s.window) {
    s.window = best;
    s.via = Via::Double;
    s.taps = {firstFrame + bestK - best / 2, firstFrame + bestJ - best / 2};
  }
  return s;
}

// Sweeps the taps of one hazard from `from` (see SweepFrom). A hazard only passed on the way
// to the ones reported needs its best tap, not its traps: its sweep starts kDoubleRows frames
// before the death, and first tries the last kPassedRows of them, which hold the window of
// everything but a long flight; only when that window is unfair or reaches back to the first
// tap tried does it sweep them all.
Swept SweepHazard(const Course& course, const nlohmann::json& scene, const std::vector<int>& taps, int reviveFrame,
                  int from, const Outcome& death, bool full) {
  if (full) return SweepFrom(course, scene, taps, reviveFrame, from, death, true);
  from = std::max(from, death.endFrame - kDoubleRows);
  int near = std::max(from, death.endFrame - kPassedRows);
  if (near > from) {
    Swept s = SweepFrom(course, scene, taps, reviveFrame, near, death, false, true);
    if (s.window >= kMinWindowFrames && !s.singles.empty() && s.singles.front().dead) return s;
    if (std::getenv("TUMBLEFERN_FAIRNESS_TRACE"))
      std::fprintf(stderr, "%s: the last %d frames do not hold the window; all %d swept\n", course.label.c_str(),
                   kPassedRows, death.endFrame - from + 1);
  }
  return SweepFrom(course, scene, taps, reviveFrame, from, death, true);
}

// Where a play of the course with these taps (and this revival) dies next, without a further
// tap: the death, the frame its approach starts from, and the piece it stands in.
struct Met {
  bool found = false;
  Outcome death;
  int from = 0;
  Sim::Placed piece{"", 0, false};
  int pieceIndex = -1;
};

Met NextDeath(const Course& course, const nlohmann::json& scene, const std::vector<int>& taps, int reviveFrame) {
  Met m;
  Sim sim(course, scene, taps, reviveFrame);
  sim.TrackPieces();
  int lastEvent = std::max(taps.empty() ? -1 : taps.back(), reviveFrame);
  bool landed = lastEvent < 0;
  float lastStood = sim.X();
  while (sim.frame() < kCourseFrames) {
    sim.Step();
    if (sim.Dead() && sim.frame() > reviveFrame) break;
    if (sim.Landed()) lastStood = sim.X();
    if (!landed && sim.frame() > lastEvent && sim.Landed()) {
      landed = true;
      m.from = sim.frame();
    }
  }
  if (!sim.Dead()) return m;  // nothing more kills on this course
  m.found = true;
  m.death = sim.Death();
  m.death.start = lastStood;
  if (reviveFrame >= 0 && m.from < reviveFrame) m.from = reviveFrame + 1;
  int index = -1;
  for (auto& p : sim.Pieces()) {
    if (p.level) ++index;
    if (p.x <= m.death.x + 0.4f) {
      m.piece = p;
      m.pieceIndex = p.level ? index : -1;
    }
  }
  if (std::getenv("TUMBLEFERN_FAIRNESS_TRACE")) {
    std::fprintf(stderr, "%s: death at frame %d x %.2f (%s, piece %d %s); taps", course.label.c_str(), m.death.endFrame,
                 m.death.x, KindName(m.death.kind), m.pieceIndex, m.piece.name.c_str());
    for (int t : taps) std::fprintf(stderr, " %d", t);
    std::fprintf(stderr, "; approach from %d\n", m.from);
  }
  return m;
}

HazardReport Report(const Course& course, const std::string& label, const Met& m, const Swept& swept) {
  HazardReport r;
  r.course = label;
  r.piece = m.piece.name + (course.form.empty() || !m.piece.level ? "" : "/" + course.form);
  r.at = std::round((m.death.x - m.piece.x) * 10) / 10;
  r.kind = KindName(m.death.kind);
  r.window = swept.window;
  r.via = swept.via;
  r.approach = static_cast<int>(swept.singles.size());
  r.traps = swept.traps;
  r.holes = swept.holes;
  r.closes = swept.via == Via::Single ? swept.closes : -1;
  return r;
}

// Dies at the hazard just swept as a player would (without a tap if that death can be
// revived, else with the revivable failed tap nearest the window), is revived, and meets the
// next hazard: its report, or none when nothing here can be revived or nothing comes after.
std::vector<HazardReport> Revived(const Course& course, const std::string& label, const nlohmann::json& scene,
                                  std::vector<int> taps, const Met& m, const Swept& swept) {
  int dieTap = -1;
  if (!m.death.revivable) {
    int bestDistance = 1 << 30;
    int centre = swept.taps.empty() ? m.from : swept.taps[0];
    for (size_t k = 0; k < swept.singles.size(); ++k) {
      const Outcome& o = swept.singles[k];
      int f = swept.firstTap + static_cast<int>(k);
      if (o.dead && o.revivable && std::abs(f - centre) < bestDistance) {
        bestDistance = std::abs(f - centre);
        dieTap = f;
      }
    }
    if (dieTap < 0) return {};  // every death here is a fall, which cannot be revived
  }
  if (dieTap >= 0) {
    taps.push_back(dieTap);
    std::sort(taps.begin(), taps.end());
  }
  int reviveFrame = -1;
  {
    Sim sim(course, scene, taps, -1);
    while (sim.frame() < kCourseFrames && !sim.Dead()) sim.Step();
    if (!sim.Dead()) return {};
    reviveFrame = sim.frame() + kReviveDelay;
  }
  Met next = NextDeath(course, scene, taps, reviveFrame);
  if (!next.found) return {};
  Swept s = SweepHazard(course, scene, taps, reviveFrame, next.from, next.death, true);
  HazardReport r = Report(course, label, next, s);
  r.afterRevival = true;
  r.lead = (next.death.endFrame - reviveFrame) / 60.0;
  return {r};
}

// Plays a line of courses (one course and its revivals: the same stretch and taps, revived at
// different hazards) hazard by hazard, once: each revival branches off where the line meets
// its hazard. Returns each course's reports.
std::vector<std::vector<HazardReport>> PlayLine(const std::vector<const Course*>& line) {
  const Course& course = *line.front();
  if (!course.assets.empty()) engine::Paths::OverrideAssets(course.assets);
  nlohmann::json scene = StageScene(course.tutorial);

  std::vector<std::vector<HazardReport>> out(line.size());
  int plain = -1;                  // the course without a revival, if asked for
  std::map<int, size_t> revivals;  // hazard index in the report piece -> course
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i]->reviveAt < 0)
      plain = static_cast<int>(i);
    else
      revivals[line[i]->reviveAt] = i;

  std::vector<int> taps;
  // The tutorial hands over to its first segment only once the player has jumped and double
  // jumped: the opening's flat runway has both, a double jump at the jump's apex.
  if (course.tutorial) taps = {kTutorialJumpFrame, kTutorialJumpFrame + kTutorialApexFrames};
  int hazards = 0;  // met in the report piece so far
  while (true) {
    Met m = NextDeath(course, scene, taps, -1);
    if (!m.found) break;
    bool inReportPiece = m.pieceIndex == course.reportPiece || (m.pieceIndex < 0 && course.tutorial);
    bool pastReport = m.pieceIndex > course.reportPiece;
    float at = m.death.x - m.piece.x;
    auto revival = m.pieceIndex == course.reportPiece ? revivals.find(hazards) : revivals.end();
    bool reviveHere = revival != revivals.end();
    bool reportPlain =
        plain >= 0 && ((inReportPiece && at >= course.reportFrom) || (pastReport && course.reportNextPiecesFirst));
    bool revivalsAhead = !pastReport && !revivals.empty() && revivals.rbegin()->first > hazards;
    if (pastReport && !reportPlain) break;
    if (plain < 0 && !reviveHere && !revivalsAhead) break;  // nothing more asked for

    Swept swept = SweepHazard(course, scene, taps, -1, m.from, m.death, reportPlain || reviveHere);
    // A hazard only passed on the way is reported too when it is not fair there.
    bool unfair = swept.window < kMinWindowFrames;
    if (plain >= 0 && (reportPlain || unfair))
      out[static_cast<size_t>(plain)].push_back(Report(course, line[static_cast<size_t>(plain)]->label, m, swept));
    for (auto& [h, i] : revivals)
      if (unfair && !pastReport && (h > hazards || (h == hazards && !reviveHere)))
        out[i].push_back(Report(course, line[i]->label, m, swept));
    if (reviveHere)
      for (auto& r : Revived(course, line[revival->second]->label, scene, taps, m, swept))
        out[revival->second].push_back(r);
    if (pastReport) break;
    if (m.pieceIndex == course.reportPiece) ++hazards;
    if (swept.taps.empty()) break;  // nothing gets past it: later hazards are out of reach
    for (int t : swept.taps) taps.push_back(t);
    std::sort(taps.begin(), taps.end());
  }
  return out;
}

std::string ViaName(Via v) { return v == Via::Double ? "double" : v == Via::Single ? "single" : "-"; }

nlohmann::json ToJson(const HazardReport& r) {
  return {{"course", r.course},     {"piece", r.piece},   {"at", r.at},
          {"kind", r.kind},         {"window", r.window}, {"via", ViaName(r.via)},
          {"approach", r.approach}, {"traps", r.traps},   {"afterRevival", r.afterRevival},
          {"lead", r.lead},         {"holes", r.holes},   {"closes", r.closes}};
}

HazardReport FromJson(const nlohmann::json& j) {
  HazardReport r;
  r.course = j["course"];
  r.piece = j["piece"];
  r.at = j["at"];
  r.kind = j["kind"];
  r.window = j["window"];
  std::string via = j["via"];
  r.via = via == "double" ? Via::Double : via == "single" ? Via::Single : Via::None;
  r.approach = j["approach"];
  r.traps = j["traps"];
  r.afterRevival = j["afterRevival"];
  r.lead = j["lead"];
  r.holes = j["holes"];
  r.closes = j["closes"];
  return r;
}

}  // namespace

std::vector<Course> GameCourses(bool quick) {
  nlohmann::json doc = engine::SceneBuilder::ReadSceneFile("Game");
  std::vector<std::string> levels, powerUps;
  for (auto& o : doc["objects"])
    if (o.value("name", "") == "LevelsManager")
      for (auto& b : o["behaviours"])
        if (b.value("type", "") == "LevelsManager") {
          levels = b["Levels"].get<std::vector<std::string>>();
          powerUps = b["PowerUps"].get<std::vector<std::string>>();
        }
  if (levels.size() < 2) throw std::runtime_error("fairness: the Game scene has fewer than two segments");
  auto other = [&](size_t i) { return levels[(i + 1) % levels.size()]; };
  auto course = [](std::string label, std::string first, std::string second, std::string form) {
    Course c;
    c.label = std::move(label) + (form.empty() ? "" : " (" + form + ")");
    c.levels = {std::move(first), std::move(second)};
    c.form = std::move(form);
    return c;
  };
  // A segment without forms plays once, in the form "" (its only one).
  auto formsOf = [](const std::string& level) {
    std::vector<std::string> forms;
    std::ifstream in(engine::Paths::Assets() / "templates" / (level + ".json"));
    nlohmann::json doc = nlohmann::json::parse(in);
    for (auto& b : doc.value("behaviours", nlohmann::json::array()))
      if (b.value("type", "") == "LevelForms")
        for (const char* f : kForms)
          if (b.contains(f)) forms.push_back(f);
    if (forms.empty()) forms.push_back("");
    return forms;
  };
  // The form of the k-th course of a kind: it turns, so every form meets every neighbour's.
  auto turning = [&](const std::string& level, size_t k) {
    auto forms = formsOf(level);
    return forms[k % forms.size()];
  };
  // A join's own hazard is the first one past it; the ones before are the segment's alone.
  auto lastStretch = [](const std::string& level) { return PieceLength(engine::LoadTemplate(level)); };
  std::vector<Course> out;
  for (size_t i = 0; i < levels.size(); ++i)
    for (const std::string& f : formsOf(levels[i])) out.push_back(course(levels[i], levels[i], other(i), f));
  if (!quick)
    for (size_t a = 0; a < levels.size(); ++a)
      for (size_t b = 0; b < levels.size(); ++b)
        if (a != b) {
          Course c = course(levels[a] + " > " + levels[b], levels[a], levels[b], turning(levels[a], a + b));
          c.reportFrom = lastStretch(levels[a]);
          c.reportNextPiecesFirst = true;
          out.push_back(c);
        }
  for (size_t p = 0; p < powerUps.size(); ++p)
    for (size_t i = 0; i < levels.size(); ++i) {
      Course before = course(powerUps[p] + " > " + levels[i], levels[i], other(i), turning(levels[i], p + i));
      before.powerUp = powerUps[p];
      before.reportPiece = 1;
      out.push_back(before);
      if (quick) continue;
      Course after = course(levels[i] + " > " + powerUps[p], levels[i], other(i), turning(levels[i], p + i + 1));
      after.powerUp = powerUps[p];
      after.powerUpAfter = true;
      after.reportFrom = lastStretch(levels[i]);
      after.reportNextPiecesFirst = true;
      out.push_back(after);
    }
  // The tutorial hands over at the run's start: the segments take the form that gives.
  for (size_t i = 0; i < levels.size(); ++i)
    if (!quick || i % 3 == 0) {
      Course c = course("tutorial > " + levels[i], levels[i], other(i), "");
      c.tutorial = true;
      out.push_back(c);
    }
  for (size_t i = 0; i < levels.size(); ++i)
    for (const std::string& f : formsOf(levels[i]))
      for (int h = 0; h < 6; ++h) {
        Course c = course("revived at " + levels[i] + " #" + std::to_string(h + 1), levels[i], other(i), f);
        c.reviveAt = h;
        out.push_back(c);
      }
  return out;
}

std::vector<std::vector<size_t>> Lines(const std::vector<Course>& courses) {
  auto key = [](const Course& c) {
    nlohmann::json k = {c.levels,      c.powerUp,    c.powerUpAfter,          c.tutorial,
                        c.reportPiece, c.reportFrom, c.reportNextPiecesFirst, c.form,
                        c.assets};
    return k.dump();
  };
  std::vector<std::vector<size_t>> out;
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < courses.size(); ++i) {
    auto [it, fresh] = at.emplace(key(courses[i]), out.size());
    if (fresh) out.emplace_back();
    auto& line = out[it->second];
    // One course a hazard: a second one revived at the same hazard plays a line of its own.
    bool taken = false;
    for (size_t j : line) taken = taken || courses[j].reviveAt == courses[i].reviveAt;
    if (taken) {
      at[key(courses[i])] = out.size();
      out.push_back({i});
    } else {
      line.push_back(i);
    }
  }
  return out;
}

std::vector<HazardReport> Sweep(const std::vector<Course>& courses, const Options& options) {
  int jobs = std::max(1, options.jobs);
  auto lines = Lines(courses);
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tumblefern-fairness-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<pid_t> workers;
  std::fflush(stdout);
  std::fflush(stderr);
  for (int w = 0; w < jobs; ++w) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fairness: fork: ") + std::strerror(errno));
    if (pid == 0) {
      int code = 0;
      for (size_t l = static_cast<size_t>(w); l < lines.size(); l += static_cast<size_t>(jobs)) {
        std::vector<const Course*> line;
        for (size_t i : lines[l]) line.push_back(&courses[i]);
        std::vector<std::vector<HazardReport>> reports;
        try {
          reports = PlayLine(line);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "fairness: %s: %s\n", line.front()->label.c_str(), e.what());
          code = 1;
          continue;
        }
        for (size_t k = 0; k < lines[l].size(); ++k) {
          nlohmann::json rows = nlohmann::json::array();
          for (auto& r : reports[k]) rows.push_back(ToJson(r));
          std::FILE* f = std::fopen((dir / (std::to_string(lines[l][k]) + ".json")).c_str(), "w");
          if (f) {
            std::fputs(rows.dump().c_str(), f);
            std::fclose(f);
          }
        }
      }
      std::fflush(stderr);
      _exit(code);
    }
    workers.push_back(pid);
  }
  bool failed = false;
  for (pid_t pid : workers) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  std::vector<HazardReport> out;
  for (size_t i = 0; i < courses.size(); ++i) {
    std::FILE* f = std::fopen((dir / (std::to_string(i) + ".json")).c_str(), "r");
    if (!f) {
      failed = true;
      continue;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    for (auto& j : nlohmann::json::parse(text)) out.push_back(FromJson(j));
  }
  std::filesystem::remove_all(dir);
  if (failed) throw std::runtime_error("fairness: some courses could not be played (see above)");
  return out;
}

int PrintTable(const std::vector<HazardReport>& reports, std::FILE* out) {
  std::fprintf(out, "%-52s %-24s %6s %-8s %7s %-7s %6s %6s %9s %6s %s\n", "course", "piece", "at m", "kind", "window",
               "via", "traps", "holes", "closes ms", "lead s", "verdict");
  int unfair = 0;
  for (const HazardReport& r : reports) {
    bool fair = r.Fair();
    unfair += fair ? 0 : 1;
    char lead[16] = "-";
    if (r.afterRevival) std::snprintf(lead, sizeof lead, "%.2f", r.lead);
    char closes[16] = "-";
    if (r.closes >= 0) std::snprintf(closes, sizeof closes, "%.0f", r.closes * 1000.0 / 60);
    std::fprintf(out, "%-52s %-24s %6.1f %-8s %7d %-7s %6d %6d %9s %6s %s\n", r.course.c_str(), r.piece.c_str(), r.at,
                 r.kind.c_str(), r.window, ViaName(r.via).c_str(), r.traps, r.holes, closes, lead,
                 fair ? "ok" : "UNFAIR");
  }
  std::fprintf(out,
               "%zu hazards, %d unfair (a window needs %d frames, no tap may die on what spares a run without one "
               "nor between two taps that survive, and a revival needs %.1f s before its first hazard)\n",
               reports.size(), unfair, kMinWindowFrames, kMinRevivalLead);
  return unfair;
}

}  // namespace fairness
