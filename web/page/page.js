// The page around the game: the save folder in IndexedDB, the canvas's events, the first
// tap (sound, and full screen on a phone), the keyboard field, sharing and reminders.
"use strict";
(function () {
  const canvas = document.getElementById("game");
  const field = document.getElementById("keyboard");
  const status = document.getElementById("status");
  const SAVE = "/save";
  let started = false;

  // One copy to IndexedDB at a time; a save during one is copied right after it.
  let flushing = false, again = false;
  function flush() {
    if (flushing) { again = true; return; }
    flushing = true;
    FS.syncfs(false, (err) => {
      flushing = false;
      if (err) console.error("saves: not stored in the browser:", err);
      Module.tfFlushes = (Module.tfFlushes || 0) + 1;
      if (again) { again = false; flush(); }
    });
  }

  const Module = window.Module = {
    canvas: canvas,
    tfFontFamily: "system-ui, 'Noto Sans', 'Segoe UI', Roboto, 'Droid Sans', sans-serif",
    tfFlushes: 0,
    preRun: [() => {
      FS.mkdir(SAVE);
      FS.mount(IDBFS, {}, SAVE);
      addRunDependency("saves");
      FS.syncfs(true, (err) => {
        if (err) console.error("saves: could not be read from the browser:", err);
        removeRunDependency("saves");
      });
    }],
    onFirstFrame: () => {
      status.remove();
      Module.tfFirstFrameAt = performance.now();
    },
    print: (t) => console.log(t),
    printErr: (t) => console.error(t),
    tfFlushSaves: flush,
    // A canvas for measuring and drawing text, grown as needed.
    tfTextContext: (w, h) => {
      let c = Module.tfTextCanvas;
      if (!c) c = Module.tfTextCanvas = document.createElement("canvas");
      if (w && (c.width < w || c.height < h)) {
        c.width = Math.max(c.width, w);
        c.height = Math.max(c.height, h);
        Module.tfText2d = null;
      }
      if (!Module.tfText2d) Module.tfText2d = c.getContext("2d", {willReadFrequently: true});
      return Module.tfText2d;
    },
    tfTextField: (on) => {
      if (on) {
        if (document.activeElement !== field) field.focus({preventScroll: true});
      } else if (document.activeElement === field) {
        field.blur();
      }
    },
    tfFallbackShare: (file, text) => {
      let done = false;
      try {
        const url = URL.createObjectURL(file);
        const a = document.createElement("a");
        a.href = url;
        a.download = file.name;
        document.body.appendChild(a);
        a.click();
        a.remove();
        setTimeout(() => URL.revokeObjectURL(url), 10000);
        done = true;
      } catch (e) { console.error("share: no download:", e); }
      if (navigator.clipboard && navigator.clipboard.writeText) {
        navigator.clipboard.writeText(text).catch(() => {});
        Module.tfLastCopied = text;
        done = true;
      }
      Module.tfLastShare = {file: file.name, text: text};
      return done;
    },
    tfTimers: [],
    tfScheduleNotification: (ms, title, body) => {
      if (!("Notification" in window)) return;
      const show = () => {
        if (Notification.permission === "granted" && document.visibilityState !== "visible")
          new Notification(title, {body: body});
      };
      const arm = () => Module.tfTimers.push(setTimeout(show, Math.max(0, Math.min(ms, 2147483647))));
      if (Notification.permission === "granted") arm();
      else if (Notification.permission === "default" && navigator.userActivation && navigator.userActivation.isActive)
        Notification.requestPermission().then((p) => { if (p === "granted") arm(); });
    },
    tfCancelNotifications: () => { Module.tfTimers.forEach(clearTimeout); Module.tfTimers = []; },
  };

  // The first tap unlocks sound (a page may make none before), and on a phone asks for the
  // whole screen.
  function firstTap(e) {
    if (started) return;
    started = true;
    try {
      const Ctx = window.AudioContext || window.webkitAudioContext;
      if (Ctx) {
        Module.tfAudioContext = new Ctx();
        Module.tfAudioContext.resume();
      }
    } catch (err) { console.error("sound: no audio context:", err); }
    if (e.pointerType === "touch" && document.documentElement.requestFullscreen && !document.fullscreenElement)
      document.documentElement.requestFullscreen({navigationUI: "hide"}).catch(() => {});
    if (Module._tf_unlock_audio) Module._tf_unlock_audio();
  }

  function share(e) {
    const r = canvas.getBoundingClientRect();
    return [(e.clientX - r.left) / r.width, (e.clientY - r.top) / r.height];
  }
  const kinds = {pointerdown: 0, pointermove: 1, pointerup: 2, pointercancel: 3};
  for (const type in kinds) {
    canvas.addEventListener(type, (e) => {
      e.preventDefault();
      if (!Module._tf_pointer) return;
      const [x, y] = share(e);
      if (type === "pointerdown") {
        firstTap(e);
        canvas.setPointerCapture && canvas.setPointerCapture(e.pointerId);
        // Focused inside the tap, so the phone's keyboard opens.
        if (Module._tf_input_at(x, y)) field.focus({preventScroll: true});
      }
      if (type === "pointermove" && e.buttons === 0 && e.pointerType === "mouse") return;
      Module._tf_pointer(kinds[type], e.pointerId, x, y);
    }, {passive: false});
  }
  canvas.addEventListener("contextmenu", (e) => e.preventDefault());

  // SDL key codes of the keys the game takes.
  const keys = {" ": 32, "Enter": 13, "Escape": 27, "Tab": 9, "Backspace": 8, "Delete": 127,
    "ArrowRight": 0x4000004F, "ArrowLeft": 0x40000050, "ArrowDown": 0x40000051, "ArrowUp": 0x40000052,
    "Home": 0x4000004A, "End": 0x4000004D};
  function key(e, down) {
    if (!Module._tf_key) return;
    let sym = keys[e.key];
    if (e.key === "v" && (e.ctrlKey || e.metaKey)) return;  // a paste comes as text
    if (sym === undefined) return;
    e.preventDefault();
    Module._tf_key(sym, down ? 1 : 0, e.ctrlKey ? 1 : 0);
  }
  window.addEventListener("keydown", (e) => { if (!e.repeat || e.target === field) key(e, true); });
  window.addEventListener("keyup", (e) => key(e, false));
  // The keyboard field stays empty: what is typed goes to the game at once.
  field.addEventListener("beforeinput", (e) => {
    e.preventDefault();
    if (!Module._tf_text) return;
    if ((e.inputType === "insertText" || e.inputType === "insertFromPaste" || e.inputType === "insertReplacementText") && e.data)
      Module.ccall("tf_text", null, ["string"], [e.data]);
    else if (e.inputType === "deleteContentBackward") { Module._tf_key(8, 1, 0); Module._tf_key(8, 0, 0); }
    else if (e.inputType === "insertLineBreak" || e.inputType === "insertParagraph") { Module._tf_key(13, 1, 0); Module._tf_key(13, 0, 0); }
  });
  field.addEventListener("paste", (e) => {
    e.preventDefault();
    const t = e.clipboardData && e.clipboardData.getData("text");
    if (t && Module._tf_text) Module.ccall("tf_text", null, ["string"], [t]);
  });

  // A hidden tab or another window pauses the run; saves are copied before the tab may go.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") {
      if (Module._tf_attention_lost) Module._tf_attention_lost();
      if (typeof FS !== "undefined") flush();
    }
  });
  window.addEventListener("blur", () => { if (Module._tf_attention_lost) Module._tf_attention_lost(); });
  window.addEventListener("pagehide", () => { if (typeof FS !== "undefined") flush(); });
})();
