// Looks are read and checked once, when the window first meets them; drawing only reads the
// compiled values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/looks.h"
#include "engine/object.h"
#include "engine/widgets.h"

namespace {

using desktop::CompiledLook;
using nlohmann::json;

// Feeds small JSON texts to the look readers and inspects the compiled values, with no window or
// renderer involved. Object looks and widget looks reject a fault by throwing
// std::invalid_argument with a message that points at the bad key. Scene looks instead return what
// could be read and append a line to a list of problems. The object look tests go on to ask the
// compiled look for a status and a time; the widget tests lay parsed keys over defaults worked out
// from the widget itself.
TEST(CompiledLook, EveryStateAndFrameIsCheckedWhenTheLookIsRead) {
  // A fault in a state or frame that is not shown at first must still fail at once, naming
  // the key, rather than when that state is first drawn.
  struct Case {
    // Raw JSON text, parsed inside the loop, so a row must be valid JSON and wrong only as a look.
    const char* look;
    // A piece of text the error message must contain. Where a key is expected it is written with
    // its quotation marks, so the same letters inside another word do not count.
    const char* names;
  };
  // The pit rows go together: a pit without grass is refused, a pit on a circle is refused even
  // with grass, and once the shape and grass are right the pit's own value and keys are checked.
  const Case cases[] = {
      {R"({"color": "#ffffff", "byStatus": {"2": {"color": "nope"}}})", "colour"},
      {R"({"color": "#ffffff", "byStatus": {"1": {"frames": [{"size": 3}]}}})", "\"size\""},
      {R"({"color": "#ffffff", "frames": [{"color": "#00ff00"}, 7]})", "\"frames\""},
      {R"({"color": "#ffffff", "byStatus": {"x": {}}})", "\"byStatus\""},
      {R"({"color": "#ffffff", "statusParam": 3})", "\"statusParam\""},
      {R"({"color": "#ffffff", "pit": true})", "\"pit\""},
      {R"({"shape": "circle", "grass": "#00ff00", "pit": true})", "\"pit\""},
      {R"({"color": "#ffffff", "grass": "#00ff00", "pit": 3})", "\"pit\""},
      {R"({"color": "#ffffff", "grass": "#00ff00", "pit": {"reach": -1}})", "\"reach\""},
      {R"({"color": "#ffffff", "grass": "#00ff00", "pit": {"color": "dark"}})", "colour"},
  };
  for (const Case& c : cases) {
    try {
      CompiledLook look(json::parse(c.look), {1, 1});
      // Reached when the constructor returns normally. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << c.look << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << c.look << ": " << e.what();
    }
  }
}

TEST(CompiledLook, StatusPicksItsStateAndFramesCycleAtTheirRate) {
  const CompiledLook look(json::parse(R"({
    "color": "#ff0000",
    "byStatus": {"1": {"color": "#00ff00", "frames": [{"size": [1, 1]}, {"size": [2, 2]}], "fps": 2}},
    "statusParam": "Mood"})"),
                          {1, 1});
  EXPECT_TRUE(look.hasStates());
  EXPECT_EQ(look.statusParam(), "Mood");
  // Unknown and negative statuses draw the base look.
  for (int status : {0, 5, -1}) EXPECT_EQ(&look.Resolve(status, 3.0), &look.base()) << status;
  // At 2 frames a second a frame lasts 0.5 s: time 0.1 gives 0.2, frame 0; time 0.6 gives 1.2,
  // frame 1; time 1.1 gives 2.2, which wraps round to frame 0.
  EXPECT_FLOAT_EQ(look.Resolve(1, 0.1).size.x, 1);
  EXPECT_FLOAT_EQ(look.Resolve(1, 0.6).size.x, 2);  // two frames a second
  EXPECT_FLOAT_EQ(look.Resolve(1, 1.1).size.x, 1);
  // The key must tell apart whatever is drawn differently, by frame or by state, and come back to
  // the same value when the cycle does, as at 0.1 and 1.1.
  EXPECT_NE(look.VariantKey(1, 0.1), look.VariantKey(1, 0.6));
  EXPECT_EQ(look.VariantKey(1, 0.1), look.VariantKey(1, 1.1));
  EXPECT_NE(look.VariantKey(0, 0.1), look.VariantKey(1, 0.1));
}

TEST(WidgetLook, KeysOverrideTheKindsDefaultsAndMalformedKeysAreNamed) {
  engine::Object o("Dialog");
  engine::Widget w(o);
  w.rect = {0, 0, 400, 300};
  w.color = {40, 60, 70, 230};
  // The defaults: a dialog is rounded and lifted, a whole-screen backdrop square and flat.
  desktop::PanelLook dialog = desktop::DefaultPanelLook(w);
  EXPECT_GT(dialog.radius, 0);
  EXPECT_TRUE(dialog.shadow);
  // The same widget with just its rectangle changed, so the different defaults come from its size
  // and not from its colour or name.
  w.rect = {0, 0, 1280, 720};
  desktop::PanelLook backdrop = desktop::DefaultPanelLook(w);
  EXPECT_EQ(backdrop.radius, 0);
  EXPECT_FALSE(backdrop.shadow);

  auto keys = desktop::ParseWidgetLook(json::parse(R"({"radius": 6, "shadow": true, "outline": false,
                                                       "knob": "#ffffff"})"));
  // The widget still has its backdrop size, whose defaults are radius 0 and no shadow, so 6 and
  // true can have come from the keys alone.
  desktop::PanelLook panel = desktop::PanelLookOf(keys, w);
  EXPECT_EQ(panel.radius, 6);
  EXPECT_TRUE(panel.shadow);
  // An outline of false is expressed as width 0.
  EXPECT_EQ(panel.outline.width, 0);
  EXPECT_FALSE(desktop::SliderLookOf(desktop::ParseWidgetLook(json::object()), w).knob)
      << "a slider without a knob colour is a gauge";
  EXPECT_TRUE(desktop::SliderLookOf(keys, w).knob);

  // Keep one key in each text: the check below takes the first key of the object as the one the
  // message must name.
  for (const char* bad : {R"({"radius": "big"})", R"({"shadow": 1})", R"({"track": "#12"})", R"({"shape": "hex"})"}) {
    try {
      desktop::ParseWidgetLook(json::parse(bad));
      ADD_FAILURE() << bad << " was accepted";
    } catch (const std::invalid_argument& e) {
      std::string key = json::parse(bad).begin().key();
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << bad << ": " << e.what();
    }
  }
}

TEST(SceneLook, AMalformedSettingIsReportedAndTheRestIsKept) {
  std::vector<std::string> problems;
  desktop::SceneLook s = desktop::ParseSceneLook(json::parse(R"({
    "camera": {"follow": "Player", "offset": [4, 2.5], "unitsPerScreenHeight": 12},
    "clearColor": "blue",
    "background": {"sky": ["#000000", "#ffffff"],
                   "layers": [{"kind": "clouds", "count": 3}, {"kind": "mountains"}, {"kind": "hills", "seed": 9}]}})"),
                                                 problems);
  EXPECT_EQ(s.camera.follow, "Player");
  EXPECT_FLOAT_EQ(s.camera.offset.y, 2.5f);
  EXPECT_FLOAT_EQ(s.camera.unitsPerScreenHeight, 12);
  ASSERT_TRUE(s.background);
  EXPECT_FLOAT_EQ(s.background->skyTop.r, 0);
  // Three layers were written and the unknown kind was dropped, so the hills move up from index 2
  // to index 1. The assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(s.background->layers.size(), 2u);
  EXPECT_EQ(s.background->layers[0].clouds.count, 3);
  EXPECT_EQ(s.background->layers[1].hills.seed, 9u);
  // Exactly two problems, in this order: the clear colour, then the layer.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("clearColor"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("mountains"), std::string::npos) << problems[1];
}

}  // namespace
