#include "desktop/focus.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "desktop/painter.h"
#include "engine/object.h"
#include "engine/widgets.h"
#include "engine/world.h"

namespace desktop {
namespace {

using engine::Object;
using engine::Vec2;
using engine::Widget;

// Buttons whose centres lie within this many reference pixels of each other in height read
// as one row.
constexpr float kRowTolerance = 24;

template <class F>
void ForEachShown(Object& o, F&& f) {
  if (!o.activeSelf() || o.IsDestroyed()) return;
  f(o);
  for (size_t i = 0; i < o.children().size(); ++i) ForEachShown(*o.children()[i], f);
}

// Buttons and input fields take the focus.
bool Takes(const Widget& w) {
  return (w.kind == engine::WidgetKind::Button || w.kind == engine::WidgetKind::Input) && w.interactable;
}

Vec2 Centre(const Widget& w) {
  engine::Rect r = w.ScreenRect();
  return {r.x + r.w / 2, r.y + r.h / 2};
}

// The first reachable object among the paths of a scene setting.
Object* FirstReachableOf(engine::World& world, const char* setting) {
  const auto& s = world.sceneSettings();
  if (!s.contains(setting) || !s[setting].is_array()) return nullptr;
  for (const auto& path : s[setting]) {
    if (!path.is_string()) continue;
    Object* o = world.Find(path.get<std::string>());
    if (IsReachable(world, o)) return o;
  }
  return nullptr;
}

}  // namespace

ButtonStates& CurrentButtonStates() {
  static ButtonStates states;
  return states;
}

std::vector<Widget*> ReachableButtons(engine::World& world) {
  std::vector<Widget*> out;
  for (const auto& root : world.roots())
    ForEachShown(*root, [&](Object& o) {
      Widget* w = o.widget();
      if (!w || !Takes(*w)) return;
      if (Painter::ButtonAtLayout(world, Centre(*w)) == w) out.push_back(w);
    });
  // Reading order: in a mirrored layout a row reads from the right.
  const bool mirrored = Painter::MirrorsLayout(world);
  std::stable_sort(out.begin(), out.end(), [mirrored](const Widget* a, const Widget* b) {
    Vec2 ca = Centre(*a), cb = Centre(*b);
    if (std::fabs(ca.y - cb.y) > kRowTolerance) return ca.y < cb.y;
    return mirrored ? ca.x > cb.x : ca.x < cb.x;
  });
  return out;
}

bool IsReachable(engine::World& world, const Object* o) {
  if (!o || !o->ActiveInHierarchy() || !o->widget()) return false;
  const Widget* w = o->widget();
  return Takes(*w) && Painter::ButtonAtLayout(world, Centre(*w)) == w;
}

void ForgetUnreachableFocus(engine::World& world) {
  ButtonStates& states = CurrentButtonStates();
  if (states.focused && !IsReachable(world, states.focused.get())) states.focused.reset();
}

// An input field that takes the focus also takes the typing; moving on to a button ends it.
void Settle(engine::World& world, Object& target) {
  CurrentButtonStates().focused = target.ref();
  if (target.widget()->kind == engine::WidgetKind::Input)
    world.Focus(&target);
  else if (world.focused())
    world.Focus(nullptr);
}

bool MoveFocus(engine::World& world, FocusMove move) {
  ButtonStates& states = CurrentButtonStates();
  ForgetUnreachableFocus(world);
  std::vector<Widget*> buttons = ReachableButtons(world);
  if (buttons.empty()) return false;
  Object* current = states.focused.get();
  // A field that has the typing (clicked into, or reached with Tab from another field) is
  // where the keyboard is.
  if (world.focused() && IsReachable(world, world.focused())) current = world.focused();
  if (!current) {
    Object* start = FirstReachableOf(world, "defaultButtons");
    if (!start) start = &(move == FocusMove::Previous ? buttons.back() : buttons.front())->object();
    Settle(world, *start);
    return true;
  }
  auto at = std::find_if(buttons.begin(), buttons.end(), [&](Widget* w) { return &w->object() == current; });
  size_t index = static_cast<size_t>(at - buttons.begin());
  if (move == FocusMove::Next || move == FocusMove::Previous) {
    size_t n = buttons.size();
    index = move == FocusMove::Next ? (index + 1) % n : (index + n - 1) % n;
    Settle(world, buttons[index]->object());
    return true;
  }
  // Left and right as the player sees them.
  if (Painter::MirrorsLayout(world) && (move == FocusMove::Left || move == FocusMove::Right))
    move = move == FocusMove::Left ? FocusMove::Right : FocusMove::Left;
  // The nearest button in the direction: distance along it, plus twice the distance across.
  Vec2 from = Centre(*current->widget());
  Widget* best = nullptr;
  float bestScore = std::numeric_limits<float>::max();
  for (Widget* w : buttons) {
    if (&w->object() == current) continue;
    Vec2 to = Centre(*w);
    float dx = to.x - from.x, dy = to.y - from.y;
    float along = 0, across = 0;
    switch (move) {
      case FocusMove::Left: along = -dx, across = std::fabs(dy); break;
      case FocusMove::Right: along = dx, across = std::fabs(dy); break;
      case FocusMove::Up: along = -dy, across = std::fabs(dx); break;
      case FocusMove::Down: along = dy, across = std::fabs(dx); break;
      default: break;
    }
    if (along <= 1) continue;
    float score = along + 2 * across;
    if (score < bestScore) {
      bestScore = score;
      best = w;
    }
  }
  if (best) Settle(world, best->object());
  return true;
}

Object* ButtonForEnter(engine::World& world) {
  ForgetUnreachableFocus(world);
  if (Object* focused = CurrentButtonStates().focused.get()) return focused;
  return FirstReachableOf(world, "defaultButtons");
}

Object* ButtonForBack(engine::World& world) {
  for (Widget* w : ReachableButtons(world))
    if (w->cancels) return &w->object();
  return FirstReachableOf(world, "backButtons");
}

}  // namespace desktop
