/*
 * Keeps the animator's parameters and current state, and forwards channel calls to the current
 * world's sound backend. Setting or reading an undeclared parameter throws instead of creating it,
 * except through TryGetInteger. No clock runs here: Play stores the game time, and stateTime
 * subtracts it when asked.
 */
#include "engine/components.h"

#include <algorithm>
#include <stdexcept>

#include "engine/world.h"

namespace engine {

namespace {
// Being noreturn, it lets callers use the iterator right after their check.
[[noreturn]] void Undeclared(const char* kind, const std::string& name) {
  throw std::invalid_argument(std::string("animator has no ") + kind + " parameter \"" + name + "\"");
}
}  // namespace

void Animator::DeclareState(const std::string& name) {
  if (std::find(states_.begin(), states_.end(), name) == states_.end()) states_.push_back(name);
  // The first state declared becomes the current one, without counting as a play.
  if (state_.empty()) state_ = name;
}

void Animator::SetInteger(const std::string& name, int value) {
  auto it = ints_.find(name);
  if (it == ints_.end()) Undeclared("integer", name);
  it->second = value;
}
int Animator::GetInteger(const std::string& name) const {
  auto it = ints_.find(name);
  if (it == ints_.end()) Undeclared("integer", name);
  return it->second;
}
std::optional<int> Animator::TryGetInteger(const std::string& name) const {
  auto it = ints_.find(name);
  if (it == ints_.end()) return std::nullopt;
  return it->second;
}
void Animator::SetBool(const std::string& name, bool value) {
  auto it = bools_.find(name);
  if (it == bools_.end()) Undeclared("bool", name);
  it->second = value;
}
bool Animator::GetBool(const std::string& name) const {
  auto it = bools_.find(name);
  if (it == bools_.end()) Undeclared("bool", name);
  return it->second;
}
void Animator::SetTrigger(const std::string& name) {
  auto it = triggers_.find(name);
  if (it == triggers_.end()) Undeclared("trigger", name);
  it->second = true;
}
bool Animator::ConsumeTrigger(const std::string& name) {
  auto it = triggers_.find(name);
  if (it == triggers_.end()) Undeclared("trigger", name);
  // Reads and resets in one step; two SetTrigger calls before a read still give a single true.
  return std::exchange(it->second, false);
}

void Animator::Play(const std::string& state) {
  // Checked first, so an unknown name leaves the current state, its start time and the count
  // untouched.
  if (std::find(states_.begin(), states_.end(), state) == states_.end())
    throw std::invalid_argument("animator has no state \"" + state + "\"");
  state_ = state;
  stateStart_ = detail::GameTimeNow();
  // Grows even when the same state is replayed, which the state's name alone would not show.
  ++playCount_;
}

double Animator::stateTime() const { return detail::GameTimeNow() - stateStart_; }

void AudioChannel::Play() {
  // Without a current world the call does nothing, and IsPlaying answers false.
  if (World* w = World::Current()) w->audio().Play(*this);
}
void AudioChannel::Stop() {
  if (World* w = World::Current()) w->audio().Stop(*this);
}
bool AudioChannel::IsPlaying() const {
  World* w = World::Current();
  return w && w->audio().IsPlaying(id_);
}

}  // namespace engine
