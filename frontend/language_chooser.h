// Scene texts in the player's language, and the language chooser of the settings panel.
//
// A scene text is drawn in one language: its Translator fills it once, when its object is
// created. Changing the language therefore saves the choice and reloads the scene, so that
// every scene text is created again in the new language.
#pragma once

#include <optional>
#include <string>

#include "core/records.h"
#include "engine/object.h"
#include "engine/ref.h"
#include "engine/widgets.h"

namespace frontend {

// On a scene text: shows the text named TextName. Registered as "Translator".
class Translator : public engine::Behaviour {
 public:
  // The key whose text the widget shows (set in the scene).
  std::string TextName;

  // The text of the key named TextName in the current language; nothing when no key has
  // that name.
  std::optional<std::string> Translate() const;

  // Fills the widget on this object (an input field's placeholder); a name that is no key
  // keeps the designed text. Throws
  // naming the object when it has no widget to fill (a scene mistake).
  void Awake() override;
};

// One per language on the languages panel. Registered as "LanguageButton", with the
// operation "ButtonClicked" for its button.
class LanguageButton : public engine::Behaviour {
 public:
  // The language this control chooses (set in the scene, as its number).
  core::Language Language = core::Language::English;

  // Asks to confirm a change to Language; the language already in use does nothing.
  void ButtonClicked();
};

// The chooser on the home scene: the selection marks and the confirmation popup. A
// singleton of its scene. Registered as "LanguageUIManager" with the operations
// "CancelConfirmation" and "ConfirmLangugage" for the popup's buttons.
class LanguageUIManager : public engine::Behaviour {
 public:
  inline static engine::Ref<LanguageUIManager> instance;

  // One selection mark per language (set in the scene).
  engine::Ref<engine::Object> EnglishSelected;
  engine::Ref<engine::Object> SpanishSelected;
  engine::Ref<engine::Object> FrenchSelected;
  engine::Ref<engine::Object> ItalianSelected;
  engine::Ref<engine::Object> DeutschSelected;
  engine::Ref<engine::Object> RussianSelected;
  engine::Ref<engine::Object> PortuguesSelected;
  engine::Ref<engine::Object> ChineseSelected;
  engine::Ref<engine::Object> ArabicSelected;
  // The confirmation popup and its text, which names the language asked for.
  engine::Ref<engine::Object> LanguageConfirmation;
  engine::Ref<engine::Widget> LanguageConfirmationText;

  // The language waiting for confirmation. Not saved.
  core::Language tmpConfirmationLanguage = core::Language::English;

  void Awake() override;

  // Marks the current language only; English for a language out of range. Called when the
  // home screen starts.
  void Init();
  // Hides all nine marks.
  void HideEverything();
  // Opens the home screen's popup layer (HomeUIManager) with the confirmation for `language`.
  void ShowConfirmationPopup(core::Language language);
  // Drops the pending choice and closes the popup layer; the language stays as it was.
  void CancelConfirmation();
  // Closes the popup layer, makes the pending choice the player's language, saves all
  // records and reloads the active scene. Needs the coordinator.
  void ConfirmLangugage();

 private:
  // The mark of a language (English's for a value out of range); may be empty.
  engine::Ref<engine::Object>& MarkOf(core::Language language);
};

}  // namespace frontend
