// Feeds arbitrary bytes to the scene and template loader as a scene file, as a template file
// placed by a scene, and then runs the scene for a few frames so that whatever it accepts
// also goes through the physics. The loader may refuse input only with SceneError.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/device.h"
#include "engine/engine.h"

namespace {

// Stands in for the game's behaviours (not built here): one field of every kind scene data
// has, and the numbers go where the game's would, into the physics.
struct FuzzBehaviour : engine::Behaviour {
  float Speed = 0;
  engine::Vec2 Force;
  int Count = 0;
  bool Flag = false;
  std::string Text;
  engine::Template Spawn;
  std::vector<engine::Template> Spawns;
  std::vector<float> Steps;
  engine::Ref<engine::Object> Target;
  engine::Ref<engine::Body> Mover;
  engine::Ref<engine::Widget> Label;
  void Update() override {
    engine::Body* body = Mover ? Mover.get() : object().body();
    if (body) {
      body->SetVelocity({Speed, body->Velocity().y});
      body->AddForce(Force);
    }
    if (Spawn && Count > 0 && Count < 4) {
      --Count;
      engine::Instantiate(Spawn, {Speed, 0});
    }
    if (Label) Label->SetValue(Label->value + Speed);
  }
  void Press() { Flag = !Flag; }
};
const bool kRegistered = engine::RegisterBehaviour<FuzzBehaviour>("FuzzBehaviour", [](auto& t) {
  t.Field("Speed", &FuzzBehaviour::Speed)
      .Field("Force", &FuzzBehaviour::Force)
      .Field("Count", &FuzzBehaviour::Count)
      .Field("Flag", &FuzzBehaviour::Flag)
      .Field("Text", &FuzzBehaviour::Text)
      .Field("Spawn", &FuzzBehaviour::Spawn)
      .Field("Spawns", &FuzzBehaviour::Spawns)
      .Field("Steps", &FuzzBehaviour::Steps)
      .Field("Target", &FuzzBehaviour::Target)
      .Field("Mover", &FuzzBehaviour::Mover)
      .Field("Label", &FuzzBehaviour::Label)
      .Field("Positive", &FuzzBehaviour::Speed,
             [](float v) { return v > 0 ? std::string() : std::string("must be above 0"); })
      .Operation("Press", &FuzzBehaviour::Press);
});

std::filesystem::path AssetsFolder() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "scene-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    std::filesystem::path d = pattern;
    std::filesystem::create_directories(d / "scenes");
    std::filesystem::create_directories(d / "templates");
    // A scene that places the fuzzed template, twice.
    std::ofstream(d / "scenes" / "Placer.json")
        << R"({"gravity": [0, -20], "objects": [{"template": "Fuzz", "position": [0, 1]}, {"template": "Fuzz", "name": "Again"}]})";
    engine::Paths::OverrideAssets(d);
    return d;
  }();
  return dir;
}

void Write(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void LoadAndRun(const std::string& scene) {
  try {
    engine::World world;
    world.LoadSceneNow(scene);
    world.RunFrames(3);
    world.Press("Canvas/Button");
  } catch (const engine::SceneError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto dir = AssetsFolder();
  Write(dir / "scenes" / "Fuzz.json", data, size);
  Write(dir / "templates" / "Fuzz.json", data, size);
  engine::ClearTemplateCache();
  LoadAndRun("Fuzz");
  LoadAndRun("Placer");
  return 0;
}
