#include <gtest/gtest.h>

#include <fstream>

#include "engine/engine.h"
#include "tests/support/test_world.h"

using namespace engine;

namespace {

struct TestCounter : Behaviour {
  int Step = 1;
  int Value = 0;
  Ref<Widget> Label;
  Template Spawn;
  Ref<Object> Target;
  void Add() {
    Value += Step;
    if (Label) Label->text = std::to_string(Value);
  }
};
const bool regCounter = RegisterBehaviour<TestCounter>("TestCounter", [](auto& t) {
  t.Field("Step", &TestCounter::Step)
      .Field("Label", &TestCounter::Label)
      .Field("Spawn", &TestCounter::Spawn)
      .Field("Target", &TestCounter::Target)
      .Operation("Add", &TestCounter::Add);
});

struct TestKeeper : Behaviour {
  inline static Ref<TestKeeper> instance;
  void Awake() override {
    if (RegisterSingleton(this)) SceneManager::KeepOnLoad(object());
  }
};
const bool regKeeper = RegisterBehaviour<TestKeeper>("TestKeeper", [](auto&) {});

struct TestTuned : Behaviour {
  float Speed = 0;
};
const bool regTuned = RegisterBehaviour<TestTuned>("TestTuned", [](auto& t) { t.Required("Speed", &TestTuned::Speed); });

class SceneTest : public ::testing::Test {
 protected:
  test_support::TestWorld tw;
  void SetUp() override {
    TestKeeper::instance.reset();
    tw.UseAssets(std::filesystem::path(TF_SOURCE_DIR) / "tests/fixtures/assets");
  }
};

TEST_F(SceneTest, LoadsObjectsFieldsReferencesAndBindings) {
  tw.Load("Alpha");
  EXPECT_EQ(tw->activeScene(), "Alpha");
  EXPECT_FLOAT_EQ(tw->gravity().y, -20);
  auto* counter = tw.Find("Counter")->GetBehaviour<TestCounter>();
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->Step, 2);
  EXPECT_EQ(counter->Target.get(), tw.Find("Canvas"));
  EXPECT_EQ(counter->Spawn.name(), "Coin");
  EXPECT_TRUE(tw.Press("Canvas/Plus"));
  EXPECT_TRUE(tw.Press("Canvas/Plus"));
  EXPECT_EQ(tw.Text("Canvas/Label"), "4");

  // Template paths are relative to the template's root; placed copies get their own objects.
  Object* placed = tw.Find("PlacedCoin");
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->tag, "Coin");
  EXPECT_EQ(placed->GetBehaviour<TestCounter>()->Target.get(), placed->Find("Shine"));
  Object& copy = tw->Instantiate(counter->Spawn, {7, 1});
  EXPECT_EQ(copy.Find("Shine")->Position(), (Vec2{7, 2}));
  EXPECT_NE(copy.GetBehaviour<TestCounter>()->Target.get(), placed->Find("Shine"));
}

TEST_F(SceneTest, MarkedObjectsSurviveLoadsAndReloadsRebuildTheScene) {
  tw.Load("Alpha");
  Ref<Object> keeper = tw.Find("Keeper")->ref();
  tw.Press("Canvas/Plus");
  tw->ReloadActiveScene();
  tw.Step(1);
  EXPECT_EQ(tw.Find("Counter")->GetBehaviour<TestCounter>()->Value, 0) << "a reload builds a fresh scene";
  EXPECT_EQ(tw.Find("Keeper"), keeper.get()) << "kept, and its duplicate from the reload destroyed itself";
  tw.Step(1);
  EXPECT_EQ(tw->FindWithTag("Untagged").size(), 6u);
  tw->LoadScene("Beta");
  tw.Step(1);
  EXPECT_NE(tw.Find("BetaThing"), nullptr);
  EXPECT_EQ(tw.Find("Counter"), nullptr);
  EXPECT_TRUE(keeper);
}

TEST_F(SceneTest, BackgroundLoadWaitsAtNineTenthsForItsGoAhead) {
  tw.Load("Beta");
  auto load = tw->LoadSceneAsync("Alpha");
  EXPECT_FLOAT_EQ(load->progress, 0);
  tw.Step(10);
  EXPECT_FLOAT_EQ(load->progress, 0.9f);
  EXPECT_FALSE(load->isDone);
  EXPECT_EQ(tw->activeScene(), "Beta");
  load->allowActivation = true;
  tw.Step(1);
  EXPECT_TRUE(load->isDone);
  EXPECT_FLOAT_EQ(load->progress, 1);
  EXPECT_EQ(tw->activeScene(), "Alpha");
  EXPECT_EQ(tw.Find("BetaThing"), nullptr);
}

struct BrokenCase {
  const char* what;
  const char* content;  // nullptr: no file at all
  std::vector<std::string> mentions;
};

class SceneErrorTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(SceneErrorTest, NamesTheFileTheObjectAndTheField) {
  test_support::TestWorld tw;
  auto dir = test_support::MakeTempDir("scene-errors");
  std::filesystem::create_directories(dir / "scenes");
  std::filesystem::create_directories(dir / "templates");
  const BrokenCase& c = GetParam();
  if (c.content) std::ofstream(dir / "scenes/Broken.json") << c.content;
  std::ofstream(dir / "scenes/Good.json") << R"({"objects": [{"name": "Stays"}]})";
  std::ofstream(dir / "templates/Bad.json") << R"({"name": "Bad", "behaviours": [{"type": "Nope"}]})";
  tw.UseAssets(dir);
  tw.Load("Good");
  try {
    tw->LoadScene("Broken");
    ADD_FAILURE() << c.what << ": no error";
  } catch (const SceneError& e) {
    for (auto& m : c.mentions) EXPECT_NE(std::string(e.what()).find(m), std::string::npos) << c.what << ": " << e.what();
  }
  tw.Step(1);
  EXPECT_NE(tw.Find("Stays"), nullptr) << c.what << ": the current scene stays";
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SceneErrorTest,
    ::testing::Values(
        BrokenCase{"missing file", nullptr, {"scenes/Broken.json", "no such scene file"}},
        BrokenCase{"malformed", R"({"objects": [)", {"scenes/Broken.json", "not valid JSON"}},
        BrokenCase{"unknown behaviour", R"({"objects": [{"name": "A", "behaviours": [{"type": "Nope"}]}]})",
                   {"scenes/Broken.json", "'A'", "Nope"}},
        BrokenCase{"unknown field", R"({"objects": [{"name": "A", "behaviours": [{"type": "TestCounter", "Stpe": 1}]}]})",
                   {"scenes/Broken.json", "'A'", "TestCounter.Stpe", "unknown field"}},
        BrokenCase{"wrong type", R"({"objects": [{"name": "A", "behaviours": [{"type": "TestCounter", "Step": "x"}]}]})",
                   {"'A'", "TestCounter.Step", "whole number"}},
        BrokenCase{"unknown object",
                   R"({"objects": [{"name": "A", "children": [{"name": "B", "behaviours": [{"type": "TestCounter", "Target": "A/C"}]}]}]})",
                   {"'A/B'", "TestCounter.Target", "A/C"}},
        BrokenCase{"missing template", R"({"objects": [{"template": "Gone"}]})", {"Gone", "no such template file"}},
        BrokenCase{"broken template", R"({"objects": [{"template": "Bad"}]})", {"templates/Bad.json", "Nope"}},
        BrokenCase{"unknown key", R"({"objects": [{"name": "A", "colour": 1}]})", {"'A'", "colour", "unknown key"}},
        BrokenCase{"required field left out", R"({"objects": [{"name": "A", "behaviours": [{"type": "TestTuned"}]}]})",
                   {"'A'", "TestTuned.Speed", "required"}},
        BrokenCase{"bad binding",
                   R"({"objects": [{"name": "B", "widget": {"kind": "button", "onClick": {"object": "B", "behaviour": "TestCounter", "operation": "Add"}}}]})",
                   {"'B'", "widget.onClick", "no TestCounter"}}));

}  // namespace
