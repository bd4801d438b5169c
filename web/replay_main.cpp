// replay FILE [--assets DIR]: plays a recording headless, as the server's replay check does,
// and prints its end in the same form ("end SCORE HEARTS LEAVES DEATHFRAME ENDFRAME VALID").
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
    std::printf("end %d %d %d %d %d %d\n", end.Score, end.Hearts, end.Leafes, end.DeathFrame, end.EndFrame,
                end.Valid ? 1 : 0);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "replay: %s\n", e.what());
    return 1;
  }
}
