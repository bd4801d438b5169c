#include <gtest/gtest.h>

#include <fstream>

#include "engine/engine.h"
#include "engine/text_input.h"
#include "tests/support/test_world.h"

using namespace engine;

namespace {

struct TestSubmitter : Behaviour {
  int submits = 0;
  void Send() { ++submits; }
};
const bool regSubmitter =
    RegisterBehaviour<TestSubmitter>("TestSubmitter", [](auto& t) { t.Operation("Send", &TestSubmitter::Send); });

// A form of three fields (the middle one a password of at most 8 code points) and a
// hidden fourth, in a scene written to a folder of its own.
class TextInputTest : public ::testing::Test {
 protected:
  test_support::TestWorld tw;
  std::filesystem::path dir = test_support::MakeTempDir("text-input");

  void SetUp() override {
    std::filesystem::create_directories(dir / "scenes");
    std::filesystem::create_directories(dir / "templates");
    std::ofstream(dir / "scenes/Form.json") << R"({"objects": [
      {"name": "Form", "behaviours": [{"type": "TestSubmitter"}],
       "widget": {"kind": "panel", "rect": [0, 0, 1280, 720]},
       "children": [
         {"name": "Email", "widget": {"kind": "input", "rect": [100, 100, 400, 60], "placeholder": "Email"}},
         {"name": "Password", "widget": {"kind": "input", "rect": [100, 200, 400, 60], "password": true,
                                        "limit": 8, "onSubmit": {"object": "Form", "behaviour": "TestSubmitter",
                                                                 "operation": "Send"}}},
         {"name": "Hidden", "active": false, "widget": {"kind": "input", "rect": [100, 300, 400, 60]}},
         {"name": "Confirm", "widget": {"kind": "input", "rect": [100, 400, 400, 60]}}
       ]}]})";
    tw.UseAssets(dir);
    tw.Load("Form");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  Widget& W(const std::string& name) { return *tw.Find("Form/" + name)->widget(); }
  TestSubmitter& Form() { return *tw.Find("Form")->GetBehaviour<TestSubmitter>(); }
};

TEST_F(TextInputTest, TypingReachesOnlyTheFocusedField) {
  tw.Type("lost");  // nothing has the focus yet
  tw.Step();
  tw.TypeInto("Form/Email", "zoë@exämple.com");
  EXPECT_EQ(W("Email").text, "zoë@exämple.com");
  EXPECT_EQ(W("Password").text, "");
  EXPECT_EQ(W("Email").caret, W("Email").text.size());
}

TEST_F(TextInputTest, EditingKeysMoveAndDeleteWholeCodePoints) {
  struct Case {
    std::string typed;
    std::vector<EditKey> keys;
    std::string after;  // typed after the keys
    std::string text;
  };
  const std::vector<Case> cases = {
      {"abc", {EditKey::Backspace}, "", "ab"},
      {"aé", {EditKey::Backspace}, "", "a"},                    // two bytes, one code point
      {"a漢b", {EditKey::Left, EditKey::Backspace}, "", "ab"},  // three bytes
      {"abc", {EditKey::Home, EditKey::Delete}, "", "bc"},
      {"abc", {EditKey::Home, EditKey::Right}, "X", "aXbc"},
      {"ab", {EditKey::Home, EditKey::End}, "c", "abc"},
      {"", {EditKey::Backspace, EditKey::Delete, EditKey::Left}, "z", "z"},  // empty field
      {"e\u0301", {EditKey::Backspace}, "", "e"},                            // a combining mark is its own code point
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    W("Confirm").SetText("");
    tw.TypeInto("Form/Confirm", c.typed);
    for (EditKey k : c.keys) tw.Key(k);
    tw.Type(c.after);
    tw.Step();
    EXPECT_EQ(W("Confirm").text, c.text);
  }
}

// Select all marks the whole text; what comes next acts on the selection, then ends it.
TEST_F(TextInputTest, SelectAllIsReplacedByTypingAndRemovedOrLeftByTheEditingKeys) {
  struct Case {
    std::string typed;
    std::vector<EditKey> keys;
    std::string after;  // typed after the keys
    std::string text;
  };
  const std::vector<Case> cases = {
      {"abc", {EditKey::SelectAll}, "X", "X"},
      {"aé漢", {EditKey::SelectAll, EditKey::Backspace}, "", ""},
      {"abc", {EditKey::SelectAll, EditKey::Delete}, "z", "z"},
      {"abc", {EditKey::SelectAll, EditKey::Backspace, EditKey::Backspace}, "", ""},
      {"abc", {EditKey::SelectAll, EditKey::Left}, "X", "Xabc"},
      {"abc", {EditKey::SelectAll, EditKey::Right}, "X", "abcX"},
      {"abc", {EditKey::SelectAll, EditKey::Home}, "X", "Xabc"},
      {"abc", {EditKey::SelectAll, EditKey::End}, "X", "abcX"},
      {"abc", {EditKey::SelectAll, EditKey::Left, EditKey::Backspace}, "", "abc"},  // the selection is over
      {"abc", {EditKey::SelectAll, EditKey::Right, EditKey::Backspace}, "", "ab"},
      {"", {EditKey::SelectAll}, "z", "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    W("Confirm").SetText("");
    tw.TypeInto("Form/Confirm", c.typed);
    for (EditKey k : c.keys) tw.Key(k);
    tw.Type(c.after);
    tw.Step();
    EXPECT_EQ(W("Confirm").text, c.text);
    EXPECT_FALSE(W("Confirm").selectionAnchor) << "the key or the typing after it ended the selection";
  }

  // A full field takes a replacement as long as its limit, counted without the selection.
  tw.TypeInto("Form/Password", "pässwörd");
  tw.Key(EditKey::SelectAll);
  tw.Step();
  EXPECT_EQ(text_input::ShownSelection(W("Password")), std::make_pair(size_t{0}, 8 * std::string("•").size()));
  tw.Paste("neuespasswort");
  tw.Step();
  EXPECT_EQ(W("Password").text, "neuespas");

  // The selection lives only while its field has the focus, and a form's reset ends it.
  tw.Press("Form/Email");
  tw.Type("ana");
  tw.Key(EditKey::SelectAll);
  tw.Step();
  tw.Press("Form/Confirm");
  tw.Press("Form/Email");
  tw.Type("@x.io");
  tw.Step();
  EXPECT_EQ(W("Email").text, "ana@x.io");
  tw.Key(EditKey::SelectAll);
  tw.Step();
  W("Email").SetText("");
  tw.Type("b");
  tw.Step();
  EXPECT_EQ(W("Email").text, "b");
}

TEST_F(TextInputTest, PasswordShowsDotsAndKeepsToItsLimit) {
  tw.TypeInto("Form/Password", "pässwörd1234");
  EXPECT_EQ(W("Password").text, "pässwörd");  // 8 code points, 10 bytes
  EXPECT_EQ(text_input::Shown(W("Password")), "••••••••");
  tw.Key(EditKey::Left);
  tw.Step();
  EXPECT_EQ(text_input::ShownCaret(W("Password")), 7 * std::string("•").size());
  tw.Type("x");  // full: nothing more goes in, wherever the caret is
  tw.Step();
  EXPECT_EQ(W("Password").text, "pässwörd");
}

TEST_F(TextInputTest, PasteTakesOneLineOfValidText) {
  tw.Press("Form/Email");
  tw.Paste("a@b.com\r\n\tx\xff\xc3");  // line breaks, a tab and broken UTF-8 are dropped
  tw.Step();
  EXPECT_EQ(W("Email").text, "a@b.comx");
}

TEST_F(TextInputTest, TabVisitsShownFieldsInOrderAndEnterSubmits) {
  tw.Press("Form/Email");
  tw.Key(EditKey::Tab);
  tw.Step();
  EXPECT_EQ(tw->focused(), tw.Find("Form/Password"));
  tw.Key(EditKey::Tab);  // past the hidden field
  tw.Step();
  EXPECT_EQ(tw->focused(), tw.Find("Form/Confirm"));
  tw.Key(EditKey::Tab);
  tw.Key(EditKey::Tab);
  tw.Key(EditKey::Enter);
  tw.Step();
  EXPECT_EQ(tw->focused(), tw.Find("Form/Password"));
  EXPECT_EQ(Form().submits, 1);
  tw.Press("Form/Email");
  tw.Key(EditKey::Enter);  // a field without onSubmit
  tw.Step();
  EXPECT_EQ(Form().submits, 1);
}

TEST_F(TextInputTest, HidingTheFocusedFieldDropsTheFocus) {
  tw.TypeInto("Form/Email", "a");
  tw.Find("Form/Email")->SetActive(false);
  tw.Type("b");
  tw.Step();
  EXPECT_EQ(tw->focused(), nullptr);
  tw.Find("Form/Email")->SetActive(true);
  tw.Type("c");
  tw.Step();
  EXPECT_EQ(W("Email").text, "a");
  EXPECT_FALSE(tw.Press("Form/Hidden"));
  EXPECT_THROW(tw.TypeInto("Form/Hidden", "x"), std::runtime_error);
}

TEST(TextInputScene, RejectsABadLimit) {
  test_support::TestWorld tw;
  auto dir = test_support::MakeTempDir("text-input-bad");
  std::filesystem::create_directories(dir / "scenes");
  std::filesystem::create_directories(dir / "templates");
  std::ofstream(dir / "scenes/Bad.json") << R"({"objects": [{"name": "F", "widget": {"kind": "input", "limit": -1}}]})";
  tw.UseAssets(dir);
  EXPECT_THROW(tw.Load("Bad"), SceneError);
  std::filesystem::remove_all(dir);
}

}  // namespace
