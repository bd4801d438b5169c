/*
 * Keeps a borrowed pointer to the installed presentation and falls back to a silent default while
 * it is null.
 */
#include "core/presentation.h"

namespace core {

namespace {
Presentation* installed = nullptr;
}  // namespace

Presentation& GetPresentation() {
  static Presentation silent;
  return installed ? *installed : silent;
}

void SetPresentation(Presentation* presentation) { installed = presentation; }

}  // namespace core
