// A private assets folder for startup tests and benchmarks: the game's own Start scene and
// settings, and the small Game and Home scenes of tests/fixtures/startup standing in for the
// real ones. A test may change its copy of the Start scene, or leave a scene out.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tests/support/test_world.h"

namespace startup_tests {

namespace fs = std::filesystem;

inline nlohmann::json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return nlohmann::json::parse(in);
}

inline void WriteJson(const fs::path& file, const nlohmann::json& j) {
  std::ofstream out(file, std::ios::trunc);
  out << j.dump(2);
}

struct StartupAssetsOptions {
  std::function<void(nlohmann::json&)> patchStart;
  bool withGame = true;
  bool withHome = true;
};

// The folder is fresh and removed by the caller.
inline fs::path MakeStartupAssets(const StartupAssetsOptions& options = {}) {
  const fs::path source = TF_SOURCE_DIR;
  fs::path dir = test_support::MakeTempDir("tumblefern-assets");
  fs::create_directories(dir / "scenes");
  fs::create_directories(dir / "templates");
  fs::copy_file(source / "assets" / "settings.json", dir / "settings.json");
  nlohmann::json start = ReadJson(source / "assets" / "scenes" / "Start.json");
  if (options.patchStart) options.patchStart(start);
  WriteJson(dir / "scenes" / "Start.json", start);
  const fs::path fixtures = source / "tests" / "fixtures" / "startup" / "scenes";
  if (options.withGame) fs::copy_file(fixtures / "Game.json", dir / "scenes" / "Game.json");
  if (options.withHome) fs::copy_file(fixtures / "Home.json", dir / "scenes" / "Home.json");
  return dir;
}

// The behaviour entry of `type` on the root object `object` of a scene document.
inline nlohmann::json& BehaviourIn(nlohmann::json& scene, const std::string& object, const std::string& type) {
  for (auto& o : scene["objects"])
    if (o.value("name", "") == object)
      for (auto& b : o["behaviours"])
        if (b.value("type", "") == type) return b;
  throw std::runtime_error("no " + type + " on " + object);
}

inline nlohmann::json& ObjectIn(nlohmann::json& scene, const std::string& object) {
  for (auto& o : scene["objects"])
    if (o.value("name", "") == object) return o;
  throw std::runtime_error("no object " + object);
}

}  // namespace startup_tests
