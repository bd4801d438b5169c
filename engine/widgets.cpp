/*
 * Carries out what happens when a widget is used: presses, submits, value and text changes, and
 * its place on the screen. Press and Submit share CallBindings, which looks each binding up by
 * name at the moment of the call and passes over those that do not resolve.
 */
#include "engine/widgets.h"

#include <algorithm>
#include <cstdio>

#include "engine/object.h"
#include "engine/scene.h"
#include "engine/world.h"

namespace engine {

// The bounds are put in order first, since std::clamp is undefined when the low one is above the
// high one: with minValue 10 and maxValue 0, 12 gives 10.
void Widget::SetValue(float v) { value = std::clamp(v, std::min(minValue, maxValue), std::max(minValue, maxValue)); }

namespace {

void CallBindings(Object& owner, std::vector<ButtonBinding> bindings, std::vector<std::function<void()>> extra) {
  for (auto& b : bindings) {
    Object* target = b.target.get();
    if (!target) continue;
    Behaviour* behaviour = target->GetBehaviourByType(b.behaviour);
    const BehaviourType* type = Registry::Get().Find(b.behaviour);
    if (!behaviour || !type) continue;
    auto op = type->operations.find(b.operation);
    if (op == type->operations.end()) continue;
    try {
      op->second(*behaviour);
    } catch (const std::exception& e) {
      // A failure ends the control action it happened in, nothing more.
      std::fprintf(stderr, "button '%s': %s.%s failed: %s\n", owner.Path().c_str(), b.behaviour.c_str(),
                   b.operation.c_str(), e.what());
    }
  }
  for (auto& l : extra) {
    try {
      l();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "button '%s': listener failed: %s\n", owner.Path().c_str(), e.what());
    }
  }
}

}  // namespace

void Widget::Press() {
  if (owner_.IsDestroyed() || !owner_.ActiveInHierarchy() || !interactable) return;
  // Called before the kind is looked at, so the hook hears of input fields too.
  if (World* w = owner_.world(); w && w->onPress) w->onPress(owner_.Path(), w->readingInput());
  if (kind == WidgetKind::Input) {
    if (World* w = owner_.world()) w->Focus(&owner_);
    return;
  }
  // Copies: an operation may reload the scene or change the bindings.
  CallBindings(owner_, onClick, listeners);
}

void Widget::Submit() {
  if (owner_.IsDestroyed() || !owner_.ActiveInHierarchy() || !interactable) return;
  CallBindings(owner_, onSubmit, {});
}

void Widget::SetText(std::string value) {
  text = std::move(value);
  caret = text.size();
  selectionAnchor.reset();
}

Rect Widget::ScreenRect() const {
  Rect r = rect;
  // Ancestors without a widget add nothing but do not end the walk.
  for (Object* p = owner_.parent(); p; p = p->parent()) {
    if (Widget* w = p->widget()) {
      r.x += w->rect.x;
      r.y += w->rect.y;
    }
  }
  return r;
}

}  // namespace engine
