#include "desktop/painter.h"

#include "desktop/painting.h"
#include "engine/widgets.h"

namespace desktop {

using engine::Object;
using engine::Vec2;
using engine::Widget;
using engine::WidgetKind;
using nlohmann::json;
using namespace painting;

bool Painter::MirrorsLayout(const engine::World& world) {
  if (!world.rightToLeft) return false;
  const json& settings = world.sceneSettings();
  auto it = settings.find("mirrorForRightToLeft");
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

Widget* Painter::ButtonAt(engine::World& world, Vec2 p) {
  if (MirrorsLayout(world)) p.x = static_cast<float>(kReferenceWidth) - p.x;
  return ButtonAtLayout(world, p);
}

Widget* Painter::ButtonAtLayout(engine::World& world, Vec2 p) {
  // The topmost widget that takes the point in drawing order: a button, or a visible panel
  // or picture over it (a dialog's backdrop keeps clicks from the controls beneath).
  Widget* hit = nullptr;
  for (auto& root : world.roots())
    ForEachActive(*root, [&](Object& o) {
      Widget* w = o.widget();
      if (!w || !w->ScreenRect().Contains(p)) return;
      if (w->kind == WidgetKind::Button || w->kind == WidgetKind::Input) {
        hit = w;
        return;
      }
      bool insideButton = false;
      for (Object* a = o.parent(); a && !insideButton; a = a->parent())
        insideButton = a->widget() && a->widget()->kind == WidgetKind::Button;
      bool covers = (w->kind == WidgetKind::Panel || w->kind == WidgetKind::Image) && w->color.a > 0 &&
                    !(w->rect.w >= kReferenceWidth && w->rect.h >= kReferenceHeight && !o.parent());
      if (covers && !insideButton) hit = nullptr;
    });
  return hit && hit->interactable ? hit : nullptr;
}

}  // namespace desktop
