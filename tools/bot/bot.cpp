#include "tools/bot/bot.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/coordinator.h"
#include "engine/device.h"
#include "engine/engine.h"
#include "gameplay/character.h"
#include "gameplay/run_controller.h"
#include "gameplay/tutorial.h"
#include "tools/bot/look.h"
#include "tools/bot/planner.h"

namespace bot {
namespace {

using engine::Object;

// How far the bot looks: behind it a little, ahead as far as a screen.
constexpr float kLookBehind = 2;
constexpr float kLookAhead = 26;

bool HasBehaviour(const Object& o, std::initializer_list<const char*> names) {
  for (auto& b : o.behaviours())
    for (const char* n : names)
      if (b->TypeName() == n) return true;
  return false;
}

void ForEachObject(Object& o, const std::function<void(Object&)>& f) {
  if (!o.ActiveInHierarchy() || o.IsDestroyed()) return;
  f(o);
  for (auto& c : o.children()) ForEachObject(*c, f);
}

bool InTree(const Object* o, const Object* root) {
  for (; o; o = o->parent())
    if (o == root) return true;
  return false;
}

}  // namespace

std::vector<Item> LookAhead(engine::World& world, Object& player, float px) {
  std::vector<Item> items;
  for (auto& r : world.roots())
    ForEachObject(*r, [&](Object& o) {
      if (o.colliders().empty() || InTree(&o, &player) || o.widget()) return;
      engine::Vec2 p = o.Position();
      for (auto& c : o.colliders()) {
        if (!c->enabled()) continue;
        engine::Vec2 centre = p + c->offset;
        Box box{centre.x - c->size.x / 2, centre.y - c->size.y / 2, centre.x + c->size.x / 2, centre.y + c->size.y / 2};
        if (box.maxX < px - kLookBehind || box.minX > px + kLookAhead) continue;
        Thing kind;
        if (HasBehaviour(o, {"Enemy"}) || o.tag == "Enemy")
          kind = Thing::Hazard;
        else if (HasBehaviour(o, {"BigTyre"}))
          kind = Thing::BigTyre;
        else if (HasBehaviour(o, {"Tyre"}))
          kind = Thing::Tyre;
        else if (HasBehaviour(o, {"Heart", "Leaf"}))
          kind = Thing::Heart;
        else if (HasBehaviour(o, {"Star", "Magnet", "Shield", "Multiplier"}))
          kind = Thing::PowerUp;
        else if (!c->isTrigger)
          kind = Thing::Solid;
        else
          continue;  // other trigger areas (markers, ground areas, spawn triggers) do nothing to the body
        bool ground = o.tag == "Ground" || (o.parent() && o.parent()->tag == "Ground");
        items.push_back({kind, box, ground});
      }
    });
  return items;
}

Character Read(engine::World& world, gameplay::Player& p) {
  Character c;
  Object& o = p.object();
  engine::Body* body = p.rb2d ? p.rb2d.get() : o.body();
  engine::Collider* col = p.boxCollider ? p.boxCollider.get() : o.collider();
  float mass = body ? body->mass : 1;
  float step = static_cast<float>(1.0 / 60.0);
  c.position = o.Position() + (col ? col->offset : engine::Vec2{});
  c.velocity = body ? body->Velocity() : engine::Vec2{};
  c.size = col ? col->size : engine::Vec2{1, 1};
  c.runningSpeed = p.RunningSpeed;
  c.gravity = world.gravity().y * (body ? body->gravityScale : 1);
  c.jumpDv = p.UpForce / mass * step;
  c.bounceDv = p.BounceYForce / mass * step;
  c.bigBounceDv = p.BigBounceForce / mass * step;
  c.speedCap = p.BigBounceForce;
  c.jumpsUsed = p.CurrentStatus == gameplay::PlayerStatus::Running   ? 0
                : p.CurrentStatus == gameplay::PlayerStatus::Jumping ? 1
                                                                     : 2;
  c.step = step;
  c.tapDelay = 1;  // a tap is read in the next frame's update; its force acts in the step after
  return c;
}

namespace {

// Seconds the bot waits on a results screen before playing again, as a player glances at it.
constexpr double kResultsPause = 1.5;
// Seconds into the tutorial run at which the bot makes the jumps it teaches.
constexpr double kTutorialJumpAt = 3;

// Presses an active button bound to `behaviour`.`operation`; false if there is none.
bool PressBound(engine::World& world, const char* behaviour, const char* operation) {
  engine::Widget* found = nullptr;
  for (auto& r : world.roots())
    ForEachObject(*r, [&](Object& o) {
      if (found || !o.widget() || !o.widget()->interactable || !o.ActiveInHierarchy()) return;
      for (auto& b : o.widget()->onClick)
        if (b.behaviour == behaviour && b.operation == operation) found = o.widget();
    });
  if (!found) return false;
  found->Press();
  return true;
}

// With TUMBLEFERN_BOT_TRACE set, the last frames before each death go to standard error,
// for whoever tunes the levels.
struct Trace {
  bool on = std::getenv("TUMBLEFERN_BOT_TRACE") != nullptr;
  std::deque<std::string> lines;
  void Add(std::string line) {
    if (!on) return;
    lines.push_back(std::move(line));
    if (lines.size() > 90) lines.pop_front();
  }
  void Dump(const std::string& why) {
    if (!on) return;
    std::fprintf(stderr, "--- death: %s\n", why.c_str());
    for (auto& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
    lines.clear();
  }
};

struct Run {
  bool active = false;
  bool tutorial = false;
  double start = 0;
  double lifeStart = 0;
  double end = 0;
  std::string death;
  // The hazard that came had no way on from the moment it came within reach, the character
  // running on the ground with both jumps in hand: it could not be avoided.
  bool doomedOnGround = false;
  bool reported = false;
  double endedAt = -1;
};

}  // namespace

Summary Play(engine::World& world, const Options& options, std::ostream& out) {
  Summary summary;
  engine::SetRandomSeed(options.seed);
  if (auto* audio = world.headlessAudio()) audio->record = false;  // nobody reads it, and it would grow
  world.LoadSceneNow(options.startScene);
  const double limit = options.minutes * 60;
  Planner planner(options.jitterFrames, options.seed * 7919 + 1);
  Trace trace;
  Run run;
  engine::Ref<gameplay::GameManager> lastManager;
  double idleSince = 0;
  int minutesReported = 0;
  while (world.time() < limit && !(options.stopWhen && options.stopWhen())) {
    auto* gm = gameplay::GameManager::instance.get();
    auto* player = gameplay::Player::instance.get();
    if (gm && gm != lastManager.get()) {
      // A new run has begun (a new run controller: the scene was loaded again).
      lastManager = gm->RefTo(gm);
      run = Run{};
      run.active = true;
      run.start = run.lifeStart = world.time();
      auto* coord = core::GeneralManager::instance.get();
      run.tutorial = coord && coord->cache.IsTutorial;
      planner.Reset();
    }
    if (gm && player && run.active && !gm->GameOver && !gm->IsPause) {
      engine::Object& po = player->object();
      Character c = Read(world, *player);
      auto items = LookAhead(world, po, po.Position().x);
      bool tap = planner.Decide(c, items);
      // The tutorial hands over only after a jump and a double jump: the bot makes them on the
      // opening's flat runway, as a player reading its text would (the second at the apex).
      if (run.tutorial && world.time() - run.start >= kTutorialJumpAt && !gameplay::TutorialManager::JumpsLearnt()) {
        if (player->CurrentStatus == gameplay::PlayerStatus::Running)
          tap = true;
        else if (player->CurrentStatus == gameplay::PlayerStatus::Jumping && c.velocity.y <= 0)
          tap = true;
      }
      if (options.lookAwayAfter >= 0 && world.time() - run.lifeStart > options.lookAwayAfter) tap = false;
      if (planner.DoomedAtFirstSight() && !run.doomedOnGround && trace.on) trace.Add("no way on at first sight");
      run.doomedOnGround = planner.DoomedAtFirstSight();
      if (tap) world.scriptedInput()->Tap();
      if (trace.on) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "t=%.3f x=%.2f y=%.2f vx=%.2f vy=%.2f status=%d tap=%d", world.time(),
                      c.position.x, c.position.y, c.velocity.x, c.velocity.y, c.jumpsUsed, tap ? 1 : 0);
        std::string line = buf;
        if (tap || trace.lines.size() % 15 == 0)
          for (auto& it : items)
            if (it.box.minX < c.position.x + 8 && it.box.maxX > c.position.x - 1) {
              std::snprintf(buf, sizeof buf, " [%d %.1f,%.1f-%.1f,%.1f]", static_cast<int>(it.kind), it.box.minX,
                            it.box.minY, it.box.maxX, it.box.maxY);
              line += buf;
            }
        trace.Add(line);
      }
    }
    world.Frame();
    if (options.everyMinute && static_cast<int>(world.time() / 60) > minutesReported)
      options.everyMinute(++minutesReported, world);
    summary.peakObjects = std::max(summary.peakObjects, world.objectCount());

    gm = gameplay::GameManager::instance.get();
    player = gameplay::Player::instance.get();
    if (!gm || !run.active) {
      // Between runs the home screen waits for its play control, as a player would press it.
      if (!gm && world.activeScene() == "Home") PressBound(world, "HomeManager", "Play");
      if (world.time() - idleSince > 120) {
        std::fprintf(stderr, "bot: no run has started for two minutes in scene \"%s\"; stopping\n",
                     world.activeScene().c_str());
        break;
      }
      continue;
    }
    idleSince = world.time();
    if (gm->GameOver && run.death.empty()) {
      // How it died: a fall is marked invalid; an enemy is touching; otherwise it was blocked.
      if (gm->InvalidGame && player && player->object().Position().y < -1) {
        run.death = "fall";
      } else {
        run.death = "blocked";
        if (player) {
          Object& po = player->object();
          engine::Vec2 p = po.Position();
          for (auto& it : LookAhead(world, po, p.x))
            if (it.kind == Thing::Hazard && it.box.minX < p.x + 1 && it.box.maxX > p.x - 1 && it.box.minY < p.y + 1 &&
                it.box.maxY > p.y - 1)
              run.death = "enemy";
        }
      }
      if (run.doomedOnGround) run.death = "unavoidable";
      run.end = world.time();
      trace.Dump(run.death);
    }
    if (gm->GameOver && gm->RevivalActive) {
      // The revival offer: pay with leaves when they suffice, as a player would; else decline.
      auto* coord = core::GeneralManager::instance.get();
      int leaves = (coord ? coord->data.Leafs : 0) + gm->Leafes;
      if (!(leaves >= gm->Rate && gm->CanRevive && PressBound(world, "GameManager", "ReviveWithLife")))
        if (!PressBound(world, "GameManager", "EndGame")) gm->EndGame();
      if (!gm->GameOver) {
        run.death.clear();  // revived: the run goes on
        run.doomedOnGround = false;
        run.lifeStart = world.time();
        planner.Reset();
      }
      continue;
    }
    if (gm->GameOver && !gm->RevivalActive && !run.reported) {
      run.reported = true;
      run.endedAt = world.time();
      nlohmann::json line = {{"score", gm->Score.Get()},
                             {"hearts", gm->Hearts},
                             {"leaves", gm->Leafes},
                             {"powerups", gm->PuUsed},
                             {"death", run.death.empty() ? "blocked" : run.death},
                             {"seconds", std::round((run.end - run.start) * 10) / 10},
                             {"valid", !gm->InvalidGame && gm->Score.IsValid()},
                             {"tutorial", run.tutorial}};
      out << line.dump() << "\n" << std::flush;
      ++summary.runs;
    }
    if (run.reported && world.time() - run.endedAt >= kResultsPause) {
      // Play again from the results (or the invalid-run panel).
      run.active = false;
      if (!PressBound(world, "GameManager", "Replay")) {
        try {
          gm->Replay();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "bot: replay failed: %s\n", e.what());
          break;
        }
      }
    }
  }
  summary.seconds = world.time();
  if (auto* gm = gameplay::GameManager::instance.get(); gm && run.active && !gm->GameOver) {
    summary.inProgress = true;
    summary.score = gm->Score.Get();
    summary.hearts = gm->Hearts;
    summary.leaves = gm->Leafes;
    summary.runSeconds = world.time() - run.start;
  }
  return summary;
}

}  // namespace bot
