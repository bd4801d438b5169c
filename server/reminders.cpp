/*
 * Supplies the reminder text built into the server and puts it in the store: SeedReminders takes
 * the list of each language number from 0 to 8 out of BuiltInReminders and hands it over inside a
 * single store write. A language's number is its row in the table, so rows cannot be reordered
 * without changing which language a number gives.
 */
#include "server/reminders.h"

#include "server/store.h"

namespace server {
namespace {

struct Texts {
  const char* title;
  const char* body;
};

// By language number: English, Español, Français, Italiano, Deutsch, Россия, Português, 中文,
// Arabic. English is the game's own built-in reminder.
constexpr Texts kReminder[kLanguageCount] = {
    {"Time to play\U0001F60E", "You deserve to play for a few minutes, go ahead and do it\U0001F607"},
    {"Hora de jugar\U0001F60E", "Te mereces jugar unos minutos, adelante, hazlo\U0001F607"},
    {"C'est l'heure de jouer\U0001F60E", "Tu mérites de jouer quelques minutes, vas-y, fais-le\U0001F607"},
    {"È ora di giocare\U0001F60E", "Ti meriti di giocare qualche minuto, dai, fallo\U0001F607"},
    {"Zeit zum Spielen\U0001F60E", "Du hast dir ein paar Minuten Spielzeit verdient, los geht's\U0001F607"},
    {"Время играть\U0001F60E", "Ты заслуживаешь поиграть несколько минут, давай, сделай это\U0001F607"},
    {"Hora de jogar\U0001F60E", "Você merece jogar por alguns minutos, vá em frente e faça isso\U0001F607"},
    {"该玩游戏了\U0001F60E", "你值得玩几分钟，去吧\U0001F607"},
    {"حان وقت اللعب\U0001F60E", "أنت تستحق أن تلعب لبضع دقائق، هيا افعلها\U0001F607"},
};
constexpr int kMinutes = 5;

}  // namespace

core::NotificationsDto BuiltInReminders(int language) {
  // A number outside 0 to 8 gets English: 9 and -1 both become 0, which keeps the table index in
  // bounds.
  if (language < 0 || language >= kLanguageCount) language = 0;
  core::NotificationsDto list;
  list.notifications = {
      core::NotificationDTO{kMinutes, kReminder[language].title, kReminder[language].body, false, ""}};
  return list;
}

void SeedReminders(Store& store) {
  store.Write([](WriteTx& tx) {
    for (int lang = 0; lang < kLanguageCount; ++lang) tx.AddRemindersIfAbsent(lang, BuiltInReminders(lang));
  });
}

}  // namespace server
