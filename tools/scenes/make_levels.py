#!/usr/bin/env python3
"""Writes the Game scene's segments, assets/templates/Level*.json, each with its four forms
(LevelForms: gentle, normal, hard, fierce). A segment is its length and, per form, what
stands in it; the ground, the markers and the hearts (on steps and ledges, along a tyre's
throw; none hovers over an enemy, a crate or a gap, where reaching for it would pull a jump
off the middle of its window) are laid from that.
Run it after editing and commit both; then run tumblefern_fairness and tumblefern_model.

Measures (gravity 40, 8 m/s, jump 14.3 m/s): an enemy is cleared by taps in 3.2 m of run
(24 frames), a pair 1.6 m apart in 1.6 m (12), a crate (1.4 m) in 2.3 m (17); a gap of G m in
6.8 - G m; a low step (top 1.0) is landed on from taps in about 4.4 m of run, the last about
120 ms before its side. Every form leaves its first and last 6 m free, so two segments meet
with at least 12 m between their hazards."""
import json
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "templates")
FORMS = ["Gentle", "Normal", "Hard", "Fierce"]
GROUND_LOOK = {"shape": "rect", "color": "#8a5a3b", "color2": "#5e3b24", "grass": "#6ab04c", "grassHeight": 0.35,
               "speckle": "#6e4630", "outline": False, "pit": True, "layer": 1}
STEP_TOP = 1.0
LEDGE_TOP = 4.2
PAIR = 1.6  # metres between the two enemies of a pair
TWIN = 0.8  # ... and of a huddled pair, side by side: one jump clears both, from taps in 2.4 m (18 frames)


def r(v):
    return round(v, 3)


def ground(x0, x1):
    w = x1 - x0
    look = dict(GROUND_LOOK, size=[r(w), 5], offset=[0, -2])
    return {"name": "Ground", "tag": "Ground", "position": [r((x0 + x1) / 2), -0.5],
            "colliders": [{"size": [r(w), 1]}, {"size": [r(w), 1.2], "offset": [0, 0.1], "trigger": True}],
            "behaviours": [{"type": "GroundPlayer"}], "look": look}


def step(x0, x1, top=STEP_TOP, base=0.0):
    w, h = x1 - x0, top - base
    return {"name": "Step", "tag": "Platform", "position": [r((x0 + x1) / 2), r(base + h / 2)],
            "colliders": [{"size": [r(w), r(h)]}, {"size": [r(w - 0.1), 0.3], "offset": [0, r(h / 2 + 0.15)], "trigger": True}],
            "behaviours": [{"type": "GroundPlayer"}],
            "look": {"shape": "rect", "size": [r(w), r(h)], "color": "#a8744a", "color2": "#7a5232", "grass": "#7bd35a",
                     "grassHeight": 0.2, "speckle": "#8a5a3b", "outline": False, "layer": 2}}


def ledge(x0, x1):
    w = x1 - x0
    return {"name": "Platform", "tag": "Platform", "position": [r((x0 + x1) / 2), LEDGE_TOP - 0.15],
            "colliders": [{"size": [r(w), 0.3]}, {"size": [r(w - 0.1), 0.3], "offset": [0, 0.3], "trigger": True}],
            "behaviours": [{"type": "GroundPlayer"}],
            "look": {"shape": "roundrect", "size": [r(w), 0.3], "radius": 0.4, "color": "#a8744a", "grass": "#7bd35a",
                     "grassHeight": 0.12, "layer": 2}}


def t(name, x, y):
    return {"template": name, "position": [r(x), r(y)]}


def heart(x, y):
    return t("Heart", x, y)


def arc(x0, x1, top, n=7, base=1.5):
    out = []
    for i in range(n):
        u = i / (n - 1)
        out.append(heart(x0 + (x1 - x0) * u, base + (top - base) * (1 - (2 * u - 1) ** 2)))
    return out


# What stands in a form: ("enemy", x), ("pair", x), ("twin", x), ("crate", x), ("rock", x), ("tyre", x),
# ("bigtyre", x), ("gap", x, width), ("step", x0, x1[, top]), ("ledge", x0, x1).
def lay(length, things):
    gaps = sorted((th[1], th[1] + th[2]) for th in things if th[0] == "gap")
    out, x = [], 0.0
    for g0, g1 in gaps:
        out.append(ground(x, g0))
        x = g1
    out.append(ground(x, length))
    for th in things:
        kind = th[0]
        if kind == "enemy":
            out.append(t("Enemy", th[1], 0.4))
        elif kind == "pair":
            out += [t("Enemy", th[1], 0.4), t("Enemy", th[1] + PAIR, 0.4)]
        elif kind == "twin":
            out += [t("Enemy", th[1], 0.4), t("Enemy", th[1] + TWIN, 0.4)]
        elif kind == "crate":
            out.append(t("Crate", th[1], 0.7))
        elif kind == "rock":
            out.append(t("Rock", th[1], 1.5))
        elif kind == "tyre":
            out += [t("Tyre", th[1], 0.25)] + arc(th[1] - 0.5, th[1] + 7.5, 5.5)
        elif kind == "bigtyre":
            out += [t("BigTyre", th[1], 0.35)] + arc(th[1], th[1] + 11, 10.0, 9)
        elif kind == "gap":
            pass
        elif kind == "step":
            top = th[3] if len(th) > 3 else STEP_TOP
            base = th[4] if len(th) > 4 else 0.0
            out.append(step(th[1], th[2], top, base))
            n = max(2, int((th[2] - th[1]) / 1.5))
            out += [heart(th[1] + 0.8 + i * (th[2] - th[1] - 1.6) / (n - 1), top + 0.6) for i in range(n)]
        elif kind == "ledge":
            out.append(ledge(th[1], th[2]))
            n = max(2, int((th[2] - th[1]) / 1.6))
            out += [heart(th[1] + 1 + i * (th[2] - th[1] - 2) / (n - 1), LEDGE_TOP + 0.6) for i in range(n)]
            out.append(t("Leaf", (th[1] + th[2]) / 2 + 0.8, LEDGE_TOP + 0.6))
        else:
            raise ValueError(kind)
    return out


SEGMENTS = [
    ("Level01Meadow", 40, True, "Open ground: the run's breather, hearts to run through.", {
        "Gentle": ("one enemy at x 24, 24 m of ground before it", [("enemy", 24)]),
        "Normal": ("an enemy at x 12, a low step x 22-27, a huddled pair of enemies at 33", [("enemy", 12), ("step", 22, 27), ("twin", 33)]),
        "Hard": ("an enemy, a crate and an enemy 8 m apart (x 14, 22, 30)", [("enemy", 14), ("crate", 22), ("enemy", 30)]),
        "Fierce": ("two enemies a jump apart (x 12 and 18), a crate at 26, a pair at 32",
                   [("enemy", 12), ("enemy", 18), ("crate", 26), ("pair", 32)]),
    }),
    ("Level02Hop", 36, True, "Gaps to hop.", {
        "Gentle": ("a 2 m gap at x 16 (a 4.8 m window)", [("gap", 16, 2.0)]),
        "Normal": ("a 2.5 m gap at x 8, a huddled pair at 18, a 3 m gap at 27", [("gap", 8, 2.5), ("twin", 18), ("gap", 27, 3.0)]),
        "Hard": ("3 m gaps at x 10 and 20, an enemy at 29", [("gap", 10, 3.0), ("gap", 20, 3.0), ("enemy", 29)]),
        "Fierce": ("a 4 m gap at x 8, a pair of enemies at 18, a 4.5 m gap at 25",
                   [("gap", 8, 4.0), ("pair", 18), ("gap", 25, 4.5)]),
    }),
    ("Level03Critters", 40, True, "Enemies on open ground.", {
        "Gentle": ("one enemy at x 20", [("enemy", 20)]),
        "Normal": ("an enemy at x 12, a huddled pair at 22, an enemy at 32, 10 m apart", [("enemy", 12), ("twin", 22), ("enemy", 32)]),
        "Hard": ("a pair of enemies at x 12, enemies at 22 and 30", [("pair", 12), ("enemy", 22), ("enemy", 30)]),
        "Fierce": ("pairs at x 10 and 26, an enemy between at 19", [("pair", 10), ("enemy", 19), ("pair", 26)]),
    }),
    ("Level04Steps", 48, False, "Low steps (top 1.0 m) standing on the ground, hearts on top: one jump lands on a step, "
     "from taps in about 4.4 m of run up to about 120 ms before its side, as late as an enemy takes them. Running off "
     "a step's edge spends the first jump; the character lands on the ground 0.2 s later with both again.", {
        "Gentle": ("one step, x 14-20", [("step", 14, 20)]),
        "Normal": ("steps at x 8-14 and 22-28, a huddled pair at 38 (10 m on)", [("step", 8, 14), ("step", 22, 28), ("twin", 38)]),
        "Hard": ("a stair: a step x 10-16 and a second 1 m higher (top 2.0) from 16 to 22, jumped onto from the first; "
                 "a crate at 31 and an enemy at 40",
                 [("step", 10, 16), ("step", 16, 22, 2.0), ("crate", 31), ("enemy", 40)]),
        "Fierce": ("a step x 8-14, a crate at 21, a step x 26-32, a pair of enemies at 39",
                   [("step", 8, 14), ("crate", 21), ("step", 26, 32), ("pair", 39)]),
    }),
    ("Level05Bounce", 44, False, "Tyres: a tyre throws the character 4.8 m high and 8 m on, over a 3 m rock (a double "
     "jump does too; the Star smashes it). A tyre before a gap throws it over the gap; a tap during the throw (a "
     "double jump from the tyre) still lands past it.", {
        "Gentle": ("a tyre at x 12 on open ground, a 2 m gap at 30", [("tyre", 12), ("gap", 30, 2.0)]),
        "Normal": ("the tyre at x 10 over the rock at 13.4, a 3 m gap at 29", [("tyre", 10), ("rock", 13.4), ("gap", 29, 3.0)]),
        "Hard": ("the tyre and rock (x 10, 13.4); a tyre at 24 right before a 3 m gap at 26.5; an enemy at 37",
                 [("tyre", 10), ("rock", 13.4), ("tyre", 24), ("gap", 26.5, 3.0), ("enemy", 37)]),
        "Fierce": ("the tyre and rock (x 8, 11.4); a tyre at 21 before a 3 m gap at 23.5; a pair of enemies at 34",
                   [("tyre", 8), ("rock", 11.4), ("tyre", 21), ("gap", 23.5, 3.0), ("pair", 34)]),
    }),
    ("Level06TwinGaps", 48, True, "Gaps in a row.", {
        "Gentle": ("2 m gaps at x 14 and 30", [("gap", 14, 2.0), ("gap", 30, 2.0)]),
        "Normal": ("3.5 m gaps at x 12 and 28 (a 3.3 m window each), a huddled pair at 40", [("gap", 12, 3.5), ("gap", 28, 3.5), ("twin", 40)]),
        "Hard": ("3.5 m gaps at x 10 and 20 (a jump apart), a 4 m gap at 31, an enemy at 41",
                 [("gap", 10, 3.5), ("gap", 20, 3.5), ("gap", 31, 4.0), ("enemy", 41)]),
        "Fierce": ("4.5 m gaps at x 8 and 19, a crate at 30, a 5 m gap at 35 (a 1.8 m window)",
                   [("gap", 8, 4.5), ("gap", 19, 4.5), ("crate", 30), ("gap", 35, 5.0)]),
    }),
    ("Level07Ledges", 52, True, "A high ledge (top 4.2 m) that a double jump reaches, hearts and a leaf on it; its "
     "underside (3.9 m) is above a single jump's head (3.7 m), so a tap beneath it never meets it, and what stands "
     "under it is jumped as on open ground.", {
        "Gentle": ("a low step x 8-13, the ledge x 20-30", [("step", 8, 13), ("ledge", 20, 30)]),
        "Normal": ("a low step x 6-11, the ledge x 18-28, a huddled pair at 40", [("step", 6, 11), ("ledge", 18, 28), ("twin", 40)]),
        "Hard": ("a low step x 6-11, the ledge x 18-28 with an enemy under it at 24, a crate at 36, an enemy at 44",
                 [("step", 6, 11), ("ledge", 18, 28), ("enemy", 24), ("crate", 36), ("enemy", 44)]),
        "Fierce": ("a low step x 6-11, the ledge x 18-28 with a pair of enemies under it at 22, a crate at 34, a pair at 41",
                   [("step", 6, 11), ("ledge", 18, 28), ("pair", 22), ("crate", 34), ("pair", 41)]),
    }),
    ("Level08BigBounce", 56, False, "A big tyre at x 12 throws the character 9.8 m up and 11 m on. Its pit (x 14-18) is "
     "4 m, so every tap near the tyre lands past it: a double jump from the tyre's throw, however early, lands at 18 "
     "or beyond, and without the tyre (the Star) one jump clears it.", {
        "Gentle": ("the big tyre over open ground, an enemy at 36", [("bigtyre", 12), ("enemy", 36)]),
        "Normal": ("the big tyre and its pit, a huddled pair at 40", [("bigtyre", 12), ("gap", 14, 4.0), ("twin", 40)]),
        "Hard": ("the big tyre and its pit, an enemy at 34, a crate at 44", [("bigtyre", 12), ("gap", 14, 4.0), ("enemy", 34), ("crate", 44)]),
        "Fierce": ("the big tyre and its pit, a pair of enemies at 30, a 4.5 m gap at 39, an enemy at 49",
                   [("bigtyre", 12), ("gap", 14, 4.0), ("pair", 30), ("gap", 39, 4.5), ("enemy", 49)]),
    }),
    ("Level09Gauntlet", 56, True, "One thing after another, each needing its own jump.", {
        "Gentle": ("an enemy at x 14, a 2 m gap at 28, an enemy at 42, 14 m apart", [("enemy", 14), ("gap", 28, 2.0), ("enemy", 42)]),
        "Normal": ("an enemy at x 10, a 3 m gap at 20, an enemy at 32, a huddled pair at 42",
                   [("enemy", 10), ("gap", 20, 3.0), ("enemy", 32), ("twin", 42)]),
        "Hard": ("every 8-10 m: an enemy (x 10), a 3 m gap (18), a crate (30), enemies (40, 48)",
                 [("enemy", 10), ("gap", 18, 3.0), ("crate", 30), ("enemy", 40), ("enemy", 48)]),
        "Fierce": ("every 7-8 m: an enemy (x 8), a 3.5 m gap (15), a crate (25), a pair (32), a 4 m gap (40), an enemy (49)",
                   [("enemy", 8), ("gap", 15, 3.5), ("crate", 25), ("pair", 32), ("gap", 40, 4.0), ("enemy", 49)]),
    }),
    ("Level10Canopy", 60, False, "A high ledge (top 4.2, x 19-29) that a double jump reaches, hearts on it, ending 1 m "
     "before a gap: from the ledge a jump in its last 2 m, or a double jump just off its edge, lands past the gap; "
     "beneath it the ground route is an ordinary gap, open overhead for its whole take-off window.", {
        "Gentle": ("a 2 m gap at x 10, the ledge, a 2.5 m gap at 30", [("gap", 10, 2.0), ("ledge", 19, 29), ("gap", 30, 2.5)]),
        "Normal": ("a 3.5 m gap at x 8, the ledge, a 3.5 m gap at 30, a huddled pair at 46",
                   [("gap", 8, 3.5), ("ledge", 19, 29), ("gap", 30, 3.5), ("twin", 46)]),
        "Hard": ("a 4 m gap at x 8, the ledge, a 4 m gap at 30, an enemy at 44, a crate at 52",
                 [("gap", 8, 4.0), ("ledge", 19, 29), ("gap", 30, 4.0), ("enemy", 44), ("crate", 52)]),
        "Fierce": ("a 4.5 m gap at x 8, the ledge, a 4.5 m gap at 30, a pair of enemies at 41, a crate at 51",
                   [("gap", 8, 4.5), ("ledge", 19, 29), ("gap", 30, 4.5), ("pair", 41), ("crate", 51)]),
    }),
]


def dump_children(children, indent):
    lines = []
    for i, c in enumerate(children):
        sep = "," if i + 1 < len(children) else ""
        if "children" in c:
            head = {k: v for k, v in c.items() if k != "children"}
            inner = json.dumps(head)[:-1] + ', "children": ['
            lines.append(indent + inner)
            lines += dump_children(c["children"], indent + "  ")
            lines.append(indent + " ]}" + sep)
        else:
            lines.append(indent + json.dumps(c) + sep)
    return lines


def write(name, length, heart_row, design, forms):
    behaviours = [{"type": "AutoDestroy", "LifeSpan": 12},
                  dict({"type": "LevelForms"}, **{f: f for f in FORMS})]
    if heart_row:
        behaviours.append({"type": "HeartsSpawn", "heartsPanel": "HeartRow"})
    children = []
    for f in FORMS:
        children.append({"name": f, "children": lay(length, forms[f][1])})
    children.append({"name": "ResetPowerUp", "tag": "ResetPowerUp", "position": [r(length / 2), -8],
                     "colliders": [{"size": [0.2, 0.2], "trigger": True}]})
    children.append({"name": "NextLevel", "tag": "Enemy", "position": [r(length - 0.1), -8],
                     "colliders": [{"size": [0.2, 0.2], "trigger": True}]})
    if heart_row:
        children.append({"name": "HeartRow", "children": [heart(length - 5.5 + 1.5 * i, 0.6) for i in range(4)]})
    head = {"_design": design, "_forms": {f: forms[f][0] for f in FORMS}, "name": name, "behaviours": behaviours}
    text = json.dumps(head)[:-1] + ',\n  "children": [\n' + "\n".join(dump_children(children, "   ")) + "\n  ]}\n"
    with open(os.path.join(ROOT, name + ".json"), "w") as f:
        f.write(text)


for seg in SEGMENTS:
    name, length, heart_row, design, forms = seg
    for f in FORMS:
        for th in forms[f][1]:
            xs = [v for v in th[1:3] if isinstance(v, (int, float))]
            end = th[1] + th[2] if th[0] == "gap" else max(xs) + {"pair": PAIR, "twin": TWIN}.get(th[0], 0)
            if th[1] < 6 or end > length - 6:
                raise SystemExit(f"{name} {f}: {th} is within 6 m of an end")
    write(name, length, heart_row, design, forms)
