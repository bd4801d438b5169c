#!/usr/bin/env python3
"""What the game's window costs and how fast the game starts, beside a trivial SDL2 window.

Everything runs on an Xvfb display of its own (a free display number, no TCP), with a fresh
cache folder and data folders in a temporary folder, and the backend and the connectivity
probe pointed at a closed loopback port, so the game plays offline and nothing leaves the
machine. Each process this script starts is stopped by its PID, also on failure.

  tools/window_cost/measure.py [--build build] [--starts 5] [--seconds 10] [--shots DIR]

Figures printed, each a median over the starts where there are several:
  - exec to the first frame on screen, and exec to the first scene after the loading screen
    taking input (a new player's run, or Home), on a first start (fresh folder, fresh cache),
    on second starts of that folder and on starts of a played folder, read from the lines the game
    prints when TUMBLEFERN_EXEC_CLOCK is set (tumblefern-exec-clock sets it just before
    exec); the trivial window's first frame beside them;
  - the share of a core the game takes, user and system time from /proc, over S seconds on
    an idle home screen and on an idle results panel, beside the trivial window presenting at
    the same rate; the X server's share over the same seconds beside each;
  - the fsync, fdatasync and rename calls of S idle seconds on the home screen (strace -f).
Needs xvfb, xdotool, strace and (for --shots) x11-apps' xwd.
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

CLOSED_PORT_URL = "https://127.0.0.1:9/api/"
PROBE_URL = "http://127.0.0.1:9/"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def xwd_to_png(xwd, path):
    """A window dump (xwd, 24 or 32 bits a pixel, TrueColor) as a PNG, without imagemagick."""
    h = struct.unpack(">25I", xwd[:100])
    size, width, height, order, bpp, stride, ncolors = h[0], h[4], h[5], h[7], h[11], h[12], h[19]
    if bpp != 32:
        raise RuntimeError(f"xwd: {bpp} bits a pixel")
    data = xwd[size + 12 * ncolors:]
    r, g, b = (2, 1, 0) if order == 0 else (1, 2, 3)
    raw = bytearray()
    for y in range(height):
        src = data[y * stride:y * stride + width * 4]
        row = bytearray(width * 3)
        row[0::3], row[1::3], row[2::3] = src[r::4], src[g::4], src[b::4]
        raw += b"\0" + row

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))


def free_display():
    for n in range(150, 400):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display number")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime, stime


class Proc:
    """A started process whose standard error is read line by line in the background."""

    def __init__(self, argv, env):
        self.p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stderr:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_for(self, pattern, timeout):
        rx = re.compile(pattern)
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    m = rx.search(line)
                    if m:
                        return m
                left = end - time.monotonic()
                if left <= 0 or self.p.poll() is not None:
                    return None
                self.cond.wait(min(left, 0.2))

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()


def shares(pids, seconds):
    """Each process's share of a core over the same `seconds`."""
    before, t = [cpu_seconds(pid) for pid in pids], time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t
    return [(cpu_seconds(pid) - b) / wall for pid, b in zip(pids, before)]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--starts", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--shots", help="write screenshots of the idle screens here")
    args = ap.parse_args()
    game = os.path.abspath(os.path.join(args.build, "app", "tumblefern"))
    clock = os.path.abspath(os.path.join(args.build, "tools", "tumblefern-exec-clock"))
    trivial = os.path.abspath(os.path.join(args.build, "tools", "tumblefern-trivial-window"))
    for exe in (game, clock, trivial):
        if not os.access(exe, os.X_OK):
            sys.exit(f"measure: {exe} is not built")

    started = []
    tmp = tempfile.mkdtemp(prefix="tumblefern-window-cost-")
    try:
        display = free_display()
        xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(xvfb)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{display}"):
                break
            time.sleep(0.05)
        time.sleep(0.3)
        env = dict(os.environ, DISPLAY=f":{display}", XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                   HOME=os.path.join(tmp, "home"))
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("SDL_VIDEODRIVER", None)
        os.makedirs(env["HOME"])

        def start_game(folder, *extra):
            p = Proc([clock, game, "--data-dir", folder, "--backend", CLOSED_PORT_URL, "--probe", PROBE_URL, *extra],
                     env)
            started.append(p)
            return p

        def timed_start(folder, keep=False):
            p = start_game(folder)
            first = p.wait_for(r"first frame on screen ([0-9.]+) s", 30)
            home = p.wait_for(r"(\w+) takes input ([0-9.]+) s", 60)
            if not first or not home:
                p.stop()
                sys.exit("measure: the game never reached the home screen:\n" + "\n".join(p.lines[-20:]))
            if not keep:
                time.sleep(0.5)
                p.stop()
            return float(first.group(1)), float(home.group(2)), p, home.group(1)

        def window_of(title):
            return subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=env, capture_output=True,
                                  text=True).stdout.split()[0]

        def shot(name, title="Tumblefern"):
            if not args.shots:
                return
            os.makedirs(args.shots, exist_ok=True)
            xwd = subprocess.run(["xwd", "-id", window_of(title), "-display", f":{display}"], capture_output=True,
                                 check=True).stdout
            xwd_to_png(xwd, os.path.join(args.shots, name + ".png"))

        # Starts on a fresh folder: the first, then second starts.
        fresh = os.path.join(tmp, "fresh")
        first_start = timed_start(fresh)
        second = [timed_start(fresh) for _ in range(args.starts)]
        # The trivial window's first frame, started the same way.
        trivial_first = []
        for _ in range(args.starts):
            p = Proc([clock, trivial], env)
            started.append(p)
            m = p.wait_for(r"first frame on screen ([0-9.]+) s", 30)
            p.stop()
            if m:
                trivial_first.append(float(m.group(1)))

        # A returning player's folder: the bot plays half an hour of game time first (headless,
        # some seconds), so the start leads to the full home screen and a run ends on the
        # results panel.
        played = os.path.join(tmp, "played")
        subprocess.run([game, "--bot", "--minutes", "30", "--seed", "3", "--data-dir", played], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        played_starts = [timed_start(played) for _ in range(args.starts)]

        p = timed_start(played, keep=True)[2]
        time.sleep(3)
        shot("idle-home")
        home_share, x_home = shares([p.p.pid, xvfb.pid], args.seconds)
        # The records written while nothing changes on the home screen.
        trace_file = os.path.join(tmp, "strace.txt")
        strace = subprocess.Popen(["strace", "-f", "-c", "-o", trace_file, "-e",
                                   "trace=fsync,fdatasync,rename,renameat,renameat2", "-p", str(p.p.pid)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(strace)
        time.sleep(args.seconds)
        strace.send_signal(signal.SIGINT)
        strace.wait(10)
        calls = {}
        with open(trace_file) as f:
            for line in f:
                cols = line.split()
                if len(cols) >= 5 and cols[-1] in ("fsync", "fdatasync", "rename", "renameat", "renameat2"):
                    calls[cols[-1]] = int(cols[3])  # % time, seconds, usecs/call, calls
        # Play, touch nothing: the run ends at the first hazard, the revival offer runs out and
        # the results panel shows.
        wid = window_of("Tumblefern")
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=env, capture_output=True,
                             text=True).stdout
        g = dict(line.split("=") for line in geo.split())
        w, h = int(g["WIDTH"]), int(g["HEIGHT"])
        scale = min(w / 1280, h / 720)
        x = (w - 1280 * scale) / 2 + 340 * scale
        y = (h - 720 * scale) / 2 + 565 * scale
        subprocess.run(["xdotool", "mousemove", "--window", wid, str(int(x)), str(int(y)), "click", "1"], env=env,
                       check=True)
        subprocess.run(["xdotool", "mousemove", "--window", wid, "5", "5"], env=env, check=True)
        time.sleep(30)
        shot("idle-results")
        results_share, x_results = shares([p.p.pid, xvfb.pid], args.seconds)
        p.stop()

        t = Proc([trivial], env)
        started.append(t)
        time.sleep(3)
        shot("trivial", "Trivial window")
        trivial_share, x_trivial = shares([t.p.pid, xvfb.pid], args.seconds)
        t.stop()

        med = statistics.median
        print(f"first start, fresh folder and cache: first frame {first_start[0] * 1000:.0f} ms, "
              f"{first_start[3]} takes input {first_start[1] * 1000:.0f} ms after exec")
        for name, runs in (("second starts, fresh folder", second), ("starts, played folder", played_starts)):
            print(f"{name} ({len(runs)}): first frame {med(s[0] for s in runs) * 1000:.0f} ms, "
                  f"{runs[0][3]} takes input {med(s[1] for s in runs) * 1000:.0f} ms (medians; fastest "
                  f"{min(s[0] for s in runs) * 1000:.0f}/{min(s[1] for s in runs) * 1000:.0f}; all: "
                  + ", ".join(f"{s[0] * 1000:.0f}/{s[1] * 1000:.0f}" for s in runs) + ")")
        if trivial_first:
            print(f"trivial window ({len(trivial_first)}): first frame {med(trivial_first) * 1000:.0f} ms (median; fastest "
                  f"{min(trivial_first) * 1000:.0f}; all: "
                  + ", ".join(f"{t * 1000:.0f}" for t in trivial_first) + ")")
        print(f"idle home: {home_share * 100:.1f} % of a core (X server {x_home * 100:.1f} %)")
        print(f"idle results panel: {results_share * 100:.1f} % of a core (X server {x_results * 100:.1f} %)")
        print(f"trivial window: {trivial_share * 100:.1f} % of a core (X server {x_trivial * 100:.1f} %)")
        print(f"idle home, {args.seconds:.0f} s: " +
              (", ".join(f"{n} {c}" for n, c in sorted(calls.items())) or "no fsync, fdatasync or rename"))
    finally:
        for p in reversed(started):
            if isinstance(p, Proc):
                p.stop()
            elif p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
