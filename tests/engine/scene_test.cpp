/*
 * Loads scenes and templates from JSON and checks the objects built from them, what outlives a
 * change of scene, and what the errors say. The behaviours below register themselves under a name
 * along with their fields and operations while the program initialises, so the files can refer to
 * them before a test runs. SceneTest reads the fixture assets, while SceneErrorTest writes its own
 * files into a temporary folder, one broken scene per case.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/engine.h"
#include "tests/support/test_world.h"

using namespace engine;

namespace {

// Has fields of several kinds: numbers, a widget, a template handle and a reference to another
// object. Scenes can thus exercise each conversion, and Add gives buttons something to call.
struct TestCounter : Behaviour {
  int Step = 1;
  int Value = 0;
  float Speed = 0;
  Ref<Widget> Label;
  Template Spawn;
  Ref<Object> Target;
  void Add() {
    Value += Step;
    // The label is optional, and the Ref also reads empty once the widget is gone.
    if (Label) Label->text = std::to_string(Value);
  }
};
// Step can be set under two names. "Lives" writes to the same member but passes the value through
// a check first: 1 is accepted, and 0 is refused with the text the check returns.
const bool regCounter = RegisterBehaviour<TestCounter>("TestCounter", [](auto& t) {
  t.Field("Step", &TestCounter::Step)
      .Field("Speed", &TestCounter::Speed)
      .Field("Lives", &TestCounter::Step, [](int v) { return v > 0 ? std::string() : std::string("must be above 0"); })
      .Field("Label", &TestCounter::Label)
      .Field("Spawn", &TestCounter::Spawn)
      .Field("Target", &TestCounter::Target)
      .Operation("Add", &TestCounter::Add);
});

struct TestKeeper : Behaviour {
  inline static Ref<TestKeeper> instance;
  void Awake() override {
    // Only the instance that wins the registration is kept across loads. A later duplicate is not
    // marked, and RegisterSingleton destroys its object.
    if (RegisterSingleton(this)) SceneManager::KeepOnLoad(object());
  }
};
const bool regKeeper = RegisterBehaviour<TestKeeper>("TestKeeper", [](auto&) {});

struct TestTuned : Behaviour {
  float Speed = 0;
};
// Required makes a scene that leaves Speed out fail to load, instead of quietly running with the 0
// from the declaration.
const bool regTuned =
    RegisterBehaviour<TestTuned>("TestTuned", [](auto& t) { t.Required("Speed", &TestTuned::Speed); });

class SceneTest : public ::testing::Test {
 protected:
  test_support::TestWorld tw;
  void SetUp() override {
    // The instance is static and could still refer to a keeper from an earlier test.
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
  // The scene sets Step to 2, so two presses give 0 + 2 + 2 = 4. This covers the whole path from
  // the button through the bound operation to the label.
  EXPECT_EQ(tw.Text("Canvas/Label"), "4");

  // Template paths are relative to the template's root; placed copies get their own objects.
  Object* placed = tw.Find("PlacedCoin");
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->tag, "Coin");
  EXPECT_EQ(placed->GetBehaviour<TestCounter>()->Target.get(), placed->Find("Shine"));
  Object& copy = tw->Instantiate(counter->Spawn, {7, 1});
  // The copy was placed at (7, 1), so its Shine sits one unit above the root. The next check makes
  // sure that the copy's Target is not the Shine of the other coin.
  EXPECT_EQ(copy.Find("Shine")->Position(), (Vec2{7, 2}));
  EXPECT_NE(copy.GetBehaviour<TestCounter>()->Target.get(), placed->Find("Shine"));
}

TEST_F(SceneTest, MarkedObjectsSurviveLoadsAndReloadsRebuildTheScene) {
  tw.Load("Alpha");
  // Held as a Ref so that the later checks can tell a kept object from a new one of the same name.
  Ref<Object> keeper = tw.Find("Keeper")->ref();
  // Raises Value above 0; otherwise the 0 after the reload would prove nothing.
  tw.Press("Canvas/Plus");
  tw->ReloadActiveScene();
  tw.Step(1);
  EXPECT_EQ(tw.Find("Counter")->GetBehaviour<TestCounter>()->Value, 0) << "a reload builds a fresh scene";
  EXPECT_EQ(tw.Find("Keeper"), keeper.get()) << "kept, and its duplicate from the reload destroyed itself";
  // One more frame lets pending destruction finish before counting. The total would give away
  // objects left over from the scene before the reload.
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
  // Ten frames are given, yet the load stops at 0.9 and the old scene stays active for as long as
  // allowActivation is not set.
  tw.Step(10);
  EXPECT_FLOAT_EQ(load->progress, 0.9f);
  EXPECT_FALSE(load->isDone);
  EXPECT_EQ(tw->activeScene(), "Beta");
  load->allowActivation = true;
  // The change of scene happens within a frame, so the permission alone does not finish the load.
  tw.Step(1);
  EXPECT_TRUE(load->isDone);
  EXPECT_FLOAT_EQ(load->progress, 1);
  EXPECT_EQ(tw->activeScene(), "Alpha");
  EXPECT_EQ(tw.Find("BetaThing"), nullptr);
}

// A scene whose objects nest 70 levels deep.
const char* DeeplyNested() {
  // A static string is built once and lives until the program ends, which keeps the pointer in the
  // table of cases valid. A local one would leave it dangling.
  static const std::string text = [] {
    std::string open, close;
    // Each pass opens an object with its list of children and adds the matching end. All ends are
    // alike, so their order does not matter and the text stays valid JSON: only its depth can be
    // refused.
    for (int i = 0; i < 70; ++i) {
      open += R"({"name": "N", "children": [)";
      close += "]}";
    }
    return R"({"objects": [)" + open + close + "]}";
  }();
  return text.c_str();
}

struct BrokenCase {
  const char* what;
  const char* content;  // nullptr: no file at all
  // Each of these pieces has to occur somewhere in the error message; the wording around them is
  // left open.
  std::vector<std::string> mentions;
};

class SceneErrorTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(SceneErrorTest, NamesTheFileTheObjectAndTheField) {
  test_support::TestWorld tw;
  auto dir = test_support::MakeTempDir("scene-errors");
  std::filesystem::create_directories(dir / "scenes");
  std::filesystem::create_directories(dir / "templates");
  const BrokenCase& c = GetParam();
  // Without content the file is not written, which is the case of the missing scene.
  if (c.content) std::ofstream(dir / "scenes/Broken.json") << c.content;
  // Loaded first, so that there is a working scene which the failed load must leave alone.
  std::ofstream(dir / "scenes/Good.json") << R"({"objects": [{"name": "Stays"}]})";
  // The four templates are written for all cases and do no harm until a scene places them. Bad
  // names an unregistered behaviour, Self contains itself, and Ping and Pong contain each other,
  // with Pong's reference one level further down so that the search for cycles has to follow
  // nested children.
  std::ofstream(dir / "templates/Bad.json") << R"({"name": "Bad", "behaviours": [{"type": "Nope"}]})";
  std::ofstream(dir / "templates/Self.json") << R"({"name": "Self", "children": [{"template": "Self"}]})";
  std::ofstream(dir / "templates/Ping.json") << R"({"name": "Ping", "children": [{"template": "Pong"}]})";
  std::ofstream(dir / "templates/Pong.json")
      << R"({"name": "Pong", "children": [{"name": "Deep", "children": [{"template": "Ping"}]}]})";
  tw.UseAssets(dir);
  tw.Load("Good");
  try {
    tw->LoadScene("Broken");
    // The error has to come from LoadScene itself and not from a later frame.
    ADD_FAILURE() << c.what << ": no error";
  } catch (const SceneError& e) {
    for (auto& m : c.mentions)
      EXPECT_NE(std::string(e.what()).find(m), std::string::npos) << c.what << ": " << e.what();
  }
  // If the failed load had left a change of scene waiting, this frame would carry it out and
  // "Stays" would vanish.
  tw.Step(1);
  EXPECT_NE(tw.Find("Stays"), nullptr) << c.what << ": the current scene stays";
  std::filesystem::remove_all(dir);
}

// The large numbers probe different limits. 1e300 and 1e39 fit a double but exceed the largest
// float, about 3.4e38; 1e30 fits a float, yet the physics refuses it as a position; 99999999999 is
// above 2147483647, the largest 32-bit integer. Objects are named by their full path, such as
// 'A/B' for a child. Cycles are reported with the whole chain and with the file that closes it:
// Pong.json for Ping -> Pong -> Ping.
INSTANTIATE_TEST_SUITE_P(
    Cases, SceneErrorTest,
    ::testing::Values(
        BrokenCase{"missing file", nullptr, {"scenes/Broken.json", "no such scene file"}},
        BrokenCase{"malformed", R"({"objects": [)", {"scenes/Broken.json", "not valid JSON"}},
        BrokenCase{"unknown behaviour",
                   R"({"objects": [{"name": "A", "behaviours": [{"type": "Nope"}]}]})",
                   {"scenes/Broken.json", "'A'", "Nope"}},
        BrokenCase{"unknown field",
                   R"({"objects": [{"name": "A", "behaviours": [{"type": "TestCounter", "Stpe": 1}]}]})",
                   {"scenes/Broken.json", "'A'", "TestCounter.Stpe", "unknown field"}},
        BrokenCase{"wrong type",
                   R"({"objects": [{"name": "A", "behaviours": [{"type": "TestCounter", "Step": "x"}]}]})",
                   {"'A'", "TestCounter.Step", "whole number"}},
        BrokenCase{
            "unknown object",
            R"({"objects": [{"name": "A", "children": [{"name": "B", "behaviours": [{"type": "TestCounter", "Target": "A/C"}]}]}]})",
            {"'A/B'", "TestCounter.Target", "A/C"}},
        BrokenCase{"missing template", R"({"objects": [{"template": "Gone"}]})", {"Gone", "no such template file"}},
        BrokenCase{"broken template", R"({"objects": [{"template": "Bad"}]})", {"templates/Bad.json", "Nope"}},
        BrokenCase{"unknown key", R"({"objects": [{"name": "A", "colour": 1}]})", {"'A'", "colour", "unknown key"}},
        BrokenCase{"required field left out",
                   R"({"objects": [{"name": "A", "behaviours": [{"type": "TestTuned"}]}]})",
                   {"'A'", "TestTuned.Speed", "required"}},
        BrokenCase{
            "bad binding",
            R"({"objects": [{"name": "B", "widget": {"kind": "button", "onClick": {"object": "B", "behaviour": "TestCounter", "operation": "Add"}}}]})",
            {"'B'", "widget.onClick", "no TestCounter"}},
        BrokenCase{
            "binding to an unknown operation",
            R"({"objects": [{"name": "B", "behaviours": [{"type": "TestCounter"}], "widget": {"kind": "button", "onClick": {"object": "B", "behaviour": "TestCounter", "operation": "Ad"}}}]})",
            {"scenes/Broken.json", "'B'", "widget.onClick", "TestCounter has no operation \"Ad\""}},
        BrokenCase{"template placing itself",
                   R"({"objects": [{"template": "Self"}]})",
                   {"templates/Self.json", "Self -> Self"}},
        BrokenCase{"templates placing each other",
                   R"({"objects": [{"template": "Ping"}]})",
                   {"templates/Pong.json", "Ping -> Pong -> Ping"}},
        BrokenCase{"position beyond a float",
                   R"({"objects": [{"name": "A", "position": [1e300, 0]}]})",
                   {"scenes/Broken.json", "'A'", "position", "1e+300"}},
        BrokenCase{"speed beyond a float",
                   R"({"objects": [{"name": "A", "behaviours": [{"type": "TestCounter", "Speed": 1e300}]}]})",
                   {"scenes/Broken.json", "'A'", "TestCounter.Speed", "1e+300"}},
        BrokenCase{
            "position the physics cannot take",
            R"({"objects": [{"name": "A", "position": [0, 1e30], "body": {"type": "dynamic"}, "colliders": [{"size": [1, 1]}]}]})",
            {"'A'", "position"}},
        BrokenCase{"collider without area",
                   R"({"objects": [{"name": "A", "body": {"type": "dynamic"}, "colliders": [{"size": [1e-30, 1]}]}]})",
                   {"'A'", "colliders.size"}},
        BrokenCase{"mass beyond a float",
                   R"({"objects": [{"name": "A", "body": {"type": "dynamic", "mass": 1e39}}]})",
                   {"'A'", "body.mass"}},
        BrokenCase{"body that would turn",
                   R"({"objects": [{"name": "A", "body": {"type": "dynamic", "fixedRotation": false}}]})",
                   {"'A'", "body.fixedRotation", "never turn"}},
        BrokenCase{"whole number beyond 32 bits",
                   R"({"objects": [{"name": "A", "behaviours": [{"type": "TestCounter", "Step": 99999999999}]}]})",
                   {"'A'", "TestCounter.Step", "out of range"}},
        BrokenCase{"value its field refuses",
                   R"({"objects": [{"name": "A", "behaviours": [{"type": "TestCounter", "Lives": 0}]}]})",
                   {"scenes/Broken.json", "'A'", "TestCounter.Lives", "must be above 0"}},
        BrokenCase{
            "name that is no text", R"({"objects": [{"name": 42}]})", {"scenes/Broken.json", "field 'name'", "42"}},
        BrokenCase{"objects nested too deeply", DeeplyNested(), {"scenes/Broken.json", "nested deeper"}}));

// A template may name itself in a field (an environment piece that places the next one): that
// is a handle, not a copy, and no cycle.
TEST_F(SceneTest, ATemplateNamingItselfInAFieldLoads) {
  auto dir = test_support::MakeTempDir("scene-chain");
  std::filesystem::create_directories(dir / "scenes");
  std::filesystem::create_directories(dir / "templates");
  // If the Spawn field were expanded like a placed child, loading Chain would need another Chain
  // without end.
  std::ofstream(dir / "templates/Chain.json")
      << R"({"name": "Chain", "behaviours": [{"type": "TestCounter", "Spawn": "Chain"}]})";
  std::ofstream(dir / "scenes/S.json") << R"({"objects": [{"template": "Chain"}]})";
  // Replaces the fixture assets chosen in SetUp with this test's own folder.
  tw.UseAssets(dir);
  tw.Load("S");
  // The scene entry gives no name, so the object carries the one from its template.
  ASSERT_NE(tw.Find("Chain"), nullptr);
  EXPECT_EQ(tw.Find("Chain")->GetBehaviour<TestCounter>()->Spawn.name(), "Chain");
  std::filesystem::remove_all(dir);
}

}  // namespace
