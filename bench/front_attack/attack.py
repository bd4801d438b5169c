#!/usr/bin/env python3
"""Attacks a tumblefern-server on loopback as a hostile client would, and prints what it cost.

Starts the given server program on a free port in a temporary folder, runs the attacks one
after the other, and stops the server by its PID. Only loopback addresses are used; the many
attacking connections come from 127.0.1.x source addresses, so that a cap per client address
does not hide what a cap in total has to hold.

  bench/front_attack/attack.py build/server/tumblefern-server [--only NAME ...]

Attacks (each prints one line of figures):
  chunked     a POST with a chunked body of 200 chunks of 1 MiB: resident size before/after
  headers     a GET with 64 MiB of header lines: the answer and the resident size
  slow        1,000 connections, half sending a header byte every 2 s (reconnecting when
              closed), half bare TCP connects without a ClientHello: health p50/p99 of a
              well-behaved client before and during, new connection per request and kept-alive
  tls12cbc    a TLS 1.2 handshake offering only CBC suites
  files       the modes of the files in the data folder
"""
import argparse
import asyncio
import multiprocessing
import os
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time


class Server:
    def __init__(self, exe, extra):
        self.dir = tempfile.mkdtemp(prefix="tf-attack-")
        self.data = os.path.join(self.dir, "data")
        port_file = os.path.join(self.dir, "port")
        self.log = open(os.path.join(self.dir, "server.log"), "wb")
        self.proc = subprocess.Popen(
            [exe, "--data-dir", self.data, "--listen", "127.0.0.1:0", "--port-file", port_file] + extra,
            stdout=self.log, stderr=self.log)
        end = time.time() + 30
        while not os.path.exists(port_file):
            if time.time() > end or self.proc.poll() is not None:
                self.stop()
                sys.exit("the server did not start")
            time.sleep(0.05)
        self.port = int(open(port_file).read())
        self.cert = os.path.join(self.data, "tls", "cert.pem")

    def rss_mb(self, field="VmRSS"):
        for line in open(f"/proc/{self.proc.pid}/status"):
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
        return 0

    def context(self):
        ctx = ssl.create_default_context(cafile=self.cert)
        return ctx

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def tls_connect(server, timeout=15):
    raw = socket.create_connection(("127.0.0.1", server.port), timeout=timeout)
    return server.context().wrap_socket(raw, server_hostname="127.0.0.1")


def read_answer(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data.split(b"\r\n\r\n", 1)[0].decode(errors="replace")


def attack_chunked(server, chunks=200):
    before = server.rss_mb()
    answer = "no answer"
    sent = 0
    try:
        s = tls_connect(server)
        s.sendall(b"POST /api/InsertGeneralDataFunc HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                  b"Content-Type: application/json\r\n\r\n")
        block = b"%x\r\n" % (1 << 20) + b"x" * (1 << 20) + b"\r\n"
        for _ in range(chunks):
            s.sendall(block)
            sent += 1
        s.sendall(b"0\r\n\r\n")
        answer = read_answer(s).split("\r\n")[0]
    except OSError as e:
        try:
            answer = read_answer(s).split("\r\n")[0] or f"closed ({e.__class__.__name__})"
        except OSError:
            answer = f"closed ({e.__class__.__name__})"
    time.sleep(0.5)
    print(f"chunked: {sent} of {chunks} MiB sent, answer '{answer}', resident {before:.0f} -> "
          f"{server.rss_mb():.0f} MB (peak {server.rss_mb('VmHWM'):.0f} MB)")


def attack_headers(server, mib=64):
    before = server.rss_mb()
    answer = "no answer"
    sent = 0
    try:
        s = tls_connect(server)
        s.sendall(b"GET /api/health HTTP/1.1\r\nHost: x\r\n")
        block = b"".join(b"X-%d: b\r\n" % i for i in range(100000))
        while sent < mib << 20:
            s.sendall(block)
            sent += len(block)
        s.sendall(b"\r\n")
        answer = read_answer(s).split("\r\n")[0]
    except OSError as e:
        try:
            answer = read_answer(s).split("\r\n")[0] or f"closed ({e.__class__.__name__})"
        except OSError:
            answer = f"closed ({e.__class__.__name__})"
    time.sleep(0.5)
    print(f"headers: {sent / (1 << 20):.1f} of {mib} MiB of header lines sent, answer '{answer}', resident "
          f"{before:.0f} -> {server.rss_mb():.0f} MB (peak {server.rss_mb('VmHWM'):.0f} MB)")


def health_latencies(server, seconds, fresh):
    """Sequential GET /api/health for `seconds`; a new TLS connection per request when fresh."""
    times, failures = [], 0
    end = time.time() + seconds
    sock = None
    while time.time() < end:
        t0 = time.perf_counter()
        try:
            if sock is None:
                sock = tls_connect(server, timeout=10)
            sock.sendall(b"GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n")
            head = read_answer(sock)
            if not head.startswith("HTTP/1.1 200"):
                raise OSError(head)
            times.append(time.perf_counter() - t0)
            if "connection: close" in head.lower():
                sock.close()
                sock = None
        except OSError:
            failures += 1
            times.append(time.perf_counter() - t0)
            if sock:
                sock.close()
            sock = None
        if fresh and sock:
            sock.close()
            sock = None
    if sock:
        sock.close()
    times.sort()
    p = lambda q: times[min(len(times) - 1, int(q * len(times)))] * 1000
    return {"n": len(times), "p50": p(0.5), "p99": p(0.99), "max": times[-1] * 1000, "failed": failures}


class Horde:
    """Connections that hold the server: slow heads and bare connects, each reconnecting. They
    run in a process of their own, so that they take nothing from the measuring client."""

    def __init__(self, server, slow, bare, addresses=250, interval=2.0):
        self.server, self.slow, self.bare, self.interval = server, slow, bare, interval
        self.addresses = [f"127.0.1.{1 + i % addresses}" for i in range(slow + bare)]
        self.shared_open = multiprocessing.Value("i", 0)
        self.shared_stop = multiprocessing.Value("b", 0)
        self.process = multiprocessing.Process(target=self.main, daemon=True)

    @property
    def open(self):
        return self.shared_open.value

    @open.setter
    def open(self, value):
        self.shared_open.value = value

    @property
    def stopping(self):
        return bool(self.shared_stop.value)

    def main(self):
        asyncio.new_event_loop().run_until_complete(self.run())

    async def one_slow(self, address):
        while not self.stopping:
            try:
                r, w = await asyncio.open_connection("127.0.0.1", self.server.port, ssl=self.server.context(),
                                                     server_hostname="127.0.0.1", local_addr=(address, 0))
                self.open += 1
                try:
                    w.write(b"GET /api/health HTTP/1.1\r\nHost: x\r\n")
                    while not self.stopping:
                        w.write(b"X")
                        await w.drain()
                        await asyncio.sleep(self.interval)
                        if r.at_eof():
                            break
                finally:
                    self.open -= 1
                    w.close()
            except (OSError, ssl.SSLError, asyncio.TimeoutError):
                await asyncio.sleep(0.2)

    async def one_bare(self, address):
        while not self.stopping:
            try:
                r, w = await asyncio.open_connection("127.0.0.1", self.server.port, local_addr=(address, 0))
                self.open += 1
                try:
                    await r.read(1)  # until the server gives up on the handshake
                finally:
                    self.open -= 1
                    w.close()
            except OSError:
                await asyncio.sleep(0.2)

    async def run(self):
        tasks = [asyncio.ensure_future(self.one_slow(a)) for a in self.addresses[:self.slow]]
        tasks += [asyncio.ensure_future(self.one_bare(a)) for a in self.addresses[self.slow:]]
        while not self.stopping:
            await asyncio.sleep(0.1)
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)

    def start(self):
        self.process.start()

    def stop(self):
        self.shared_stop.value = 1
        self.process.join(30)
        if self.process.is_alive():
            self.process.kill()


def attack_slow(server, count=1000, seconds=8):
    fmt = lambda r: f"p50 {r['p50']:.1f} ms, p99 {r['p99']:.1f} ms, max {r['max']:.0f} ms, {r['failed']}/{r['n']} failed"
    quiet_new = health_latencies(server, seconds / 2, fresh=True)
    quiet_kept = health_latencies(server, seconds / 2, fresh=False)
    horde = Horde(server, slow=count // 2, bare=count - count // 2)
    horde.start()
    end = time.time() + 20
    while horde.open < count * 0.9 and time.time() < end:
        time.sleep(0.1)
    opened = horde.open
    busy_new = health_latencies(server, seconds, fresh=True)
    busy_kept = health_latencies(server, seconds / 2, fresh=False)
    still = horde.open
    horde.stop()
    print(f"slow: {opened} hostile connections open ({still} at the end)")
    print(f"  health, new connection each:  quiet {fmt(quiet_new)}")
    print(f"                                under {fmt(busy_new)}")
    print(f"  health, kept-alive:           quiet {fmt(quiet_kept)}")
    print(f"                                under {fmt(busy_kept)}")


def attack_tls12cbc(server):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    ctx.set_ciphers("ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA256:"
                    "AES128-SHA:AES256-SHA:AES128-SHA256")
    try:
        with ctx.wrap_socket(socket.create_connection(("127.0.0.1", server.port), timeout=5)) as s:
            print(f"tls12cbc: accepted, {s.cipher()[0]}")
    except (ssl.SSLError, OSError) as e:
        print(f"tls12cbc: refused ({e.__class__.__name__}: {str(e)[:80]})")


def report_files(server):
    modes = []
    for root, dirs, files in os.walk(server.data):
        for f in files:
            p = os.path.join(root, f)
            modes.append(f"{os.path.relpath(p, server.data)} {oct(os.stat(p).st_mode & 0o777)}")
    print("files: " + ", ".join(sorted(modes)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe")
    ap.add_argument("--only", nargs="*", default=None)
    ap.add_argument("--connections", type=int, default=1000)
    ap.add_argument("server_args", nargs="*")
    a = ap.parse_args()
    want = lambda n: a.only is None or n in a.only
    for name, run in [("chunked", attack_chunked), ("headers", attack_headers),
                      ("slow", lambda s: attack_slow(s, a.connections)), ("tls12cbc", attack_tls12cbc),
                      ("files", report_files)]:
        if not want(name):
            continue
        server = Server(a.exe, a.server_args)
        try:
            if name == "files":
                health_latencies(server, 0.2, fresh=True)
            run(server)
        finally:
            server.stop()


if __name__ == "__main__":
    main()
