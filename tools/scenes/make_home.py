#!/usr/bin/env python3
"""Writes assets/scenes/Home.json: the home screen's layout, kept as code so the panels stay
aligned. Run it after editing and commit both files."""
import json
import os

CREAM = "#f4e9c8"
DARK = "#1d4526"
PANEL = "#1d4526ee"
CARD = "#2c5e36"
GOLD = "#ffd25e"
GREEN = "#4cb83a"      # the play control
ICON = "#2c5e36"       # buttons that carry a light picture
LEAF = "#9be07a"       # a level reached in the shop

UI = "Canvas"


def text(name, rect, value, size=30, align="center", key=None, bold=False, color=None, **extra):
    o = {"name": name, "widget": {"kind": "text", "rect": rect, "text": value, "fontSize": size, "align": align}}
    if color:
        o["widget"]["textColor"] = color
    if bold:
        o["look"] = {"bold": True}
    if key:
        o["behaviours"] = [{"type": "Translator", "TextName": key}]
    o.update(extra)
    return o


def image(name, rect, picture, tint=None, **extra):
    o = {"name": name, "widget": {"kind": "image", "rect": rect, "picture": picture}}
    if tint:
        o["widget"]["color"] = tint
    o.update(extra)
    return o


def on(obj, behaviour, operation):
    return {"object": obj, "behaviour": behaviour, "operation": operation}


def button(name, rect, click, label="", picture=None, size=30, key=None, color=CREAM, textColor=DARK,
           radius=14, children=None, behaviours=None, active=True):
    w = {"kind": "button", "rect": rect, "text": label, "fontSize": size, "color": color, "textColor": textColor}
    if picture:
        w["picture"] = picture
    if click is not None:
        w["onClick"] = click
    o = {"name": name, "widget": w, "look": {"radius": radius, "shadow": True, "bold": True}}
    if not active:
        o["active"] = False
    bs = list(behaviours or [])
    if key:
        bs.append({"type": "Translator", "TextName": key})
    if bs:
        o["behaviours"] = bs
    if children:
        o["children"] = children
    return o


def ui(operation):
    return on(UI, "HomeUIManager", operation)


def panel(name, rect, children, color=PANEL, active=True, look=None, behaviours=None):
    o = {"name": name, "widget": {"kind": "panel", "rect": rect, "color": color}}
    if not active:
        o["active"] = False
    if look is None:
        look = {"radius": 24, "shadow": True, "outline": CREAM, "outlineWidth": 3}
    if look:
        o["look"] = look
    if behaviours:
        o["behaviours"] = behaviours
    o["children"] = children
    return o


def group(name, rect, children, active=True, behaviours=None):
    return panel(name, rect, children, color="#00000000", active=active, look={}, behaviours=behaviours)




# --- Simple: the first look at the hub while the tutorial flag is still set ---------------
simple = group("Simple", [0, 0, 1280, 720], [
    text("Title", [240, 150, 800, 120], "Tumblefern", 96, bold=True),
    dict(button("PlayButton", [490, 330, 300, 120], on("HomeManager", "HomeManager", "Play"), picture="play",
                color=GREEN, radius=30),
         look={"radius": 30, "shadow": True, "bold": True, "outline": "#1f6b2d", "outlineWidth": 3}),
    text("TapToPlay", [240, 470, 800, 60], "Tap to play", 40, key="TapToPlay"),
])

# --- Home ----------------------------------------------------------------------------------
def counter(name, x, picture, value_name):
    return panel(name, [x, 20, 190, 64], [
        image("Icon", [12, 12, 40, 40], picture),
        text(value_name, [56, 0, 122, 64], "0", 34, align="right", bold=True),
    ], color=PANEL, look={"radius": 32, "shadow": True, "outline": CREAM, "outlineWidth": 2})


def challenge_box(i, y):
    box = f"{UI}/Home/Challenges/ChallengeSlot{i}"
    return {
        "name": f"ChallengeSlot{i}",
        "widget": {"kind": "panel", "rect": [20, y, 500, 104], "color": CARD},
        "look": {"radius": 18, "shadow": True, "outline": "#f4e9c866", "outlineWidth": 2},
        "animator": {"triggers": ["Fade"]},
        "behaviours": [{"type": "ChallengeBox", "Index": i, "Desc": f"{box}/Desc", "Progress": f"{box}/Progress",
                        "DoneImage": f"{box}/DoneImage", "Picked": f"{box}/Picked",
                        "PickedText": f"{box}/Picked/PickedText", "animator": box}],
        "children": [
            text("Desc", [20, 8, 320, 88], "", 26, align="left"),
            text("Progress", [340, 8, 140, 88], "0/0", 30, align="right", bold=True),
            group("DoneImage", [340, 8, 150, 88], [
                button("Claim", [14, 8, 122, 72], on(box, "ChallengeBox", "Pick"), picture="heart", color=GOLD,
                       radius=20),
            ], active=False),
            group("Picked", [340, 12, 150, 80], [
                image("Check", [4, 20, 40, 40], "check"),
                text("PickedText", [44, 0, 60, 80], "0", 30, align="right", bold=True),
                image("Heart", [106, 26, 28, 28], "heart"),
            ], active=False),
        ],
    }


def icon_button(name, rect, click, picture, active=True):
    o = button(name, rect, click, picture=picture, color=ICON, textColor=CREAM, active=active)
    o["look"]["outline"] = CREAM
    o["look"]["outlineWidth"] = 2
    return o


player_strip = button("Player", [20, 20, 300, 64], ui("SkipToRegister"), color=PANEL, textColor=CREAM, radius=32,
                      children=[image("Icon", [12, 12, 40, 40], "user"),
                                text("UsernameHome", [60, 0, 230, 64], "", 30, align="left")])
player_strip["look"].update({"outline": CREAM, "outlineWidth": 2, "flat": True})

play = button("PlayButton", [190, 500, 300, 130], on("HomeManager", "HomeManager", "Play"), picture="play",
              color=GREEN, radius=34)
play["look"].update({"outline": "#1f6b2d", "outlineWidth": 3})

home = group("Home", [0, 0, 1280, 720], [
    player_strip,
    counter("HeartsBox", 340, "heart", "HeartsHome"),
    counter("LeafesBox", 550, "leaf", "LeafesHome"),
    icon_button("TournamentsButton", [790, 20, 100, 64], ui("ShowTournaments"), "trophy"),
    icon_button("ChartsButton", [900, 20, 100, 64], ui("ShowCharts"), "star"),
    icon_button("ShopButton", [1010, 20, 100, 64], ui("ShowShop"), "cart"),
    icon_button("SettingsButton", [1120, 20, 100, 64], ui("ShowSettings"), "gear"),
    text("Title", [20, 100, 660, 110], "Tumblefern", 88, bold=True),
    panel("Scores", [60, 226, 560, 90], [
        image("Trophy", [20, 21, 48, 48], "trophy"),
        text("BestLabel", [80, 0, 250, 90], "Highscore", 32, align="left", key="Best"),
        text("BestHome", [330, 0, 206, 90], "0", 48, align="right", bold=True),
    ]),
    panel("Week", [60, 330, 560, 130], [
        text("WeekNo", [24, 12, 330, 56], "Week", 34, align="left", bold=True),
        text("DaysLeft", [24, 64, 330, 50], "", 26, align="left", color="#d9ecc9"),
        image("Star", [356, 41, 48, 48], "star"),
        text("WeekBestHome", [404, 20, 132, 90], "0", 48, align="right", bold=True),
    ], color="#1d4526cc"),
    play,
    panel("Challenges", [700, 110, 540, 440], [
        text("Title", [20, 12, 500, 60], "Daily challenges", 36, key="DailyChallenges", bold=True),
        challenge_box(1, 84),
        challenge_box(2, 200),
        challenge_box(3, 316),
    ]),
])

# --- Settings --------------------------------------------------------------------------------
S = f"{UI}/Settings"


def menu_button(name, y, operation, key, label, picture):
    return button(name, [0, y, 560, 72], ui(operation), label=label, key=key, size=32, children=[
        image("Icon", [16, 12, 48, 48], picture, tint=ICON),
    ])


LANGUAGES = [("English", "EnglishSelected", 0, "English"), ("Spanish", "SpanishSelected", 1, "Español"),
             ("French", "FrenchSelected", 2, "Français"), ("Italian", "ItalianSelected", 3, "Italiano"),
             ("Deutsch", "DeutschSelected", 4, "Deutsch"), ("Russian", "RussianSelected", 5, "Русский"),
             ("Portugues", "PortuguesSelected", 6, "Português"), ("Chinese", "ChineseSelected", 7, "中文"),
             ("Arabic", "ArabicSelected", 8, "العربية")]


def language_button(i, name, mark, number, label):
    col, row = i % 3, i // 3
    return button(name, [col * 300, row * 110, 280, 90], on(f"{S}/Languages/{name}", "LanguageButton", "ButtonClicked"),
                  label=label, size=32, behaviours=[{"type": "LanguageButton", "Language": number}],
                  children=[image(mark, [224, 21, 48, 48], "check", tint="#2f9e3a", active=False)])


languages_fields = {m: f"{S}/Languages/{n}/{m}" for n, m, _, _ in LANGUAGES}
languages_fields.update({"LanguageConfirmation": f"{UI}/Popup/LanguageConfirmation",
                         "LanguageConfirmationText": f"{UI}/Popup/LanguageConfirmation/Name"})

# The libraries and fonts the game is built with, and their licences (names, so not
# translated).
credits_text = (
    "SDL2, SDL2_ttf, SDL2_mixer (zlib)  ·  FreeType (FreeType licence)  ·  HarfBuzz (MIT)\n"
    "Box2D (MIT)  ·  nlohmann/json (MIT)  ·  libpng (libpng)  ·  zlib (zlib)\n"
    "libcurl (curl)  ·  OpenSSL (Apache 2.0)  ·  PCRE2 (BSD)\n"
    "Noto Sans, Noto Sans Arabic, Noto Sans CJK (SIL Open Font Licence 1.1)\n"
    "The licence texts come with each package in /usr/share/doc."
)

def form(name, key, title, children=(), behaviours=None):
    return group(name, [0, 0, 1000, 460], [text("Title", [0, 0, 1000, 60], title, 36, key=key, bold=True)]
                 + list(children), active=False, behaviours=behaviours)


# --- the account forms ------------------------------------------------------------------------
P = f"{S}/Profile"
ERROR = "#ffb4a8"


FIELD_KEYS = {"Email": "EmailField", "Password": "PasswordField", "Confirm password": "ConfirmPasswordField",
              "Username": "UsernameField"}


def field(name, y, placeholder, password=False, limit=128, submit=None, x=250, width=500):
    w = {"kind": "input", "rect": [x, y, width, 64], "placeholder": placeholder, "fontSize": 30, "limit": limit}
    if password:
        w["password"] = True
    if submit is not None:
        w["onSubmit"] = submit
    # The placeholder in the player's language.
    return {"name": name, "widget": w, "behaviours": [{"type": "Translator", "TextName": FIELD_KEYS[placeholder]}]}


def error_line(y):
    return text("ErrorMessage", [50, y, 900, 44], "", 26, color=ERROR, bold=True)


def link(name, y, click, key, label):
    # A quiet text button under a form's main button.
    o = button(name, [250, y, 500, 44], click, label=label, key=key, size=24, color="#00000000", textColor=CREAM)
    o["look"] = {"bold": False}
    return o


login_form = form("LoginForm", "Login", "Login", [
    field("Email", 70, "Email"),
    field("Password", 145, "Password", password=True, submit=on(f"{P}/LoginForm", "LoginManager", "Login")),
    error_line(218),
    button("LoginButton", [350, 268, 300, 72], on(f"{P}/LoginForm", "LoginManager", "Login"), label="Login",
           key="Login", size=32),
    link("ForgotButton", 352, ui("ShowForgotPassowrd"), "ForgotPassword", "Forgot password?"),
    link("RegisterLink", 400, ui("ShowRegister"), "DontHaveAnAccount", "Don't have an account?"),
], behaviours=[{"type": "LoginManager", "ErrorMessage": f"{P}/LoginForm/ErrorMessage",
                "Email": f"{P}/LoginForm/Email", "Password": f"{P}/LoginForm/Password"}])

register_form = form("RegisterForm", "Register", "Register", [
    # In the title's place when a panel sent the player here: why an account is needed.
    text("Reason", [0, 0, 1000, 60], "", 32, bold=True, color=GOLD, active=False),
    field("Email", 64, "Email"),
    field("Password", 136, "Password", password=True),
    field("ConfirmPassword", 208, "Confirm password", password=True,
          submit=on(f"{P}/RegisterForm", "RegisterManager", "Register")),
    error_line(276),
    button("RegisterButton", [350, 322, 300, 72], on(f"{P}/RegisterForm", "RegisterManager", "Register"),
           label="Register", key="Register", size=32),
    link("LoginLink", 404, ui("ShowLogin"), "AlreadyHaveAnAccount", "Already have an account?"),
], behaviours=[{"type": "RegisterManager", "ErrorMessage": f"{P}/RegisterForm/ErrorMessage",
                "Email": f"{P}/RegisterForm/Email", "Password": f"{P}/RegisterForm/Password",
                "ConfirmPassword": f"{P}/RegisterForm/ConfirmPassword"}])

username_form = form("UsernameForm", "ChooseYourUsername", "Choose your username", [
    # The top panel is hidden with this form: its close control sits where the panel's does.
    icon_button("CloseButton", [920, -102, 80, 64], ui("CloseUsernameForm"), "close"),
    field("Username", 110, "Username", limit=32,
          submit=on(f"{P}/UsernameForm", "UsernameManager", "ConfirmUsername")),
    error_line(190),
    button("ConfirmButton", [350, 250, 300, 72], on(f"{P}/UsernameForm", "UsernameManager", "ConfirmUsername"),
           label="Confirm", key="Confirm", size=32),
], behaviours=[{"type": "UsernameManager", "ErrorMessage": f"{P}/UsernameForm/ErrorMessage",
                "Username": f"{P}/UsernameForm/Username"}])

forgot_form = form("ForgotPassword", "ResetPassword", "Reset password", [
    group("Pre", [0, 0, 1000, 460], [
        field("Email", 100, "Email", submit=on(f"{P}/ForgotPassword", "ForgotPasswordManager", "ForgotPassword")),
        button("SendButton", [350, 240, 300, 72], on(f"{P}/ForgotPassword", "ForgotPasswordManager", "ForgotPassword"),
               label="Go", key="Go", size=32),
    ]),
    group("Post", [0, 0, 1000, 460], [
        image("Done", [470, 110, 60, 60], "check"),
        text("Sent", [60, 180, 880, 110], "We sent you a mail.\nIts link sets a new password.", 30,
             key="ResetMailSent", bold=True),
    ], active=False),
    error_line(180),
    link("LoginLink", 340, ui("ShowLogin"), "Login", "Login"),
], behaviours=[{"type": "ForgotPasswordManager", "Email": f"{P}/ForgotPassword/Pre/Email",
                "ErrorMessage": f"{P}/ForgotPassword/ErrorMessage", "Pre": f"{P}/ForgotPassword/Pre",
                "Post": f"{P}/ForgotPassword/Post"}])


settings = panel("Settings", [120, 40, 1040, 640], [
    group("TopPanel", [0, 0, 1040, 100], [
        icon_button("BackButton", [20, 18, 80, 64], ui("BackButtonPressed"), "back", active=False),
        text("SettingsHeader", [120, 18, 800, 64], "Settings", 44, bold=True),
        icon_button("CloseButton", [940, 18, 80, 64], ui("ShowHome"), "close"),
    ]),
    group("SettingsHome", [240, 110, 560, 500], [
        menu_button("ProfileButton", 0, "ShowProfile", "Profile", "Profile", "user"),
        menu_button("LanguageButton", 92, "ShowLanguage", "Language", "Language", "globe"),
        group("Sound", [0, 184, 560, 72], [
            button("SoundOn", [0, 0, 560, 72], on(f"{S}/SettingsHome/Sound", "SoundManager", "ToggleSound"),
                   label="Sound", key="Sound", size=32,
                   children=[image("Icon", [16, 12, 48, 48], "sound_on", tint=ICON),
                             text("State", [400, 0, 90, 72], "On", 30, key="On", bold=True, color=DARK)]),
            button("SoundOff", [0, 0, 560, 72], on(f"{S}/SettingsHome/Sound", "SoundManager", "ToggleSound"),
                   label="Sound", key="Sound", size=32, color="#c9bfa2",
                   children=[image("Icon", [16, 12, 48, 48], "sound_off", tint=ICON),
                             text("State", [400, 0, 90, 72], "Off", 30, key="Off", bold=True, color=DARK)]),
            image("ToggleOn", [500, 18, 36, 36], "check", tint="#2f9e3a"),
            image("ToggleOff", [500, 18, 36, 36], "close", tint="#b8432f"),
        ], behaviours=[{"type": "SoundManager", "ActiveButton": f"{S}/SettingsHome/Sound/SoundOn",
                        "UnactiveButton": f"{S}/SettingsHome/Sound/SoundOff",
                        "ActiveToggle": f"{S}/SettingsHome/Sound/ToggleOn",
                        "UnactiveToggle": f"{S}/SettingsHome/Sound/ToggleOff"}]),
        menu_button("ContactUsButton", 276, "ShowContactUs", "ContactUs", "Contact us", "mail"),
        menu_button("AboutButton", 368, "ShowAbout", "About", "About", "info"),
    ]),
    group("Profile", [20, 120, 1000, 500], [
        group("LoggedProfile", [0, 0, 1000, 460], [
            image("Avatar", [460, 0, 80, 80], "user"),
            text("UsernameProfile", [0, 90, 1000, 100], "Username\n@", 34),
            text("EmailProfile", [0, 200, 1000, 100], "Email\n", 34),
            button("LogoutButton", [350, 330, 300, 72], ui("AskLogout"),
                   label="Logout", key="Logout", size=32),
        ], active=False),
        login_form,
        register_form,
        username_form,
        forgot_form,
    ], active=False),
    group("Languages", [70, 140, 900, 320], [language_button(i, *l) for i, l in enumerate(LANGUAGES)],
          active=False),
    group("ContactUs", [70, 130, 900, 460], [
        text("Message", [0, 30, 900, 140], "Questions, ideas or a problem with the game?\nWrite to us, we read every message.",
             30, key="ContactMessage"),
        panel("Address", [170, 200, 560, 90], [
            image("Icon", [24, 21, 48, 48], "mail"),
            text("Email", [80, 0, 460, 90], "hello@tumblefern.app", 34, bold=True),
        ], color="#00000055", look={"radius": 24}),
        button("InstagramButton", [250, 320, 400, 72], on("WebInterface", "WebInterface", "OpenInstagramPage"),
               label="Visit our page", key="VisitOurPage", size=30),
    ], active=False),
    group("About", [40, 110, 960, 500], [
        text("Name", [0, 0, 960, 60], "Tumblefern 1.3.0", 40, bold=True),
        text("Game", [0, 64, 960, 100], "A casual runner: jump, double jump, bounce on tyres,\n"
             "collect hearts and leaves and beat your best.", 26, key="AboutGame"),
        text("BuiltWith", [0, 186, 960, 50], "Made with these free libraries and fonts:", 26, key="BuiltWith",
             bold=True, color=GOLD),
        text("Credits", [0, 240, 960, 240], credits_text, 22),
    ], active=False),
], active=False)

# --- Charts and Tournaments ----------------------------------------------------------------
C = f"{UI}/Charts"
T = f"{UI}/Tournaments"
ROW_H = 52


def chart_row(path, name, x, y, rank="", width=470):
    """One board row: a card with rank, name and score; OwnMark lights it up for the player."""
    row = f"{path}/{name}"
    return {
        "name": name,
        "widget": {"kind": "panel", "rect": [x, y, width, ROW_H - 6], "color": CARD},
        "look": {"radius": 14},
        "behaviours": [{"type": "ChartPositionManager", "PositionText": f"{row}/Position", "ScoreText": f"{row}/Score",
                        "UsernameText": f"{row}/Username", "OwnMark": f"{row}/OwnMark"}],
        "children": [
            panel("OwnMark", [0, 0, width, ROW_H - 6], [], color="#ffd25e33", active=False,
                  look={"radius": 14, "outline": GOLD, "outlineWidth": 3}),
            text("Position", [10, 0, 60, ROW_H - 6], rank, 28, bold=True, color=GOLD),
            text("Username", [76, 0, width - 230, ROW_H - 6], "", 26, align="left"),
            text("Score", [width - 150, 0, 136, ROW_H - 6], "", 28, align="right", bold=True),
        ],
    }


def board_list(name, path, rect, behaviour, visible):
    """A list of rows made from the ChartRow template, `visible` at a time, with two scroll
    controls beside it (tagged so that clearing the list keeps them)."""
    x, y, w, h = rect
    return group(name, [x, y, w + 72, h], [
        dict(button("Up", [w + 8, 0, 56, 56], on(path, behaviour, "ScrollUp"), picture="up", radius=28),
             tag="DontDestroyChart"),
        dict(button("Down", [w + 8, h - 56, 56, 56], on(path, behaviour, "ScrollDown"), picture="down", radius=28),
             tag="DontDestroyChart"),
    ], behaviours=[{"type": behaviour, "positionTemplate": "ChartRow", "FirstRowOffset": [0, 0],
                    "RowSpacing": ROW_H, "VisibleRows": visible}])


CB = f"{C}/Board"
charts = panel("Charts", [120, 40, 1040, 640], [
    text("Title", [0, 18, 1040, 64], "Highscore", 44, key="Best", bold=True),
    panel("MyWeek", [20, 18, 220, 64], [
        image("Star", [12, 12, 40, 40], "star"),
        text("WeekScore", [56, 0, 150, 64], "0", 32, align="right", bold=True),
    ], color="#00000055", look={"radius": 32}),
    icon_button("CloseButton", [940, 18, 80, 64], ui("ShowHome"), "close"),
    group("Board", [20, 100, 1000, 520], [
        button("RegisterTo", [0, 0, 1000, 56], ui("SkipToRegister"), label="Register here!", key="RegisterToChart",
               size=28, color=GOLD, children=[
                   # Under the all-time rows, shown with the control: only named players are listed.
                   text("Hint", [0, 300, 470, 120], "Sign in or register to appear on the charts.", 28,
                        key="ChartsSignInToAppear", color=CREAM)]),
        # Left: the all-time top three. Right: the week's top three and its further ranks.
        text("AllTimeTitle", [0, 66, 470, 50], "Highscore", 32, key="Best", bold=True),
        chart_row(CB, "First", 0, 124, "1"),
        chart_row(CB, "Second", 0, 124 + ROW_H, "2"),
        chart_row(CB, "Third", 0, 124 + 2 * ROW_H, "3"),
        text("WeekNo", [520, 66, 400, 50], "Week", 32, bold=True),
        chart_row(CB, "FirstWeek", 520, 124, "1", width=400),
        chart_row(CB, "SecondWeek", 520, 124 + ROW_H, "2", width=400),
        chart_row(CB, "ThirdWeek", 520, 124 + 2 * ROW_H, "3", width=400),
        board_list("WeekList", f"{CB}/WeekList", [520, 124 + 3 * ROW_H, 400, 4 * ROW_H], "PopulateCharts", 4),
    ]),
], active=False)

charts_fields = {"RegisterTo": f"{CB}/RegisterTo", "WeekNo": f"{CB}/WeekNo"}
charts_fields.update({n: f"{CB}/{n}" for n in ("First", "Second", "Third", "FirstWeek", "SecondWeek", "ThirdWeek")})

TM = f"{T}/Board/MainPanel"
TR = f"{T}/Board/ResultsPanel"


def tournament_state(name, children):
    return group(name, [0, 90, 1000, 430], children, active=False)


tournaments = panel("Tournaments", [120, 40, 1040, 640], [
    text("Title", [0, 18, 1040, 64], "Tournaments", 44, key="TournamentTitle", bold=True),
    icon_button("CloseButton", [940, 18, 80, 64], ui("ShowHome"), "close"),
    icon_button("ShareButton", [20, 18, 80, 64], {"object": "Sharing", "behaviour": "ShareButton",
                                                  "operation": "ShareTournamentClick"}, "share"),
    group("Board", [20, 100, 1000, 520], [
        group("MainPanel", [0, 0, 1000, 520], [
            panel("Countdown", [300, 0, 400, 70], [
                image("Icon", [16, 11, 48, 48], "trophy"),
                text("DaysLeft", [70, 0, 320, 70], "", 32, bold=True),
            ], color="#00000055", look={"radius": 35}),
            tournament_state("RegisterPanel", [
                text("Invitation", [100, 10, 800, 220], "Join the tournament now", 34, key="RegisterToAccess"),
                button("JoinNow", [350, 260, 300, 80], on("TournamentsManager", "TournamentsManager", "JoinTournament"),
                       label="Join now", key="JoinNow", size=32, color=GOLD),
            ]),
            tournament_state("PrePanel", [
                text("Info", [60, 20, 880, 300], "Get ready for the tournament!", 32, key="PreJuneTournament"),
            ]),
            tournament_state("DayPrePanel", [
                text("Ready", [60, 10, 880, 220], "Are you ready?", 32, key="PreTournament"),
                button("StartButton", [400, 260, 200, 90],
                       on("TournamentsManager", "TournamentsManager", "StartTournament"), picture="play", color=GOLD,
                       radius=30),
            ]),
            tournament_state("DuringPanel", [
                panel("GamesCard", [120, 20, 360, 150], [
                    text("GamesPlayed", [0, 0, 360, 150], "Games played\n0/3", 34, bold=True),
                ]),
                panel("BestCard", [520, 20, 360, 150], [
                    text("Highscore", [0, 0, 360, 150], "Highscore\n0", 34, bold=True),
                ]),
                button("PlayBtn", [380, 220, 240, 110],
                       on("TournamentsManager", "TournamentsManager", "PlayTournament"), picture="play",
                       color=GOLD, radius=34),
            ]),
            tournament_state("PostPanel", [
                text("Congratulations", [60, 0, 880, 260], "Congratulation for completing the tournament!", 32,
                     key="PostTournament"),
                button("ResultsButton", [350, 280, 300, 80],
                       on("TournamentsManager", "TournamentsManager", "ShowResults"), label="Results",
                       key="Results", size=32, color=GOLD),
            ]),
        ]),
        group("ResultsPanel", [0, 0, 1000, 520], [
            icon_button("Back", [0, 0, 80, 64], on("TournamentsManager", "TournamentsManager", "Init"), "back"),
            text("ResultsTitle", [100, 0, 800, 64], "Results", 36, key="Results", bold=True),
            chart_row(TR, "First", 300, 80, "1", width=400),
            chart_row(TR, "Second", 300, 80 + ROW_H, "2", width=400),
            chart_row(TR, "Third", 300, 80 + 2 * ROW_H, "3", width=400),
            board_list("ResultsList", f"{TR}/ResultsList", [300, 80 + 3 * ROW_H, 400, 5 * ROW_H],
                       "PopulateTournamentCharts", 5),
        ], active=False),
    ]),
], active=False)
tournaments_fields = {n: f"{TM}/{n}" for n in ("RegisterPanel", "PrePanel", "DayPrePanel", "DuringPanel", "PostPanel")}
tournaments_fields.update({
    "MainPanel": TM, "ResultsPanel": TR, "PlayBtn": f"{TM}/DuringPanel/PlayBtn",
    "DaysLeft": f"{TM}/Countdown/DaysLeft", "GamesPlayed": f"{TM}/DuringPanel/GamesCard/GamesPlayed",
    "Highscore": f"{TM}/DuringPanel/BestCard/Highscore",
    "First": f"{TR}/First", "Second": f"{TR}/Second", "Third": f"{TR}/Third",
})

# --- Shop ----------------------------------------------------------------------------------
SH = f"{UI}/Shop"
ROWS = [("Star", "star", 3), ("Magnet", "magnet", 5), ("Shield", "shield", 4), ("Multiplier", "multiplier", 6)]


def buy_parts(path, w, h):
    """A buy control's two states over its face: out of reach (dimmed beneath its texts) and
    the short mark of a purchase (over everything)."""
    dim = dict(group("OutOfReach", [0, 0, w, h], [], active=False), look={"radius": 14})
    dim["widget"]["color"] = "#1d452688"
    mark = dict(panel("Bought", [0, 0, w, h], [image("Check", [(w - 48) // 2, (h - 48) // 2, 48, 48], "check")],
                      color=GOLD, active=False, look={"radius": 14}))
    fields = {"OutOfReach": f"{path}/OutOfReach", "BoughtMark": f"{path}/Bought"}
    return dim, mark, fields


def upgrade_row(i, name, picture, purchase):
    row = f"{SH}/Upgrades/{name}Row"
    blocks = [{"name": f"Block{n}", "widget": {"kind": "panel", "rect": [200 + (n - 1) * 58, 14, 52, 52],
                                                 "color": "#00000000"},
               "children": [dict(image("Image", [0, 0, 52, 52], "lock", tint=LEAF), look={"shape": "roundrect", "radius": 12}),
                            text("Text", [0, 0, 52, 52], "", 22, bold=True, color=DARK)]} for n in range(1, 7)]
    dim, mark, fields = buy_parts(row + "/Buy", 300, 64)
    return panel(f"{name}Row", [0, i * 92, 1000, 80], [
        image("Icon", [14, 14, 52, 52], picture),
        text("Level", [76, 0, 120, 80], "Level 1", 26, align="left"),
        group("Blocks", [0, 0, 1000, 80], blocks),
        button("Buy", [580, 8, 300, 64], on(row + "/Buy", "PurchaseButton", "PurchaseButtonClick"),
               behaviours=[dict({"type": "PurchaseButton", "purchaseType": purchase}, **fields)], children=[
                   dim,
                   text("Price", [20, 0, 200, 64], "0", 32, align="right", bold=True, color=DARK),
                   image("PriceHeart", [234, 14, 36, 36], "heart"),
                   mark,
               ]),
    ], color=CARD, look={"radius": 18, "shadow": True})


def leaf_pack(i, name, price, leaves, purchase):
    path = f"{SH}/Leafes/{name}"
    dim, mark, fields = buy_parts(path, 310, 96)
    return button(name, [i * 330, 0, 310, 96], on(path, "PurchaseButton", "PurchaseButtonClick"),
                  behaviours=[dict({"type": "PurchaseButton", "purchaseType": purchase}, **fields)], children=[
                      dim,
                      image("Leaf", [16, 24, 48, 48], "leaf"),
                      text("Leaves", [64, 0, 100, 96], str(leaves), 34, align="left", bold=True, color=DARK),
                      text("Price", [164, 0, 90, 96], str(price), 30, align="right", color=DARK),
                      image("Heart", [262, 30, 36, 36], "heart"),
                      mark,
                  ])


# A level reached is a plain green tile carrying the lifetime; one not reached shows a lock.
shop_fields = {"currentHearts": f"{SH}/Hearts/currentHearts", "currentLeafes": f"{SH}/Leaves/currentLeafes",
               "Notice": f"{SH}/Notice", "NoticeText": f"{SH}/Notice/Text", "NoticeSeconds": 2.5,
               "lockedLevel": "lock", "unLockedLevel": ""}
for name, _, _ in ROWS:
    row = f"{SH}/Upgrades/{name}Row"
    shop_fields[f"{name}Level"] = f"{row}/Level"
    shop_fields[f"{name}Price"] = f"{row}/Buy/Price"
    shop_fields[f"{name}PriceHeart"] = f"{row}/Buy/PriceHeart"
    shop_fields[f"{name}Levels"] = [f"{row}/Blocks/Block{n}" for n in range(1, 7)]

shop = panel("Shop", [120, 20, 1040, 680], [
    text("Title", [430, 14, 500, 64], "Upgrades", 44, key="Upgrades", bold=True),
    panel("Hearts", [20, 18, 190, 60], [
        image("Icon", [12, 10, 40, 40], "heart"),
        text("currentHearts", [56, 0, 120, 60], "0", 32, align="right", bold=True),
    ], color="#00000055", look={"radius": 30}),
    panel("Leaves", [220, 18, 190, 60], [
        image("Icon", [12, 10, 40, 40], "leaf"),
        text("currentLeafes", [56, 0, 120, 60], "0", 32, align="right", bold=True),
    ], color="#00000055", look={"radius": 30}),
    icon_button("CloseButton", [940, 14, 80, 64], ui("ShowHome"), "close"),
    group("Upgrades", [20, 96, 1000, 364], [upgrade_row(i, *r) for i, r in enumerate(ROWS)]),
    text("LeafesTitle", [20, 466, 1000, 50], "Leaves", 32, key="Leafs", bold=True),
    group("Leafes", [30, 520, 980, 100], [
        leaf_pack(0, "LeafesS", 250, 100, 0),
        leaf_pack(1, "LeafesM", 650, 500, 1),
        leaf_pack(2, "LeafesL", 950, 1000, 2),
    ]),
    # What a press came to: a purchase, or the hearts it still needs.
    panel("Notice", [270, 626, 500, 46], [text("Text", [10, 0, 480, 46], "", 26, bold=True)],
          color="#0f2a16ee", active=False, look={"radius": 23, "outline": GOLD, "outlineWidth": 2}),
], active=False)

# --- Popup layer -----------------------------------------------------------------------------
popup = panel("Popup", [0, 0, 1280, 720], [
    panel("LanguageConfirmation", [390, 220, 500, 280], [
        text("Question", [0, 20, 500, 60], "Change language", 34, key="ChangeLanguage", bold=True),
        text("Name", [0, 90, 500, 60], "", 40, bold=True),
        icon_button("No", [40, 180, 200, 72], on("LanguageUI", "LanguageUIManager", "CancelConfirmation"), "close"),
        button("Yes", [260, 180, 200, 72], on("LanguageUI", "LanguageUIManager", "ConfirmLangugage"),
               label="Confirm", key="Confirm", size=30),
    ], active=False),
    panel("LogoutConfirmation", [240, 190, 800, 340], [
        text("Question", [0, 20, 800, 60], "Sign out of this account?", 34, key="LogoutQuestion", bold=True),
        text("Message", [30, 96, 740, 110], "", 24),
        button("No", [110, 236, 270, 72], ui("CancelLogout"), label="Cancel", key="Cancel", size=30),
        button("Yes", [420, 236, 270, 72], ui("ConfirmLogout"), label="Logout", key="Logout", size=30),
    ], active=False),
], color="#000000aa", active=False, look={})

ui_fields = {
    "Simple": f"{UI}/Simple", "Home": f"{UI}/Home", "Settings": S, "Charts": f"{UI}/Charts", "Shop": SH,
    "Tournaments": f"{UI}/Tournaments", "Popup": f"{UI}/Popup",
    "SettingsHome": f"{S}/SettingsHome", "Profile": f"{S}/Profile", "Languages": f"{S}/Languages",
    "ContactUs": f"{S}/ContactUs", "About": f"{S}/About", "SettingsHeader": f"{S}/TopPanel/SettingsHeader",
    "BackButton": f"{S}/TopPanel/BackButton", "TopPanel": f"{S}/TopPanel",
    "LoggedProfile": f"{S}/Profile/LoggedProfile", "LoginForm": f"{S}/Profile/LoginForm",
    "RegisterForm": f"{S}/Profile/RegisterForm", "UsernameForm": f"{S}/Profile/UsernameForm",
    "ForgotPassword": f"{S}/Profile/ForgotPassword",
    "UsernameProfile": f"{S}/Profile/LoggedProfile/UsernameProfile",
    "EmailProfile": f"{S}/Profile/LoggedProfile/EmailProfile",
    "RegisterTitle": f"{P}/RegisterForm/Title", "RegisterReason": f"{P}/RegisterForm/Reason",
    "LogoutConfirmation": f"{UI}/Popup/LogoutConfirmation", "LogoutMessage": f"{UI}/Popup/LogoutConfirmation/Message",
    "UsernameHome": f"{UI}/Home/Player/UsernameHome", "BestHome": f"{UI}/Home/Scores/BestHome",
    "WeekBestHome": f"{UI}/Home/Week/WeekBestHome", "HeartsHome": f"{UI}/Home/HeartsBox/HeartsHome",
    "LeafesHome": f"{UI}/Home/LeafesBox/LeafesHome",
    "ChallengeSlot1": f"{UI}/Home/Challenges/ChallengeSlot1", "ChallengeSlot2": f"{UI}/Home/Challenges/ChallengeSlot2",
    "ChallengeSlot3": f"{UI}/Home/Challenges/ChallengeSlot3",
}

scene = {
    "_comment": ("The hub between runs. Object paths under Canvas are what other panels' controllers bind to; "
                 "written by tools/scenes/make_home.py."),
    "gravity": [0, 0],
    "mirrorForRightToLeft": True,
    # The window's keyboard: Enter with nothing focused plays; Esc presses the first of these
    # that is shown.
    "defaultButtons": [f"{UI}/Simple/PlayButton", f"{UI}/Home/PlayButton"],
    "backButtons": [f"{UI}/Popup/LanguageConfirmation/No", f"{UI}/Popup/LogoutConfirmation/No",
                    f"{S}/TopPanel/BackButton", f"{S}/TopPanel/CloseButton", f"{P}/UsernameForm/CloseButton",
                    f"{SH}/CloseButton", f"{UI}/Charts/CloseButton", f"{UI}/Tournaments/CloseButton"],
    "camera": {"position": [0, 4], "unitsPerScreenHeight": 14},
    "background": {
        "sky": ["#79c7f2", "#e3f6ff"],
        "sun": {"color": "#fff3b0", "at": [0.5, 0.2], "radius": 70},
        "layers": [
            {"kind": "clouds", "parallax": 0.1, "color": "#ffffff", "count": 6, "top": 0.05, "bottom": 0.35,
             "size": 140, "opacity": 0.85, "drift": 0.3},
            {"kind": "hills", "parallax": 0.2, "color": "#9fd88a", "color2": "#7cc26a", "height": 0.45,
             "amplitude": 0.08, "waves": 3, "seed": 7, "trees": 5, "treeColor": "#4e9a3c"},
            {"kind": "hills", "parallax": 0.4, "color": "#74bf5a", "color2": "#5aa646", "height": 0.32,
             "amplitude": 0.06, "waves": 4, "seed": 11, "trees": 8, "treeColor": "#3d7f2f"},
        ],
    },
    "objects": [
        {"name": "HomeManager", "behaviours": [{"type": "HomeManager", "weekHome": f"{UI}/Home/Week/WeekNo",
                                                "weekScoreHome": f"{UI}/Charts/MyWeek/WeekScore",
                                                "daysLeft": f"{UI}/Home/Week/DaysLeft"}]},
        {"name": "ChallengeManager", "behaviours": [{"type": "ChallengeManager"}]},
        # Controllers of panels that start hidden live on objects that are always active, so
        # that they are registered before their panel first opens.
        {"name": "ShopManager", "behaviours": [dict({"type": "ShopManager"}, **shop_fields)]},
        {"name": "LanguageUI", "behaviours": [dict({"type": "LanguageUIManager"}, **languages_fields)]},
        {"name": "ChartsManager", "behaviours": [dict({"type": "ChartsManager"}, **charts_fields)]},
        {"name": "TournamentsManager", "behaviours": [dict({"type": "TournamentsManager"}, **tournaments_fields)]},
        # The tournament share hides its own panel while it takes the picture.
        {"name": "Sharing", "behaviours": [{"type": "ShareButton"}]},
        # The account operations the profile forms start, and the link to the makers' page.
        {"name": "ProfileManager", "behaviours": [{"type": "ProfileManager"}]},
        {"name": "WebInterface", "behaviours": [{"type": "WebInterface"}]},
        {"name": UI, "widget": {"kind": "panel", "rect": [0, 0, 1280, 720], "color": "#00000000"},
         "behaviours": [dict({"type": "HomeUIManager"}, **ui_fields)],
         "children": [simple, home, settings, charts, shop, tournaments, popup]},
    ],
}

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..", "..", "assets", "scenes", "Home.json")


def dump(v, indent=0):
    """JSON with one object per line where it fits, nested objects below their parent."""
    flat = json.dumps(v, ensure_ascii=False)
    if len(flat) + indent <= 110 or not isinstance(v, (dict, list)):
        return flat
    pad = " " * (indent + 1)
    if isinstance(v, list):
        return "[\n" + ",\n".join(pad + dump(e, indent + 1) for e in v) + "]"
    items = [pad + json.dumps(k, ensure_ascii=False) + ": " + dump(e, indent + 1) for k, e in v.items()]
    return "{\n" + ",\n".join(items) + "}"


with open(out, "w", encoding="utf-8") as f:
    f.write(dump(scene) + "\n")

# The list rows of both boards: the same card as the fixed rows, its paths from its own root.
row_template = chart_row("", "ChartRow", 0, 0, width=400)
row_template["behaviours"][0].update({k: v.lstrip("/").split("/", 1)[1] for k, v in row_template["behaviours"][0].items()
                                      if k != "type"})
with open(os.path.join(here, "..", "..", "assets", "templates", "ChartRow.json"), "w", encoding="utf-8") as f:
    f.write(dump(row_template) + "\n")
