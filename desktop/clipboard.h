// The desktop clipboard through SDL (needs SDL's video part, which the window starts).
#pragma once

#include <string>

#include "platform/share_sheet.h"

namespace desktop {

class SdlClipboard : public platform::Clipboard {
 public:
  bool SetText(const std::string& text) override;
};

}  // namespace desktop
