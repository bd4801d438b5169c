#include "tools/model/model.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>

#include "core/coordinator.h"
#include "engine/device.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "gameplay/character.h"
#include "gameplay/level_streamer.h"
#include "gameplay/run_controller.h"
#include "tools/bot/look.h"
#include "tools/bot/planner.h"

namespace model {
namespace {

using bot::Character;
using bot::Item;
using gameplay::GameManager;
using gameplay::LevelsManager;
using gameplay::Player;

constexpr double kFrame = 1.0 / 60;
// How far ahead a player's look reaches: the frames simulated for each try, and the first
// taps tried.
constexpr int kHorizon = 96;
constexpr int kReach = 40;
// The bot's thumb (as tumblefern --bot plays).
constexpr int kBotJitter = 6;
// After a tap the look waits this many frames (the jump's force acts a step after the tap is
// read; until then the look would see a character that has not taken off), then looks for a
// second tap.
constexpr int kAfterTap = 3;
// The kinds of ground are noted every few frames (they are met at 8 m/s, several metres long).
constexpr int kKindEvery = 6;

// Frames survived by a first tap at `first`, and, with `second`, the best second tap after it
// (from the ground only: a tap in the air is already the last jump).
int SurviveWithFirst(const Character& c, const std::vector<Item>& items, int first, bool second) {
  int best = bot::Simulate(c, items, {first, -1}, kHorizon).survivedFrames;
  if (!second || c.jumpsUsed >= 1 || best >= kHorizon) return best;
  for (int gap = 6; gap <= 42 && best < kHorizon; gap += 3)
    best = std::max(best, bot::Simulate(c, items, {first, first + gap}, kHorizon).survivedFrames);
  return best;
}

// The first window of taps ahead that does best against what is coming.
struct Window {
  bool threatened = false;  // running on without a tap dies within the look
  int lo = -1, hi = -1;     // frames from now; -1: no tap does better than none
};

Window Look(const Character& c, const std::vector<Item>& items) {
  Window w;
  int none = bot::Simulate(c, items, {}, kHorizon).survivedFrames;
  if (none >= kHorizon) return w;
  w.threatened = true;
  // One jump where one is enough, as a player jumps; a double jump only where none is, once
  // the hazard is near enough for every single jump to have been tried.
  std::vector<int> survive(kReach + 1);
  int best = none;
  for (int f = 0; f <= kReach; ++f)
    best = std::max(best, survive[static_cast<size_t>(f)] = SurviveWithFirst(c, items, f, false));
  if (best < kHorizon && c.jumpsUsed == 0 && none <= kReach)
    for (int f = 0; f <= kReach; ++f)
      best = std::max(best, survive[static_cast<size_t>(f)] = SurviveWithFirst(c, items, f, true));
  if (best <= none) return w;
  for (int f = 0; f <= kReach; ++f) {
    if (survive[static_cast<size_t>(f)] >= best) {
      if (w.lo < 0) w.lo = f;
      w.hi = f;
    } else if (w.lo >= 0) {
      break;
    }
  }
  return w;
}

// Whether running on without a tap lands before anything kills it: a player in the air waits
// to land before jumping what comes next, and double jumps only over what the air holds.
bool LandsFirst(const Character& c, const std::vector<Item>& items) {
  bot::ModelState s = bot::ModelState::From(c, items.size());
  int pickups = 0;
  for (int f = 0; f < kHorizon; ++f) {
    if (!bot::StepModel(c, items, s, false, pickups)) return false;
    if (s.grounded) return true;
  }
  return true;
}

// The thumb of a reactive or aiming player: decides each frame whether a tap lands.
class Thumb {
 public:
  Thumb(const Model& m, uint64_t seed) : m_(m), rng_(seed) {}

  bool Decide(int frame, const Character& c, const std::vector<Item>& items) {
    if (pending_ >= 0) {
      if (frame < pending_) return false;
      pending_ = -1;
      next_ = frame + kAfterTap;
      return true;
    }
    if (frame < next_) return false;
    if (c.jumpsUsed >= 1 && LandsFirst(c, items)) {
      next_ = frame + 1;
      return false;
    }
    Window w = Look(c, items);
    if (!w.threatened || w.lo < 0) {
      next_ = frame + 1;
      return false;
    }
    if (m_.kind == Kind::Reactive) {
      if (w.lo > 0) {
        next_ = frame + w.lo;  // reacts once the window has opened
        return false;
      }
      std::normal_distribution<double> reaction(m_.mu, 0.2 * m_.mu);
      int delay = std::max(0, static_cast<int>(std::lround(reaction(rng_) / kFrame)));
      if (std::uniform_real_distribution<double>(0, 1)(rng_) < m_.missShare) {
        next_ = frame + std::max(1, delay);  // the finger never landed; noticed when it should have
        return false;
      }
      return Schedule(frame, delay);
    }
    // Aiming: waits until the window's end is in sight (or it has opened), then aims.
    if (w.hi >= kReach && w.lo > 0) {
      next_ = frame + 2;
      return false;
    }
    std::normal_distribution<double> error(0, m_.sigma);
    int off = static_cast<int>(std::lround(error(rng_) / kFrame));
    return Schedule(frame, std::max(0, (w.lo + w.hi) / 2 + off));
  }

 private:
  bool Schedule(int frame, int delay) {
    if (delay == 0) {
      next_ = frame + kAfterTap;
      return true;
    }
    pending_ = frame + delay;
    return false;
  }

  Model m_;
  std::mt19937_64 rng_;
  int pending_ = -1;
  int next_ = 0;
};

std::string FormOf(engine::Object& root) {
  if (auto* forms = root.GetBehaviour<gameplay::LevelForms>(); forms && !forms->Chosen.empty())
    return root.name + "/" + forms->Chosen;
  return root.name;
}

// The placed pieces: segments and power-up pieces, by the streamer's templates.
bool IsPiece(engine::Object& root) {
  LevelsManager* streamer = LevelsManager::instance.get();
  if (root.IsDestroyed() || !streamer) return false;
  for (auto* list : {&streamer->Levels, &streamer->PowerUps})
    for (auto& t : *list)
      if (t.name() == root.name) return true;
  return false;
}

std::string DeathOf(engine::World& world, Player& player, GameManager& run) {
  engine::Object& po = player.object();
  engine::Vec2 p = po.Position();
  engine::Object* piece = nullptr;
  for (auto& r : world.roots())
    if (IsPiece(*r) && r->Position().x <= p.x + 0.5f && (!piece || r->Position().x > piece->Position().x))
      piece = r.get();
  std::string kind = "blocked";
  if (run.InvalidGame && p.y < -1) {
    kind = "fall";
  } else {
    for (auto& it : bot::LookAhead(world, po, p.x))
      if (it.kind == bot::Thing::Hazard && it.box.minX < p.x + 1 && it.box.maxX > p.x - 1 && it.box.minY < p.y + 1 &&
          it.box.maxY > p.y - 1)
        kind = "enemy";
  }
  if (!piece) return "start " + kind;
  int at = static_cast<int>(std::lround(p.x - piece->Position().x));
  return FormOf(*piece) + " " + std::to_string(at) + " m " + kind;
}

}  // namespace

Life PlayFirstLife(const Model& m, uint64_t seed, double capSeconds) {
  Life life;
  engine::SetRandomSeed(seed);
  auto holder = std::make_unique<engine::Object>("GeneralManager");
  auto& coordinator = holder->AddBehaviour(std::make_unique<core::GeneralManager>(), "GeneralManager");
  coordinator.cache.IsTutorial = false;
  core::GeneralManager::instance = coordinator.RefTo(&coordinator);
  {
    auto world = std::make_unique<engine::World>();
    if (auto* audio = world->headlessAudio()) audio->record = false;
    world->LoadSceneNow("Game");
    Thumb thumb(m, seed * 1000003 + 17);
    bot::Planner planner(kBotJitter, seed * 7919 + 1);
    std::set<std::string> kinds;
    for (int frame = 0;; ++frame) {
      GameManager* run = GameManager::instance.get();
      Player* player = Player::instance.get();
      LevelsManager* streamer = LevelsManager::instance.get();
      if (!run || !player || !streamer)
        throw std::runtime_error("model: the Game scene has no run, character or streamer");
      double t = streamer->RunTime();
      size_t minute = static_cast<size_t>(t / 60);
      if (life.taps.size() <= minute) {
        life.taps.resize(minute + 1, 0);
        life.newKinds.resize(minute + 1, 0);
      }
      if (run->GameOver) {
        life.seconds = t;
        life.score = run->Score.Get();
        life.hazard = DeathOf(*world, *player, *run);
        if (std::getenv("TUMBLEFERN_MODEL_TRACE"))
          std::fprintf(stderr, "%s, seed %llu: died at %.1f s: %s\n", m.name.c_str(),
                       static_cast<unsigned long long>(seed), t, life.hazard.c_str());
        break;
      }
      if (t >= capSeconds) {
        life.seconds = t;
        life.capped = true;
        life.score = run->Score.Get();
        break;
      }
      engine::Object& po = player->object();
      if (frame % kKindEvery == 0)
        for (auto& r : world->roots())
          if (IsPiece(*r) && r->Position().x <= po.Position().x && kinds.insert(FormOf(*r)).second)
            ++life.newKinds[minute];
      if (!run->IsPause) {
        Character c = bot::Read(*world, *player);
        auto items = bot::LookAhead(*world, po, po.Position().x);
        bool tap = m.kind == Kind::Bot ? planner.Decide(c, items) : thumb.Decide(frame, c, items);
        if (tap) {
          world->scriptedInput()->Tap();
          ++life.taps[minute];
          if (std::getenv("TUMBLEFERN_MODEL_TRACE")) {
            std::string piece;
            float px = 0;
            for (auto& r : world->roots())
              if (IsPiece(*r) && r->Position().x <= po.Position().x && r->Position().x >= px) {
                px = r->Position().x;
                piece = FormOf(*r);
              }
            std::fprintf(stderr, "t %.2f tap in %s at %.1f m (status %d)\n", t, piece.c_str(), po.Position().x - px,
                         c.jumpsUsed);
          }
        }
      }
      world->Frame();
    }
  }
  core::GeneralManager::instance.reset();
  return life;
}

namespace {

nlohmann::json ToJson(const std::string& model, const Life& l) {
  return {{"model", model},     {"seconds", l.seconds}, {"capped", l.capped},    {"score", l.score},
          {"hazard", l.hazard}, {"taps", l.taps},       {"newKinds", l.newKinds}};
}

Life FromJson(const nlohmann::json& j) {
  Life l;
  l.seconds = j["seconds"];
  l.capped = j["capped"];
  l.score = j["score"];
  l.hazard = j["hazard"];
  l.taps = j["taps"].get<std::vector<int>>();
  l.newKinds = j["newKinds"].get<std::vector<int>>();
  return l;
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  double at = q * static_cast<double>(v.size() - 1);
  size_t lo = static_cast<size_t>(std::floor(at));
  size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

}  // namespace

std::map<std::string, std::vector<Life>> PlayAll(const std::vector<Model>& models, const Options& options) {
  struct Task {
    size_t model;
    int run;
  };
  std::vector<Task> tasks;
  // Runs of every model interleaved, the models turning from run to run, so that every worker
  // plays every model (their lives differ tenfold in length) and they finish at about the same time.
  for (int r = 0; r < options.runs; ++r)
    for (size_t i = 0; i < models.size(); ++i) tasks.push_back({(i + static_cast<size_t>(r)) % models.size(), r});
  int jobs = std::max(1, options.jobs);
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tumblefern-model-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<pid_t> workers;
  for (int w = 0; w < jobs; ++w) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("model: fork: ") + std::strerror(errno));
    if (pid == 0) {
      int code = 0;
      std::ofstream out(dir / (std::to_string(w) + ".jsonl"));
      for (size_t i = static_cast<size_t>(w); i < tasks.size(); i += static_cast<size_t>(jobs)) {
        const Model& m = models[tasks[i].model];
        try {
          Life l = PlayFirstLife(m, options.seed + static_cast<uint64_t>(tasks[i].run), options.capMinutes * 60);
          out << ToJson(m.name, l).dump() << "\n" << std::flush;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "model: %s, run %d: %s\n", m.name.c_str(), tasks[i].run, e.what());
          code = 1;
        }
      }
      out.close();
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
  std::map<std::string, std::vector<Life>> lives;
  for (int w = 0; w < jobs; ++w) {
    std::ifstream in(dir / (std::to_string(w) + ".jsonl"));
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) {
        auto j = nlohmann::json::parse(line);
        lives[j["model"].get<std::string>()].push_back(FromJson(j));
      }
  }
  std::filesystem::remove_all(dir);
  if (failed) throw std::runtime_error("model: some runs could not be played (see above)");
  return lives;
}

Summary Summarise(const std::vector<Life>& lives) {
  Summary s;
  s.runs = static_cast<int>(lives.size());
  std::vector<double> seconds, scores;
  std::map<std::string, int> killers;
  int deaths = 0;
  size_t minutes = 0;
  for (const Life& l : lives) {
    seconds.push_back(l.seconds);
    scores.push_back(l.score);
    if (l.capped) {
      ++s.capped;
    } else {
      ++killers[l.hazard];
      ++deaths;
    }
    minutes = std::max(minutes, l.taps.size());
  }
  s.p10 = Quantile(seconds, 0.1);
  s.median = Quantile(seconds, 0.5);
  s.p90 = Quantile(seconds, 0.9);
  s.scoreMedian = Quantile(scores, 0.5);
  for (auto& [hazard, n] : killers) s.killers.push_back({hazard, deaths ? static_cast<double>(n) / deaths : 0});
  std::stable_sort(s.killers.begin(), s.killers.end(), [](auto& a, auto& b) { return a.second > b.second; });
  // A minute counts for the lives that ran all of it (a capped life, up to the cap).
  for (size_t k = 0; k < minutes; ++k) {
    double taps = 0, kinds = 0;
    int n = 0;
    for (const Life& l : lives)
      if (l.seconds >= 60.0 * static_cast<double>(k + 1) - 1e-6 && k < l.taps.size()) {
        taps += l.taps[k];
        kinds += l.newKinds[k];
        ++n;
      }
    if (n == 0) break;
    s.tapsPerMinute.push_back(taps / n);
    s.newKindsPerMinute.push_back(kinds / n);
  }
  return s;
}

void PrintTable(const std::vector<Model>& models, const std::map<std::string, std::vector<Life>>& lives,
                std::FILE* out) {
  std::fprintf(out, "%-18s %5s %7s %8s %7s %7s %7s  %s\n", "model", "runs", "p10 s", "median s", "p90 s", "capped",
               "score", "kills most (share of deaths)");
  for (const Model& m : models) {
    auto it = lives.find(m.name);
    if (it == lives.end()) continue;
    Summary s = Summarise(it->second);
    std::string kills;
    for (size_t i = 0; i < s.killers.size() && i < 3; ++i) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "%s%s %.0f%%", i ? ", " : "", s.killers[i].first.c_str(),
                    100 * s.killers[i].second);
      kills += buf;
    }
    std::fprintf(out, "%-18s %5d %7.1f %8.1f %7.1f %7d %7.0f  %s\n", m.name.c_str(), s.runs, s.p10, s.median, s.p90,
                 s.capped, s.scoreMedian, kills.c_str());
    std::string taps, kinds;
    for (size_t k = 0; k < s.tapsPerMinute.size() && k < 15; ++k) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " %4.1f", s.tapsPerMinute[k]);
      taps += buf;
      std::snprintf(buf, sizeof buf, " %4.1f", s.newKindsPerMinute[k]);
      kinds += buf;
    }
    std::fprintf(out, "%-18s taps/min by minute:     %s\n", "", taps.c_str());
    std::fprintf(out, "%-18s new kinds/min by minute:%s\n", "", kinds.c_str());
  }
}

std::vector<Model> StandardModels(bool quick) {
  auto reactive = [](int ms) {
    Model m;
    m.name = "reactive " + std::to_string(ms) + " ms";
    m.kind = Kind::Reactive;
    m.mu = ms / 1000.0;
    m.missShare = 0.03;
    return m;
  };
  auto aiming = [](int ms) {
    Model m;
    m.name = "aiming " + std::to_string(ms) + " ms";
    m.kind = Kind::Aiming;
    m.sigma = ms / 1000.0;
    return m;
  };
  if (quick) return {reactive(250), aiming(50)};
  Model b;
  b.name = "bot";
  b.kind = Kind::Bot;
  return {reactive(200), reactive(250), reactive(300), reactive(350), aiming(30), aiming(50), aiming(80), b};
}

}  // namespace model
