// Interface widgets. A widget is a component of a scene object; the object's tree gives the
// layout (a widget's rectangle is relative to the nearest ancestor widget) and its active
// flag shows or hides it. Rectangles are in pixels of the reference resolution (1280x720);
// the window scales them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/ref.h"

namespace engine {

class Object;

enum class WidgetKind { Panel, Text, Image, Slider, Button, Input };

// A button's bound action: operation `operation` of the behaviour `behaviour` on `target`.
// Bound in scene data, checked when the scene loads.
struct ButtonBinding {
  Ref<Object> target;
  std::string behaviour;
  std::string operation;
};

class Widget {
 public:
  explicit Widget(Object& owner) : owner_(owner) {}

  WidgetKind kind = WidgetKind::Panel;
  Rect rect;                      // relative to the parent widget
  Color color{255, 255, 255, 0};  // fill; alpha 0 draws nothing
  // Text (Text widgets, and the label of a Button).
  std::string text;
  float fontSize = 32;
  Color textColor{255, 255, 255, 255};
  std::string align = "center";  // "left", "center", "right"
  // Image: a picture by name (drawn by the window), and radial fill 0..1 (1 = whole).
  std::string picture;
  bool radial = false;
  float fillAmount = 1;
  // Slider: value within [minValue, maxValue].
  float minValue = 0, maxValue = 1, value = 0;
  void SetValue(float v);
  // Button: whether a press does anything, and what it does.
  bool interactable = true;
  // Button: the way out of what it sits on (a sheet drawn over the scene): the keyboard's
  // Esc and a pad's B press it while it can be reached, before the scene's back buttons.
  bool cancels = false;
  std::vector<ButtonBinding> onClick;
  // Extra listeners added by code (called after the bound operations).
  std::vector<std::function<void()>> listeners;
  // Input: what the empty field shows (dimmed), whether the text is shown as dots, the
  // most code points it takes (0: no limit), the caret as a byte offset into `text` (always
  // on a code point boundary), the other end of the selected text when some is selected
  // (text_input.h), and what Enter does.
  std::string placeholder;
  bool password = false;
  int characterLimit = 0;
  size_t caret = 0;
  std::optional<size_t> selectionAnchor;
  std::vector<ButtonBinding> onSubmit;

  // Presses the button: calls every bound operation, then every listener. Does nothing
  // when the object is inactive, destroyed or the button not interactable. Pressing an
  // input field gives it the keyboard focus.
  void Press();
  // Enter in an input field: calls its onSubmit operations (same rules as Press).
  void Submit();
  // Input: replaces the text and puts the caret at its end (code: a form that clears it).
  void SetText(std::string value);

  // The rectangle on the reference screen, after the parents' offsets.
  Rect ScreenRect() const;
  Object& object() const { return owner_; }

 private:
  Object& owner_;
};

}  // namespace engine
