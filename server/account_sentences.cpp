// The account service's sentences in the game's nine languages, and the language a request
// asks for.
#include <array>
#include <string>
#include <string_view>

#include "server/accounts.h"
#include "server/basics.h"

namespace server {

namespace {

// One sentence: English first, then the languages in core::Language order (es, fr, it, de,
// ru, pt, zh, ar).
using Words = std::array<std::string_view, 9>;

// clang-format off
const Words kSentences[] = {
    {sentences::kBadEmail,
     "La dirección de correo electrónico no tiene un formato válido.",
     "L'adresse e-mail n'est pas correctement formée.",
     "L'indirizzo email non è scritto correttamente.",
     "Die E-Mail-Adresse ist nicht richtig geschrieben.",
     "Адрес электронной почты записан неверно.",
     "O endereço de e-mail não está no formato correto.",
     "电子邮件地址格式不正确。",
     "عنوان البريد الإلكتروني غير صحيح الصيغة."},
    {sentences::kEmailInUse,
     "Otra cuenta ya usa esta dirección de correo electrónico.",
     "Cette adresse e-mail est déjà utilisée par un autre compte.",
     "Questo indirizzo email è già usato da un altro account.",
     "Diese E-Mail-Adresse wird schon von einem anderen Konto verwendet.",
     "Этот адрес электронной почты уже используется другой учётной записью.",
     "Este endereço de e-mail já é usado por outra conta.",
     "该电子邮件地址已被其他账户使用。",
     "عنوان البريد الإلكتروني هذا مستخدم بالفعل في حساب آخر."},
    {sentences::kWeakPassword,
     "La contraseña debe tener al menos 6 caracteres.",
     "Le mot de passe doit comporter au moins 6 caractères.",
     "La password deve avere almeno 6 caratteri.",
     "Das Passwort muss mindestens 6 Zeichen lang sein.",
     "Пароль должен содержать не менее 6 символов.",
     "A senha deve ter pelo menos 6 caracteres.",
     "密码至少需要 6 个字符。",
     "يجب أن تتكون كلمة المرور من 6 أحرف على الأقل."},
    {sentences::kLongPassword,
     "La contraseña debe tener como máximo 128 caracteres.",
     "Le mot de passe doit comporter au plus 128 caractères.",
     "La password deve avere al massimo 128 caratteri.",
     "Das Passwort darf höchstens 128 Zeichen lang sein.",
     "Пароль должен содержать не более 128 символов.",
     "A senha deve ter no máximo 128 caracteres.",
     "密码最多只能有 128 个字符。",
     "يجب ألا تزيد كلمة المرور على 128 حرفًا."},
    {sentences::kWrongCredentials,
     "La dirección de correo electrónico o la contraseña no son correctas.",
     "L'adresse e-mail ou le mot de passe est incorrect.",
     "L'indirizzo email o la password non sono corretti.",
     "Die E-Mail-Adresse oder das Passwort ist falsch.",
     "Неверный адрес электронной почты или пароль.",
     "O endereço de e-mail ou a senha está incorreto.",
     "电子邮件地址或密码错误。",
     "عنوان البريد الإلكتروني أو كلمة المرور غير صحيحة."},
    {sentences::kSessionEnded,
     "La sesión ha terminado. Vuelve a iniciar sesión.",
     "La session a pris fin. Veuillez vous reconnecter.",
     "La sessione è terminata. Accedi di nuovo.",
     "Die Sitzung ist abgelaufen. Bitte melde dich erneut an.",
     "Сеанс завершён. Войдите снова.",
     "A sessão terminou. Entre novamente.",
     "会话已结束，请重新登录。",
     "انتهت الجلسة. يرجى تسجيل الدخول مرة أخرى."},
    {sentences::kNotSignedIn,
     "Inicia sesión para hacer esto.",
     "Connectez-vous pour faire cela.",
     "Accedi per farlo.",
     "Melde dich an, um das zu tun.",
     "Войдите, чтобы сделать это.",
     "Entre na sua conta para fazer isso.",
     "请先登录再进行此操作。",
     "سجّل الدخول للقيام بذلك."},
    {sentences::kBadName,
     "El nombre visible debe tener como máximo 64 caracteres.",
     "Le nom affiché doit comporter au plus 64 caractères.",
     "Il nome visualizzato deve avere al massimo 64 caratteri.",
     "Der Anzeigename darf höchstens 64 Zeichen lang sein.",
     "Отображаемое имя должно содержать не более 64 символов.",
     "O nome de exibição deve ter no máximo 64 caracteres.",
     "显示名称最多只能有 64 个字符。",
     "يجب ألا يزيد الاسم المعروض على 64 حرفًا."},
    {sentences::kBusy,
     "El servicio de cuentas está ocupado. Inténtalo de nuevo en un momento.",
     "Le service des comptes est occupé. Réessayez dans un instant.",
     "Il servizio account è occupato. Riprova tra un momento.",
     "Der Kontodienst ist ausgelastet. Bitte versuche es gleich noch einmal.",
     "Служба учётных записей занята. Повторите попытку через минуту.",
     "O serviço de contas está ocupado. Tente novamente daqui a pouco.",
     "账户服务繁忙，请稍后再试。",
     "خدمة الحسابات مشغولة. يرجى المحاولة مرة أخرى بعد قليل."},
    {sentences::kTooManySignups,
     "Se han creado demasiadas cuentas desde aquí. Inténtalo de nuevo más tarde.",
     "Trop de comptes ont été créés d'ici. Réessayez plus tard.",
     "Da qui sono stati creati troppi account. Riprova più tardi.",
     "Von hier wurden zu viele Konten erstellt. Bitte versuche es später noch einmal.",
     "Отсюда создано слишком много учётных записей. Повторите попытку позже.",
     "Muitas contas foram criadas a partir daqui. Tente novamente mais tarde.",
     "从这里创建的账户过多，请稍后再试。",
     "تم إنشاء عدد كبير جدًا من الحسابات من هنا. يرجى المحاولة لاحقًا."},
    {sentences::kNotJson,
     "La solicitud no es un objeto JSON.",
     "La requête n'est pas un objet JSON.",
     "La richiesta non è un oggetto JSON.",
     "Die Anfrage ist kein JSON-Objekt.",
     "Запрос не является объектом JSON.",
     "A solicitação não é um objeto JSON.",
     "请求不是 JSON 对象。",
     "الطلب ليس كائن JSON."},
    {sentences::kMissingText,
     "A la solicitud le falta un texto obligatorio.",
     "Il manque un texte obligatoire dans la requête.",
     "Nella richiesta manca un testo obbligatorio.",
     "In der Anfrage fehlt ein erforderlicher Text.",
     "В запросе нет обязательного текста.",
     "Falta um texto obrigatório na solicitação.",
     "请求缺少必填的文本。",
     "ينقص الطلب نص مطلوب."},
    {sentences::kUnavailable,
     "El servicio de cuentas no puede responder ahora. Inténtalo de nuevo más tarde.",
     "Le service des comptes ne peut pas répondre pour le moment. Réessayez plus tard.",
     "Il servizio account non può rispondere ora. Riprova più tardi.",
     "Der Kontodienst kann gerade nicht antworten. Bitte versuche es später noch einmal.",
     "Служба учётных записей сейчас не отвечает. Повторите попытку позже.",
     "O serviço de contas não pode responder agora. Tente novamente mais tarde.",
     "账户服务暂时无法响应，请稍后再试。",
     "لا يمكن لخدمة الحسابات الرد الآن. يرجى المحاولة لاحقًا."},
};
// clang-format on

// The primary language subtags, in core::Language order.
constexpr std::array<std::string_view, 9> kCodes = {"en", "es", "fr", "it", "de", "ru", "pt", "zh", "ar"};

}  // namespace

// Looks a sentence up by its English text: column 0 of each row is both the English wording and
// the key, and `language` is the column to answer with. For example, kNotSignedIn with language 4
// gives "Melde dich an, um das zu tun." The result is a fresh string, so it does not depend on the
// lifetime of the view passed in.
std::string Sentence(std::string_view english, int language) {
  // 0 needs no lookup because the caller's text is already English. The bound also keeps the index
  // into a row valid: kCodes and Words both have 9 entries, so 8 (Arabic) is the last column, and
  // the two sizes must stay equal.
  if (language > 0 && language < static_cast<int>(kCodes.size()))
    for (const Words& w : kSentences)
      if (w[0] == english) return std::string(w[static_cast<std::size_t>(language)]);
  // Reached for English, for a negative or too large number, and for a text that is the first
  // column of no row. A sentence missing from the table, or worded differently there, therefore
  // comes out in English rather than failing.
  return std::string(english);
}

// Gives the language number that Sentence takes, from 0 to 8. The first known tag that is not
// refused wins and other weights are not compared, so "fr;q=0.1, de;q=0.9" gives 2 (French), not
// 4.
int LanguageOfHeader(std::string_view header) {
  // "fr-CH, fr;q=0.9, en;q=0.8": the tags in the order given, each up to its ";" or ",". A
  // tag with q=0 is one the client does not want.
  std::size_t pos = 0;
  // An empty header never enters the loop and falls through to 0.
  while (pos < header.size()) {
    std::size_t end = header.find(',', pos);
    // The last item has no comma after it, so it runs to the end of the header.
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = header.substr(pos, end - pos);
    // Moved on before the item is examined, so the `continue` below cannot revisit the same item.
    // After the last item this is size() + 1, which ends the loop before find or substr see it.
    pos = end + 1;
    std::string_view params;
    if (std::size_t semi = item.find(';'); semi != std::string_view::npos) {
      // Taken before `item` is cut down, since both are views of the same text. The leading ";"
      // stays in, because the q=0 test below matches from it.
      params = item.substr(semi);
      item = item.substr(0, semi);
    }
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // Only the part before the first "-" or "_" counts, so "zh-Hant-TW" is looked up as "zh".
    // Without a separator, find_first_of gives npos and substr keeps the whole tag.
    std::string primary = LowerAscii(item.substr(0, item.find_first_of("-_")));
    // The parameters without blanks, so that "; q=0" and ";q=0" are tested alike.
    std::string q;
    for (char c : params)
      if (c != ' ' && c != '\t') q += c;
    // Position 4 is just past ";q=0". In ";q=0.000" no digit from 1 to 9 follows, so the tag is
    // skipped; in ";q=0.8" the 8 is found and the tag stays. A tag without parameters leaves `q`
    // empty and is kept.
    if (q.rfind(";q=0", 0) == 0 && q.find_first_of("123456789", 4) == std::string::npos) continue;
    // The position in kCodes is the language number itself, so its order must match the columns of
    // kSentences. An unknown tag, "*" or an empty item matches nothing, and the loop goes on to
    // the next one.
    for (std::size_t i = 0; i < kCodes.size(); ++i)
      if (primary == kCodes[i]) return static_cast<int>(i);
  }
  // English is the fallback when no tag matched, and the same number that a matching "en" returns.
  return 0;
}

}  // namespace server
