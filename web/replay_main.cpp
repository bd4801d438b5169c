// replay FILE [--assets DIR]: plays a recording headless, as the server's replay check does,
// and prints its end in the same form (gameplay::EndLine).
// scripts/web --check plays the same recordings here, in WebAssembly, and natively.
#include <cstdio>
#include <exception>
#include <string>

#include "engine/device.h"
#include "gameplay/replay.h"

int main(int argc, char** argv) {
  std::string file, assets;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--assets" && i + 1 < argc)
      assets = argv[++i];
    else
      file = a;
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: replay FILE [--assets DIR]\n");
    return 2;
  }
  if (!assets.empty()) engine::Paths::OverrideAssets(assets);
  try {
    gameplay::PlaybackEnd end = gameplay::PlayHeadless(gameplay::LoadRecording(file));
    std::printf("%s\n", gameplay::EndLine(end).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "replay: %s\n", e.what());
    return 1;
  }
}
