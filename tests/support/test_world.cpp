/*
 * Gives a test its own world by first replacing process-wide engine state (data folder, clock,
 * language, random seed) and then building the world on it. The destructor clears the overrides
 * again, all but the seed. Because that state is shared, two of these alive at once would disturb
 * each other.
 */
#include "tests/support/test_world.h"

#include <unistd.h>
#include <atomic>
#include <stdexcept>

#include "engine/scene.h"
#include "engine/settings.h"
#include "engine/widgets.h"

namespace test_support {

// The process id separates test processes and the counter separates calls within one, as in
// prefix-4711-0. A folder left by an earlier process with the same id is removed first.
std::filesystem::path MakeTempDir(const std::string& prefix) {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             (prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TestWorld::TestWorld(uint64_t seed) {
  dataDir_ = MakeTempDir("tumblefern-test");
  engine::Paths::Override(dataDir_);
  clock_ = std::make_shared<engine::FixedClock>(engine::MakeUtc(2026, 6, 10, 12, 0, 0));
  engine::SetClock(clock_);
  engine::SetDeviceLanguage(engine::SystemLanguage::English);
  engine::SetRandomSeed(seed);
  world_ = std::make_unique<engine::World>();
}

// The world goes first, while its clock and folders are still in place. The error_code form keeps
// a failed removal from throwing out of the destructor.
TestWorld::~TestWorld() {
  world_.reset();
  engine::SetClock(nullptr);
  engine::ClearDeviceLanguage();
  engine::Paths::ClearOverride();
  engine::Paths::OverrideAssets({});
  engine::ClearTemplateCache();
  std::error_code ec;
  std::filesystem::remove_all(dataDir_, ec);
}

// The small allowance absorbs rounding in the summed frame times, which could otherwise cost an
// extra frame.
void TestWorld::StepSeconds(double seconds) {
  double end = world_->time() + seconds - 1e-9;
  do Step();
  while (world_->time() < end);
}

void TestWorld::SetClock(engine::DateTime utc, std::chrono::minutes localOffset) {
  clock_->Set(utc);
  clock_->SetOffset(localOffset);
}

void TestWorld::UseAssets(const std::filesystem::path& dir) {
  engine::Paths::OverrideAssets(dir);
  engine::ClearTemplateCache();
}

std::string TestWorld::Text(const std::string& path) const {
  engine::Object* o = world_->Find(path);
  if (!o || !o->widget()) throw std::runtime_error("no widget at " + path);
  return o->widget()->text;
}

bool TestWorld::Active(const std::string& path) const {
  engine::Object* o = world_->Find(path);
  if (!o) throw std::runtime_error("no object at " + path);
  return o->ActiveInHierarchy();
}

}  // namespace test_support

namespace test_support {

void TestWorld::TypeInto(const std::string& path, const std::string& utf8) {
  engine::Object* o = world_->Find(path);
  if (!o || !o->widget() || o->widget()->kind != engine::WidgetKind::Input || !world_->Press(path) ||
      world_->focused() != o)
    throw std::runtime_error("no shown input field at " + path);
  Type(utf8);
  Step();
}

}  // namespace test_support
