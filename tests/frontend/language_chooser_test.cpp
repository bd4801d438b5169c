/*
 * Drives the languages panel through a loaded test scene, from the mark on the current language
 * through the confirmation popup to the saved record and the reloaded scene. Tests set the
 * language in the coordinator's data, load the scene, press buttons by path and read back texts
 * and active flags. Translated texts take their language when their object is created, so the
 * language must be set before a scene loads or an object is built. The coordinator and the panel's
 * manager are reached through static instances, which the fixture sets up and clears around each
 * test.
 */
#include "frontend/language_chooser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "core/coordinator.h"
#include "core/records.h"
#include "core/save_store.h"
#include "tests/support/test_world.h"

namespace {

using core::Language;
using frontend::LanguageUIManager;

// The index is the numeric language value: the Init test expects entry i to be lit for language i,
// from 0 (English) to 8 (Arabic). Reordering this list breaks that match.
const char* const kMarks[] = {
    "Canvas/Languages/EnglishSelected",   "Canvas/Languages/SpanishSelected", "Canvas/Languages/FrenchSelected",
    "Canvas/Languages/ItalianSelected",   "Canvas/Languages/DeutschSelected", "Canvas/Languages/RussianSelected",
    "Canvas/Languages/PortuguesSelected", "Canvas/Languages/ChineseSelected", "Canvas/Languages/ArabicSelected"};

// A home screen with the languages panel, its popup and a few translated texts. The
// coordinator lives outside the world: its records and saving, without its startup.
class LanguageChooser : public ::testing::Test {
 protected:
  test_support::TestWorld tw;
  engine::Object coordinatorObject{"GeneralManager"};
  // Borrowed pointer: coordinatorObject owns the behaviour, so the data stays readable even after
  // the static instance has been reset.
  core::GeneralManager* manager = nullptr;

  void SetUp() override {
    tw.UseAssets(std::filesystem::path(TF_SOURCE_DIR) / "tests/frontend/assets");
    manager = &coordinatorObject.AddBehaviour(std::make_unique<core::GeneralManager>());
    // The instance is set by hand because no startup runs here to do it. The reference is tied to
    // the life of coordinatorObject.
    core::GeneralManager::instance = engine::Ref<core::GeneralManager>(manager, coordinatorObject.life());
  }
  // Both instances are static and would otherwise carry over into the next test of the same
  // process.
  void TearDown() override {
    core::GeneralManager::instance.reset();
    LanguageUIManager::instance.reset();
  }

  // The language goes in before the load, since the scene's texts are filled while it is being
  // built. Init is called by hand to set the marks.
  void LoadHome(Language language) {
    manager->data.Language = language;
    tw.Load("LanguageHome");
    ASSERT_TRUE(LanguageUIManager::instance);
    LanguageUIManager::instance->Init();
  }
  bool Saved() const {
    return std::filesystem::exists(core::SaveSystem::RecordPath(core::CollectionNames::GeneralData));
  }
};

TEST_F(LanguageChooser, SceneTextsAreFilledOnceWhenTheirObjectIsCreated) {
  LoadHome(Language::Deutsch);
  EXPECT_EQ(tw.Text("Canvas/Header"), "Einstellungen");
  EXPECT_EQ(tw.Text("Canvas/Tagline"), "Designed tagline");  // names no key
  // Created later, when its panel is first shown: in the language current then.
  EXPECT_EQ(tw.Text("Canvas/Popup/LanguageConfirmation/Yes/Label"), "Confirm");
  // Writing the data directly bypasses the panel, so no save or reload takes place and only newly
  // created texts can pick up Italian.
  manager->data.Language = Language::Italiano;
  tw.Find("Canvas/Popup")->SetActive(true);
  // The label sits below two inactive objects, so both the popup and the confirmation inside it
  // are activated before the text is read.
  tw.Find("Canvas/Popup/LanguageConfirmation")->SetActive(true);
  EXPECT_EQ(tw.Text("Canvas/Popup/LanguageConfirmation/Yes/Label"), "Conferma");
  // A language change alone does not redraw texts already created.
  EXPECT_EQ(tw.Text("Canvas/Header"), "Einstellungen");
}

TEST_F(LanguageChooser, OutOfRangeLanguageShowsEnglishTexts) {
  // Valid values run from 0 to 8, so 9 is the first one past the end.
  LoadHome(static_cast<Language>(9));
  EXPECT_EQ(tw.Text("Canvas/Header"), "Settings");
}

TEST_F(LanguageChooser, InitMarksOnlyTheCurrentLanguage) {
  LoadHome(Language::English);
  // Pairs of language value and expected mark index. Values outside 0 to 8 fall back to mark 0, so
  // 9 and -1 both light English.
  const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5},
                                       {6, 6}, {7, 7}, {8, 8}, {9, 0}, {-1, 0}};
  for (const auto& [language, mark] : cases) {
    for (const char* path : kMarks) tw.Find(path)->SetActive(true);  // Init must clear stale marks
    manager->data.Language = static_cast<Language>(language);
    LanguageUIManager::instance->Init();
    for (int i = 0; i < 9; ++i) EXPECT_EQ(tw.Active(kMarks[i]), i == mark) << "language " << language << ", mark " << i;
  }
  LanguageUIManager::instance->HideEverything();
  for (const char* path : kMarks) EXPECT_FALSE(tw.Active(path)) << path;
}

TEST_F(LanguageChooser, TappingTheSelectedLanguageOpensNoPopup) {
  LoadHome(Language::Italiano);
  ASSERT_TRUE(tw.Press("Canvas/Languages/ItalianButton"));
  // A frame passes before the check, so a popup that opened late would be noticed too.
  tw.Step();
  EXPECT_FALSE(tw.Active("Canvas/Popup"));
  EXPECT_FALSE(tw.Active("Canvas/Popup/LanguageConfirmation"));
}

TEST_F(LanguageChooser, TappingAnotherLanguageAsksToConfirmItByName) {
  LoadHome(Language::English);
  const std::pair<const char*, const char*> cases[] = {
      {"SpanishButton", "Español"}, {"RussianButton", "Россия"}, {"ChineseButton", "中文"}, {"ArabicButton", "Arabic"}};
  // No closes the popup on each pass and leaves the language English, so every button in the list
  // still names a language other than the current one.
  for (const auto& [button, name] : cases) {
    ASSERT_TRUE(tw.Press(std::string("Canvas/Languages/") + button));
    EXPECT_TRUE(tw.Active("Canvas/Popup/LanguageConfirmation")) << button;
    EXPECT_EQ(tw.Text("Canvas/Popup/LanguageConfirmation/Name"), name);
    ASSERT_TRUE(tw.Press("Canvas/Popup/LanguageConfirmation/No"));
  }
  EXPECT_EQ(manager->data.Language, Language::English);
  // A language out of range counts as none chosen: even English asks for confirmation.
  manager->data.Language = static_cast<Language>(-1);
  // The marks treat -1 as English, but the tap compares with the stored value: -1 differs from
  // English (0), so the popup opens.
  ASSERT_TRUE(tw.Press("Canvas/Languages/EnglishButton"));
  EXPECT_TRUE(tw.Active("Canvas/Popup"));
  EXPECT_EQ(LanguageUIManager::instance->tmpConfirmationLanguage, Language::English);
}

TEST_F(LanguageChooser, CancellingKeepsTheOldLanguageAndSavesNothing) {
  LoadHome(Language::Français);
  ASSERT_TRUE(tw.Press("Canvas/Languages/RussianButton"));
  // The tapped language waits in tmpConfirmationLanguage while the popup is open; the
  // coordinator's data changes only on Yes. No sets the waiting value back to the current
  // language.
  EXPECT_EQ(LanguageUIManager::instance->tmpConfirmationLanguage, Language::Россия);
  ASSERT_TRUE(tw.Press("Canvas/Popup/LanguageConfirmation/No"));
  // A confirmed change reloads the scene within one frame, so two frames are enough to show that
  // cancelling triggers no reload.
  tw.Step(2);
  EXPECT_FALSE(tw.Active("Canvas/Popup"));
  EXPECT_EQ(LanguageUIManager::instance->tmpConfirmationLanguage, Language::Français);
  EXPECT_EQ(manager->data.Language, Language::Français);
  EXPECT_EQ(tw.Text("Canvas/Header"), "Paramètres");
  EXPECT_FALSE(Saved());
}

TEST_F(LanguageChooser, ConfirmingSavesTheLanguageAndRedrawsTheScene) {
  LoadHome(Language::English);
  // Kept only to compare addresses after the reload, which replaces the manager. It must not be
  // dereferenced once the frame has ended.
  auto* before = LanguageUIManager::instance.get();
  ASSERT_TRUE(tw.Press("Canvas/Languages/ChineseButton"));
  ASSERT_TRUE(tw.Press("Canvas/Popup/LanguageConfirmation/Yes"));
  EXPECT_EQ(manager->data.Language, Language::中文);
  // Read before any frame passes: saving happens inside the press itself, while the reload waits
  // for the end of the frame.
  auto saved = core::SaveSystem::Load<core::GeneralData>(core::CollectionNames::GeneralData);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Language, Language::中文);

  tw.Step();  // the reload happens at the end of the frame
  EXPECT_EQ(tw->activeScene(), "LanguageHome");
  ASSERT_TRUE(LanguageUIManager::instance);
  EXPECT_NE(LanguageUIManager::instance.get(), before);
  EXPECT_EQ(tw.Text("Canvas/Header"), "设置");
  EXPECT_FALSE(tw.Active("Canvas/Popup"));
  // The reloaded scene has a new manager, and its marks are checked after Init has run on it, as
  // LoadHome does for the first one.
  LanguageUIManager::instance->Init();
  EXPECT_TRUE(tw.Active("Canvas/Languages/ChineseSelected"));
  EXPECT_FALSE(tw.Active("Canvas/Languages/EnglishSelected"));
}

TEST_F(LanguageChooser, ConfirmingWithoutCoordinatorFailsAndChangesNothing) {
  LoadHome(Language::English);
  ASSERT_TRUE(tw.Press("Canvas/Languages/DeutschButton"));
  // Only the static reference is cleared. The coordinator itself lives on in coordinatorObject, so
  // its language can still be checked below.
  core::GeneralManager::instance.reset();
  EXPECT_THROW(LanguageUIManager::instance->ConfirmLangugage(), std::logic_error);
  EXPECT_EQ(manager->data.Language, Language::English);
  EXPECT_FALSE(Saved());
}

// An input field shows its translation as the hint while empty; what the player types stays theirs.
TEST_F(LanguageChooser, AnInputFieldsHintIsTranslatedAndItsTextLeftAlone) {
  // Language and TextName are both set before AddBehaviour, because the translation happens while
  // the behaviour is being attached: the hint is checked without a frame in between.
  manager->data.Language = Language::Deutsch;
  auto& o = tw->CreateObject("Password");
  engine::Widget& w = o.AddWidget();
  w.kind = engine::WidgetKind::Input;
  w.placeholder = "Password";
  auto t = std::make_unique<frontend::Translator>();
  t->TextName = "PasswordField";
  o.AddBehaviour(std::move(t), "Translator");
  EXPECT_EQ(w.placeholder, "Passwort");
  EXPECT_EQ(w.text, "");
}

TEST_F(LanguageChooser, TranslatorWithoutWidgetIsNamedInTheError) {
  auto& o = tw->CreateObject("Bare");
  // A plain try block is used instead of EXPECT_THROW so that the message can be searched for the
  // object's name.
  try {
    o.AddBehaviour(std::make_unique<frontend::Translator>(), "Translator");
    FAIL() << "a Translator without a widget was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Bare"), std::string::npos) << e.what();
  }
}

}  // namespace
