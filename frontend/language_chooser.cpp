/*
 * Fills scene texts in the current language and carries a language change from a button press to a
 * scene reload. A LanguageButton hands its language to the LanguageUIManager, which holds it as
 * pending while the popup is open. Confirming writes it to the coordinator's data, saves and
 * reloads the scene, where each Translator runs Awake again and picks up the new text. Cancelling
 * puts the current language back as the pending one. The popup layer and the home panels belong to
 * HomeUIManager, which is looked up on each use and skipped when absent.
 */
#include "frontend/language_chooser.h"

#include <stdexcept>

#include "core/coordinator.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "frontend/home.h"
#include "frontend/texts.h"

namespace frontend {
namespace {

// An empty reference is skipped, so a scene that leaves out a mark or the popup still works with
// the rest.
void SetShown(const engine::Ref<engine::Object>& o, bool shown) {
  if (o) o->SetActive(shown);
}

// The initializer runs during static initialization, which registers the behaviour before a scene
// can ask for it by name.
const bool registeredTranslator =
    engine::RegisterBehaviour<Translator>("Translator", [](auto& t) { t.Field("TextName", &Translator::TextName); });

const bool registeredLanguageButton = engine::RegisterBehaviour<LanguageButton>("LanguageButton", [](auto& t) {
  t.Field("Language", &LanguageButton::Language).Operation("ButtonClicked", &LanguageButton::ButtonClicked);
});

// The strings are the names scene data binds to, so renaming one, including the spelling
// "ConfirmLangugage", breaks the scenes that use it.
const bool registeredLanguageUIManager = engine::RegisterBehaviour<LanguageUIManager>("LanguageUIManager", [](auto& t) {
  t.Field("EnglishSelected", &LanguageUIManager::EnglishSelected)
      .Field("SpanishSelected", &LanguageUIManager::SpanishSelected)
      .Field("FrenchSelected", &LanguageUIManager::FrenchSelected)
      .Field("ItalianSelected", &LanguageUIManager::ItalianSelected)
      .Field("DeutschSelected", &LanguageUIManager::DeutschSelected)
      .Field("RussianSelected", &LanguageUIManager::RussianSelected)
      .Field("PortuguesSelected", &LanguageUIManager::PortuguesSelected)
      .Field("ChineseSelected", &LanguageUIManager::ChineseSelected)
      .Field("ArabicSelected", &LanguageUIManager::ArabicSelected)
      .Field("LanguageConfirmation", &LanguageUIManager::LanguageConfirmation)
      .Field("LanguageConfirmationText", &LanguageUIManager::LanguageConfirmationText)
      .Operation("Init", &LanguageUIManager::Init)
      .Operation("HideEverything", &LanguageUIManager::HideEverything)
      .Operation("CancelConfirmation", &LanguageUIManager::CancelConfirmation)
      .Operation("ConfirmLangugage", &LanguageUIManager::ConfirmLangugage);
});

}  // namespace

// --- Translator ----------------------------------------------------------------------------

std::optional<std::string> Translator::Translate() const { return Texts::ByName(TextName); }

void Translator::Awake() {
  // The widget is checked before the text lookup, so an object without one fails even when its
  // TextName matches no key.
  engine::Widget* widget = object().widget();
  if (!widget) throw std::runtime_error("Translator on '" + object().Path() + "' has no text widget to fill");
  if (auto text = Translate()) {
    // An empty input field shows its text as the hint of what to type.
    if (widget->kind == engine::WidgetKind::Input)
      widget->placeholder = std::move(*text);
    else
      widget->text = std::move(*text);
  }
}

// --- LanguageButton ------------------------------------------------------------------------

void LanguageButton::ButtonClicked() {
  // Stopping here avoids a popup and a full scene reload that would change nothing.
  if (Language == Texts::CurrentLanguage()) return;
  if (auto* chooser = LanguageUIManager::instance.get()) chooser->ShowConfirmationPopup(Language);
}

// --- LanguageUIManager -----------------------------------------------------------------------

void LanguageUIManager::Awake() { engine::RegisterSingleton(this); }

// Index 0 and values outside 1 to 8 share the default branch; index 4, for example, gives
// DeutschSelected. It returns a reference to the member itself, not a copy. A new language needs a
// case here and an entry in the list in HideEverything, or its mark would stay lit after another
// is chosen.
engine::Ref<engine::Object>& LanguageUIManager::MarkOf(core::Language language) {
  switch (LanguageIndex(language)) {
    case 1: return SpanishSelected;
    case 2: return FrenchSelected;
    case 3: return ItalianSelected;
    case 4: return DeutschSelected;
    case 5: return RussianSelected;
    case 6: return PortuguesSelected;
    case 7: return ChineseSelected;
    case 8: return ArabicSelected;
    default: return EnglishSelected;
  }
}

// Clearing all marks first means the previously marked language need not be known, and calling
// this repeatedly gives the same result.
void LanguageUIManager::Init() {
  HideEverything();
  SetShown(MarkOf(Texts::CurrentLanguage()), true);
}

void LanguageUIManager::HideEverything() {
  for (auto* mark : {&EnglishSelected, &SpanishSelected, &FrenchSelected, &ItalianSelected, &DeutschSelected,
                     &RussianSelected, &PortuguesSelected, &ChineseSelected, &ArabicSelected})
    SetShown(*mark, false);
}

// The choice is stored because ConfirmLangugage takes no argument and reads only this field; a
// second request before an answer replaces the first. The popup layer is opened as well as the
// confirmation, and both closing paths hide the two again.
void LanguageUIManager::ShowConfirmationPopup(core::Language language) {
  tmpConfirmationLanguage = language;
  if (auto* home = HomeUIManager::instance.get()) home->ShowPopup();
  SetShown(LanguageConfirmation, true);
  if (LanguageConfirmationText) LanguageConfirmationText->text = std::string(core::LanguageDisplayName(language));
}

void LanguageUIManager::CancelConfirmation() {
  // Resetting the pending value means that a later confirmation without a new request would keep
  // the current language.
  tmpConfirmationLanguage = Texts::CurrentLanguage();
  SetShown(LanguageConfirmation, false);
  if (auto* home = HomeUIManager::instance.get()) home->HidePopup();
}

void LanguageUIManager::ConfirmLangugage() {
  // Checked before anything changes, so a throw leaves the popup open and the pending choice
  // intact.
  auto* manager = core::GeneralManager::instance.get();
  if (!manager) throw std::logic_error("ConfirmLangugage: there is no GeneralManager to keep the language");
  SetShown(LanguageConfirmation, false);
  if (auto* home = HomeUIManager::instance.get()) home->HidePopup();
  // The order matters: the language must be in the data before the save writes it, and the reload
  // comes last because the recreated Translators read the current language as they awake.
  manager->data.Language = tmpConfirmationLanguage;
  manager->SaveAllData();
  engine::SceneManager::ReloadActiveScene();
}

}  // namespace frontend
