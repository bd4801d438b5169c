#include "tools/bot/planner.h"

#include <algorithm>
#include <cmath>

namespace bot {

ModelState ModelState::From(const Character& c, size_t items) {
  ModelState s;
  s.x = c.position.x;
  s.y = c.position.y;
  s.vy = c.velocity.y;
  s.jumps = c.jumpsUsed;
  s.grounded = c.jumpsUsed == 0;
  s.taken.assign(items, false);
  return s;
}

bool StepModel(const Character& c, const std::vector<Item>& items, ModelState& s, bool tap, int& pickups) {
  float hw = c.size.x * 0.5f, hh = c.size.y * 0.5f;
  if (tap && s.jumps < 2) {
    s.jumps += 1;
    s.vy = c.jumpDv;
    s.grounded = false;
  }
  if (s.vy > c.speedCap) s.vy = 0;
  s.vy += c.gravity * c.step;
  float nx = s.x + c.runningSpeed * c.step;
  float ny = s.y + s.vy * c.step;
  bool supported = false;
  // Solids: land on tops, bump heads, and stop dead against sides.
  for (const auto& it : items) {
    if (it.kind != Thing::Solid) continue;
    Box me{nx - hw, ny - hh, nx + hw, ny + hh};
    if (!me.Overlaps(it.box)) {
      if (std::abs((ny - hh) - it.box.maxY) < 0.02f && nx + hw > it.box.minX && nx - hw < it.box.maxX && s.vy <= 0) {
        supported = true;  // resting on a top edge
        s.lastSupportGround = it.groundTagged;
      }
      continue;
    }
    float prevBottom = s.y - hh, prevTop = s.y + hh, prevRight = s.x + hw;
    // Falling onto a top's left corner from beside it: the physics pushes out along the
    // smaller overlap, so a body that came down further than it reached in meets the side.
    if (prevRight <= it.box.minX && nx + hw - it.box.minX < it.box.maxY - (ny - hh)) return false;
    if (prevBottom >= it.box.maxY - 0.05f && s.vy <= 0) {
      ny = it.box.maxY + hh;
      s.vy = 0;
      supported = true;
      s.lastSupportGround = it.groundTagged;
    } else if (prevTop <= it.box.minY + 0.05f && s.vy > 0) {
      ny = it.box.minY - hh;
      s.vy = 0;
    } else if (prevRight <= it.box.minX + 0.1f) {
      return false;  // blocked
    } else {
      ny = it.box.maxY + hh;  // sunk into a corner: out on top
      s.vy = 0;
      supported = true;
    }
  }
  if (supported) {
    if (!s.grounded) s.jumps = 0;
    s.grounded = true;
  } else if (s.grounded) {
    s.grounded = false;
    if (!s.lastSupportGround && s.jumps == 0) s.jumps = 1;  // ran off a platform edge
  }
  s.x = nx;
  s.y = ny;
  Box me{s.x - hw, s.y - hh, s.x + hw, s.y + hh};
  if (s.bounceCooldown > 0) --s.bounceCooldown;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    if (it.kind == Thing::Solid || s.taken[i] || !me.Overlaps(it.box)) continue;
    switch (it.kind) {
      case Thing::Hazard: return false;
      case Thing::Tyre:
      case Thing::BigTyre:
        if (s.bounceCooldown == 0) {
          s.vy = it.kind == Thing::BigTyre ? c.bigBounceDv : c.bounceDv;
          s.jumps = 1;
          s.grounded = false;
          s.bounceCooldown = 18;  // the game's 0.3 s between bounces
        }
        break;
      default: s.taken[i] = true; pickups += it.kind == Thing::PowerUp ? 5 : 1;
    }
  }
  return s.y >= -1;
}

Outcome Simulate(const Character& c, const std::vector<Item>& items, const Plan& plan, int horizon) {
  Outcome out;
  ModelState s = ModelState::From(c, items.size());
  for (int f = 0; f < horizon; ++f) {
    int g = f - c.tapDelay;
    bool tap = g >= 0 && (g == plan.firstTap || g == plan.secondTap);
    if (!StepModel(c, items, s, tap, out.pickups)) {
      out.dies = true;
      out.survivedFrames = f;
      return out;
    }
  }
  out.survivedFrames = horizon;
  return out;
}

namespace {
// The best second tap after a first one at `first`, by survival then pickups.
Outcome BestWithFirst(const Character& c, const std::vector<Item>& items, int first, int horizon) {
  Outcome best = Simulate(c, items, {first, -1}, horizon);
  // A tap in the air is already the last jump; a first tap that is enough needs no second.
  if (c.jumpsUsed >= 1 || best.survivedFrames >= horizon) return best;
  for (int gap = 6; gap <= 42; gap += 3) {
    Outcome o = Simulate(c, items, {first, first + gap}, horizon);
    if (o.survivedFrames > best.survivedFrames || (o.survivedFrames == best.survivedFrames && o.pickups > best.pickups))
      best = o;
  }
  return best;
}
}  // namespace

bool Planner::Decide(const Character& c, const std::vector<Item>& items) {
  ++frame_;
  Outcome none = Simulate(c, items, {}, horizon_);
  bool safe = none.survivedFrames >= horizon_;
  doomed_ = false;
  // A hazard within reach of the taps tried: its verdict at first sight is kept below.
  bool threatened = none.survivedFrames <= 40;
  if (!threatened) sightDoomed_ = false;
  bool firstSight = threatened && !threatened_;
  threatened_ = threatened;
  // On a safe stretch with nothing planned, look for pickups worth a jump now and then only.
  if (safe && target_ < 0 && (c.jumpsUsed > 0 || frame_ % 6 != 0)) return false;

  // Survival, then pickups, of a (first) tap at each frame ahead.
  std::vector<Outcome> outs;
  int bestSurvive = none.survivedFrames;
  for (int first = 0; first <= 40; ++first) {
    outs.push_back(BestWithFirst(c, items, first, horizon_));
    bestSurvive = std::max(bestSurvive, outs.back().survivedFrames);
  }
  // Doomed only when the death comes within the taps tried: a later one may still be found.
  doomed_ = bestSurvive < horizon_ && none.survivedFrames <= 40;
  if (firstSight) sightDoomed_ = doomed_ && c.jumpsUsed == 0;
  int bestPick = none.survivedFrames >= bestSurvive ? none.pickups : 0;
  for (auto& o : outs)
    if (o.survivedFrames >= bestSurvive) bestPick = std::max(bestPick, o.pickups);
  auto good = [&](const Outcome& o) { return o.survivedFrames >= bestSurvive && o.pickups + 1 >= bestPick; };

  // Keep to the planned tap while it is still among the best.
  if (target_ >= 0) {
    int rel = target_ - frame_;
    // ... and not on the window's edge, where a frame's difference between the model and the
    // game decides.
    int n = static_cast<int>(outs.size());
    if (rel >= 0 && rel + 1 < n && good(outs[rel]) && good(outs[rel + 1]) && (rel == 0 || good(outs[rel - 1]))) {
      if (rel > 0) return false;
      target_ = -1;
      return true;
    }
    target_ = -1;
  }
  // No tap when not tapping is as good (a jump for a single pickup is not worth it).
  if (none.survivedFrames >= bestSurvive && none.pickups + 1 >= bestPick) return false;
  // Otherwise aim at the middle of the first window of good taps.
  int lo = -1, hi = -1;
  for (int first = 0; first < static_cast<int>(outs.size()); ++first) {
    if (good(outs[first])) {
      if (lo < 0) lo = first;
      hi = first;
    } else if (lo >= 0) {
      break;
    }
  }
  if (lo < 0) return false;
  int chosen = (lo + hi) / 2;
  if (jitter_ > 0) {
    // Aimed at the middle, landed a little off, as a thumb does.
    std::uniform_int_distribution<int> off(-jitter_, jitter_);
    chosen = std::max(0, chosen + off(rng_));
  }
  if (chosen == 0) return true;
  target_ = frame_ + chosen;
  return false;
}

}  // namespace bot
