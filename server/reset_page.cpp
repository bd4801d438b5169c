/*
 * Builds the reset mail and the reset page as strings from one constant table of texts, a row per
 * language. Both public functions pick their row through the same bounded lookup, so mail and page
 * read alike for one language number. The page grows from top to bottom: head and heading, then
 * either a closing message alone or the form, with an error above the fields where the state calls
 * for one. Nothing is kept between calls: token and language travel in hidden fields and come back
 * with the post.
 */
#include "server/reset_page.h"

#include <array>

namespace server {

namespace {

// One language's texts, in UTF-8 and unescaped: the page escapes them as it inserts them, the mail
// takes them as they are. The rows of kWords fill the members by position, and nearly all are
// plain strings, so a member moved or inserted here without the same change in each row puts texts
// in the wrong place and still compiles.
struct Words {
  const char* lang;  // BCP 47 tag
  // Decides the dir attribute of the page; true in the Arabic row alone.
  bool rtl;
  const char* title;
  const char* intro;
  const char* password;
  const char* confirm;
  const char* save;
  const char* done;
  const char* invalid;
  // These three appear above a form that is offered again. The 6 and 128 written into them are
  // also the minlength and maxlength of the fields, so a new limit means changing nine rows and
  // the form together.
  const char* tooShort;
  const char* tooLong;
  const char* mismatch;
  const char* subject;
  // Each row also spells out the 30 minutes, so another lifetime of the link means nine texts to
  // edit.
  const char* body;  // "{link}" is replaced by the link
};

// A row's index is its language number, so the order is fixed: en 0, es 1, fr 2, it 3, de 4, ru 5,
// pt 6, zh 7, ar 8. A new language goes at the end, and the array size and the bound in WordsOf
// rise with it. A size larger than the number of rows would compile and leave null pointers in the
// last ones.
const std::array<Words, 9> kWords = {{
    {"en", false, "Choose a new password", "Enter a new password for your Tumblefern account.", "New password",
     "Repeat the new password", "Save the password", "Your password has been changed. Sign in with it in the game.",
     "This link can no longer be used. Ask for a new one in the game.",
     "The password must be at least 6 characters long.", "The password must be at most 128 characters long.",
     "The passwords don't match.", "Reset your Tumblefern password",
     "Hello,\n\nopen this link within 30 minutes to choose a new password for your Tumblefern account:\n\n{link}\n\n"
     "If you did not ask for this, ignore this mail: your password stays as it is."},
    {"es", false, "Elige una contraseña nueva", "Escribe una contraseña nueva para tu cuenta de Tumblefern.",
     "Contraseña nueva", "Repite la contraseña nueva", "Guardar la contraseña",
     "Tu contraseña ha cambiado. Inicia sesión con ella en el juego.",
     "Este enlace ya no se puede usar. Pide uno nuevo en el juego.", "La contraseña debe tener al menos 6 caracteres.",
     "La contraseña debe tener como máximo 128 caracteres.", "Las contraseñas no coinciden.",
     "Restablece tu contraseña de Tumblefern",
     "Hola:\n\nabre este enlace en los próximos 30 minutos para elegir una contraseña nueva para tu cuenta de "
     "Tumblefern:\n\n{link}\n\nSi no lo has pedido tú, ignora este correo: tu contraseña sigue igual."},
    {"fr", false, "Choisissez un nouveau mot de passe",
     "Saisissez un nouveau mot de passe pour votre compte Tumblefern.", "Nouveau mot de passe",
     "Répétez le nouveau mot de passe", "Enregistrer le mot de passe",
     "Votre mot de passe a été modifié. Connectez-vous avec lui dans le jeu.",
     "Ce lien ne peut plus être utilisé. Demandez-en un nouveau dans le jeu.",
     "Le mot de passe doit comporter au moins 6 caractères.", "Le mot de passe doit comporter au plus 128 caractères.",
     "Les mots de passe ne correspondent pas.", "Réinitialisez votre mot de passe Tumblefern",
     "Bonjour,\n\nouvrez ce lien dans les 30 minutes pour choisir un nouveau mot de passe pour votre compte "
     "Tumblefern :\n\n{link}\n\nSi vous n'avez rien demandé, ignorez ce message : votre mot de passe reste le même."},
    {"it", false, "Scegli una nuova password", "Inserisci una nuova password per il tuo account Tumblefern.",
     "Nuova password", "Ripeti la nuova password", "Salva la password",
     "La password è stata cambiata. Accedi con la nuova password nel gioco.",
     "Questo link non può più essere usato. Chiedine uno nuovo nel gioco.",
     "La password deve avere almeno 6 caratteri.", "La password deve avere al massimo 128 caratteri.",
     "Le password non coincidono.", "Reimposta la tua password di Tumblefern",
     "Ciao,\n\napri questo link entro 30 minuti per scegliere una nuova password per il tuo account Tumblefern:\n\n"
     "{link}\n\nSe non l'hai chiesto tu, ignora questa email: la tua password resta invariata."},
    {"de", false, "Neues Passwort wählen", "Gib ein neues Passwort für dein Tumblefern-Konto ein.", "Neues Passwort",
     "Neues Passwort wiederholen", "Passwort speichern", "Dein Passwort wurde geändert. Melde dich im Spiel damit an.",
     "Dieser Link kann nicht mehr verwendet werden. Fordere im Spiel einen neuen an.",
     "Das Passwort muss mindestens 6 Zeichen lang sein.", "Das Passwort darf höchstens 128 Zeichen lang sein.",
     "Die Passwörter stimmen nicht überein.", "Setze dein Tumblefern-Passwort zurück",
     "Hallo,\n\nöffne diesen Link innerhalb von 30 Minuten, um ein neues Passwort für dein Tumblefern-Konto zu "
     "wählen:\n\n{link}\n\nWenn du das nicht angefordert hast, ignoriere diese E-Mail: Dein Passwort bleibt, wie es "
     "ist."},
    {"ru", false, "Выберите новый пароль", "Введите новый пароль для вашей учётной записи Tumblefern.", "Новый пароль",
     "Повторите новый пароль", "Сохранить пароль", "Ваш пароль изменён. Войдите с ним в игре.",
     "Эту ссылку больше нельзя использовать. Запросите новую в игре.", "Пароль должен содержать не менее 6 символов.",
     "Пароль должен содержать не более 128 символов.", "Пароли не совпадают.", "Сброс пароля Tumblefern",
     "Здравствуйте!\n\nОткройте эту ссылку в течение 30 минут, чтобы выбрать новый пароль для учётной записи "
     "Tumblefern:\n\n{link}\n\nЕсли вы этого не запрашивали, просто проигнорируйте письмо: ваш пароль не изменится."},
    {"pt", false, "Escolha uma nova senha", "Digite uma nova senha para sua conta Tumblefern.", "Nova senha",
     "Repita a nova senha", "Salvar a senha", "Sua senha foi alterada. Entre com ela no jogo.",
     "Este link não pode mais ser usado. Peça um novo no jogo.", "A senha deve ter pelo menos 6 caracteres.",
     "A senha deve ter no máximo 128 caracteres.", "As senhas não coincidem.", "Redefina sua senha do Tumblefern",
     "Olá,\n\nabra este link em até 30 minutos para escolher uma nova senha para sua conta Tumblefern:\n\n{link}\n\n"
     "Se você não pediu isso, ignore este e-mail: sua senha continua a mesma."},
    {"zh", false, "设置新密码", "请为你的 Tumblefern 账户输入新密码。", "新密码", "再次输入新密码", "保存密码",
     "你的密码已更改。请在游戏中用新密码登录。", "此链接已无法使用。请在游戏中重新申请。", "密码至少需要 6 个字符。",
     "密码最多 128 个字符。", "两次输入的密码不一致。", "重置你的 Tumblefern 密码",
     "你好：\n\n请在 30 分钟内打开此链接，为你的 Tumblefern 账户设置新密码：\n\n{link}\n\n"
     "如果这不是你本人的请求，请忽略此邮件，你的密码不会改变。"},
    {"ar", true, "اختر كلمة مرور جديدة", "أدخل كلمة مرور جديدة لحسابك في Tumblefern.", "كلمة المرور الجديدة",
     "أعد كتابة كلمة المرور الجديدة", "احفظ كلمة المرور", "تم تغيير كلمة المرور. سجّل الدخول بها في اللعبة.",
     "لم يعد من الممكن استخدام هذا الرابط. اطلب رابطًا جديدًا من داخل اللعبة.", "يجب ألا تقل كلمة المرور عن 6 أحرف.",
     "يجب ألا تزيد كلمة المرور عن 128 حرفًا.", "كلمتا المرور غير متطابقتين.", "إعادة تعيين كلمة مرور Tumblefern",
     "مرحبًا،\n\nافتح هذا الرابط خلال 30 دقيقة لاختيار كلمة مرور جديدة لحسابك في Tumblefern:\n\n{link}\n\n"
     "إذا لم تطلب ذلك فتجاهل هذه الرسالة، وستبقى كلمة المرور كما هي."},
}};

// Takes any number: 8 gives Arabic, while 9 and -1 give row 0. The range test has to come first,
// as operator[] checks nothing. The reference points into a constant that lives as long as the
// program.
const Words& WordsOf(int language) { return kWords[language >= 0 && language < 9 ? language : 0]; }

// Prepares text for use between tags or inside a quoted attribute. It reads the input once and
// writes to a second string, so an ampersand it has just written is not escaped again. The bytes
// of a multi-byte UTF-8 character are all 0x80 or higher, match no case and pass through
// unchanged.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Goes into the page unescaped, because browsers don't decode entities inside a style element;
// quotes or angle brackets escaped here would break the rules. No rule names left or right, so one
// sheet serves both text directions.
constexpr const char* kStyle =
    "body{font-family:system-ui,sans-serif;background:#eef6ea;color:#1d2a1a;margin:0;padding:2rem 1rem;line-height:1.5}"
    "main{max-width:26rem;margin:0 auto;background:#fff;border-radius:12px;padding:1.5rem;"
    "box-shadow:0 2px 8px rgba(0,0,0,.12)}"
    "h1{font-size:1.4rem;margin-top:0}label{display:block;margin-top:1rem;font-weight:600}"
    "input{width:100%;box-sizing:border-box;font-size:1rem;padding:.6rem;margin-top:.3rem;border:2px solid #6b7d64;"
    "border-radius:8px}input:focus{outline:3px solid #2f7de1;outline-offset:1px}"
    "button{margin-top:1.5rem;width:100%;font-size:1.05rem;padding:.7rem;border:0;border-radius:8px;background:#2e6b1f;"
    "color:#fff;font-weight:700}button:focus{outline:3px solid #2f7de1;outline-offset:2px}"
    ".error{color:#a3140c;font-weight:600}.done{color:#1f5a12;font-weight:600}";

}  // namespace

// The body is plain text, so unlike the page it takes the link and the words without escaping.
Mail ResetMail(const std::string& to, const std::string& link, int language) {
  const Words& w = WordsOf(language);
  std::string body = w.body;
  // 6 is the length of the placeholder. Only its first occurrence is replaced, and replace throws
  // std::out_of_range when find comes back with npos, so each body in kWords has to contain it.
  body.replace(body.find("{link}"), 6, link);
  return {to, w.subject, body};
}

// The six states fall into three groups: Done and Invalid show a message and no form, Form shows
// the form alone, and the other three show the form with an error. `token` and `action` are used
// only with the form. The passwords typed before are not passed in, so a form shown again starts
// with empty fields.
std::string ResetPage(ResetPageState state, int language, const std::string& token, const std::string& action) {
  const Words& w = WordsOf(language);
  // The charset stands first in the head, since browsers look for it only near the start of the
  // document and the texts are UTF-8. The referrer rule keeps the page's own address out of the
  // requests that follow from it.
  std::string html = "<!DOCTYPE html>\n<html lang=\"" + std::string(w.lang) + "\" dir=\"" + (w.rtl ? "rtl" : "ltr") +
                     "\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                     "<meta name=\"referrer\" content=\"no-referrer\">\n<title>" +
                     Escape(w.title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<main>\n<h1>" +
                     Escape(w.title) + "</h1>\n";
  // Stays null when there is no mistake to report, and so also decides below whether the error
  // paragraph and the field's aria attributes are written.
  const char* message = nullptr;
  bool showForm = true;
  switch (state) {
    case ResetPageState::Form: break;
    case ResetPageState::Done:
      html += "<p class=\"done\" role=\"status\">" + Escape(w.done) + "</p>\n";
      showForm = false;
      break;
    // The form is left out, as it could only post the same token again.
    case ResetPageState::Invalid:
      html += "<p class=\"error\" role=\"alert\">" + Escape(w.invalid) + "</p>\n";
      showForm = false;
      break;
    case ResetPageState::TooShort: message = w.tooShort; break;
    case ResetPageState::TooLong: message = w.tooLong; break;
    // With no script on the page, the two fields are first compared after the post, so a mismatch
    // comes back as a state of its own.
    case ResetPageState::Mismatch: message = w.mismatch; break;
  }
  if (showForm) {
    html += "<p>" + Escape(w.intro) + "</p>\n";
    if (message) html += "<p class=\"error\" id=\"problem\" role=\"alert\">" + Escape(message) + "</p>\n";
    // aria-describedby names the id of the error paragraph, so both depend on the same condition;
    // otherwise the field would point to nothing.
    std::string described = message ? " aria-describedby=\"problem\" aria-invalid=\"true\"" : "";
    // Token and action come from the caller, and a quote in either would end its attribute early
    // if it were not escaped. The language goes back as it was given, not as the row that was
    // used: 12 shows English and posts 12. The length limits bind only a browser that honours
    // them, which leaves TooShort and TooLong for the answer to a post.
    html += "<form method=\"post\" action=\"" + Escape(action) + "\">\n" +
            "<input type=\"hidden\" name=\"token\" value=\"" + Escape(token) + "\">\n" +
            "<input type=\"hidden\" name=\"lang\" value=\"" + std::to_string(language) + "\">\n" +
            "<label for=\"password\">" + Escape(w.password) + "</label>\n" +
            "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"new-password\" required "
            "minlength=\"6\" maxlength=\"128\" autofocus" +
            described + ">\n" + "<label for=\"confirm\">" + Escape(w.confirm) + "</label>\n" +
            "<input id=\"confirm\" name=\"confirm\" type=\"password\" autocomplete=\"new-password\" required "
            "minlength=\"6\" maxlength=\"128\">\n" +
            "<button type=\"submit\">" + Escape(w.save) + "</button>\n</form>\n";
  }
  html += "</main>\n</body>\n</html>\n";
  return html;
}

}  // namespace server
