#!/usr/bin/env python3
"""Soak of the command line against chaotic simulated devices (driven by scripts/soak.sh).

Each port has its own pexilo-sim --chaos SEED,PERCENT and is used by one pexilo at a time,
so the chaos lines a simulator writes between two runs belong to the run in between. From
those lines alone this script works out what the run had to end with and compares it with
the exit code and the JSON lines pexilo gave. Beside that, one pexilo read --watch-dir runs
for the whole time while simulators come and go in its folder; its memory, its descriptors
and the ports it still holds are checked.

Python's standard library only.
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

# The program's waits and the device's limit, as the command line has them.
CONNECT_WAIT_MS = 1500
READ_WAIT_MS = 1000
MAX_IMAGE = 200
# A byte at 9600 bit/s, 8N1: start bit, 8 data bits, stop bit.
BYTE_MS = 10 * 1000.0 / 9600
# A reply that the device means to finish inside the wait must do so with this much to spare,
# or the run is counted as unjudgeable instead of being guessed.
WAIT_MARGIN_MS = 150

# Exit codes of pexilo.
EXIT_OK, EXIT_DEVICE, EXIT_PORT, EXIT_FILE = 0, 1, 3, 4
CLASS_NAMES = {EXIT_OK: "ok", EXIT_DEVICE: "device failed (1)", EXIT_PORT: "port error (3)"}

SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                   "runtime error:", "ThreadSanitizer")
ASAN_EXIT = 86  # the exit code scripts/test.sh gives ASan; any run ending so had a report

LINE_RE = re.compile(rb"^\s*(\d+) (RX|TX|INFO) ?(.*)$")


class Unjudgeable(Exception):
    """The chaos lines do not decide the outcome (a reply planned too close to the wait's end)."""


class Mismatch(Exception):
    """The commands the device saw are not the ones the run had to send."""


def parse_transcript(data):
    events = []
    for raw in data.splitlines():
        m = LINE_RE.match(raw)
        if m:
            events.append((int(m.group(1)), m.group(2).decode(), m.group(3).decode("latin-1")))
    return events


def chaos_lines(events):
    """(command, choice, [args]) for each "INFO chaos N COMMAND CHOICE ARGS" line."""
    out = []
    for _, kind, text in events:
        if kind == "INFO" and text.startswith("chaos "):
            parts = text.split()
            out.append((parts[2], parts[3], [int(a) for a in parts[4:]]))
    return out


# ---------------------------------------------------------------------------------------------
# Judging. A reply counts by its byte count after the wait (Connect: at least one byte; Read:
# 1 to 200), so a misbehaviour changes the outcome exactly when it changes that count, the
# bytes (verify compares them), or the line (a hang-up ends the run with a port error):
#   none, bursts, slow-pacing  the full reply inside the wait: as well-behaved (checked: the
#                              planned end of the reply must lie WAIT_MARGIN_MS before the wait's)
#   late-reply, no-reply       nothing inside the wait: 0 bytes
#   short LEN, long LEN        LEN bytes, not the image
#   noise N                    N more bytes, not the image; on Write and Disconnect harmless
#   hangup K                   port error, except on Disconnect: the program has closed the
#                              port before the device hangs up (200 ms after the command)
#   partial-write K            the device keeps min(K, file) bytes: verify fails when K < file
# ---------------------------------------------------------------------------------------------


class Walk:
    """Consumes a run's chaos lines in the order the program must send its commands."""

    def __init__(self, lines):
        self.lines = list(lines)
        self.at = 0

    def take(self, command):
        if self.at >= len(self.lines):
            raise Mismatch("expected %s, the device saw no more commands" % command)
        line = self.lines[self.at]
        if line[0] != command:
            raise Mismatch("expected %s, the device saw %s" % (command, line[0]))
        self.at += 1
        return line

    def last_disconnect(self):
        """The Disconnect that ends a run. The port closes 50 ms after it and the close drops
        what the device has not read yet, so a device that is slow to read (a loaded machine)
        may never see it; that is counted apart and changes no outcome."""
        if self.at == len(self.lines):
            self.disconnect_lost = True
            return
        self.take("Disconnect")

    disconnect_lost = False

    def done(self):
        if self.at != len(self.lines):
            rest = " ".join(c for c, _, _ in self.lines[self.at:])
            raise Mismatch("commands after the run's end: " + rest)


def reply(line, base, wait_ms):
    """(bytes received inside the wait, whether they are the device's true reply), or None for
    a hang-up."""
    _, choice, args = line
    if choice == "none":
        return base, True
    if choice in ("bursts", "slow-pacing"):
        factor = args[0] if choice == "slow-pacing" else 1
        gaps = (args[0] - 1) * args[1] if choice == "bursts" else 0
        if base * BYTE_MS * factor + gaps > wait_ms - WAIT_MARGIN_MS:
            raise Unjudgeable("%s %s of %d bytes ends near the wait" % (choice, args, base))
        return base, True
    if choice in ("late-reply", "no-reply"):
        return 0, False
    if choice in ("short", "long"):
        return args[0], False
    if choice == "noise":
        return base + args[0], False
    if choice == "hangup":
        return None
    raise Mismatch("choice %s does not belong to a command with a reply" % choice)


def judge(kind, lines, image_len, version_len, file_len, walk=None):
    """The exit code the run must end with. kind: "read" or "write" (write --verify)."""
    walk = walk or Walk(lines)
    code = EXIT_OK

    def connect():
        got = reply(walk.take("Connect"), version_len, CONNECT_WAIT_MS)
        if got is None:
            return EXIT_PORT
        return EXIT_OK if got[0] >= 1 else EXIT_DEVICE

    def read(expected):
        """Read then Disconnect; expected: the image to compare with (None: any)."""
        got = reply(walk.take("Read"), image_len_now[0], READ_WAIT_MS)
        if got is None:
            return EXIT_PORT
        count, true_reply = got
        walk.last_disconnect()  # whatever it does, the program has closed the port by then
        if count == 0 or count > MAX_IMAGE:
            return EXIT_DEVICE
        if expected is not None and not (true_reply and expected):
            return EXIT_DEVICE
        return EXIT_OK

    image_len_now = [image_len]
    c = connect()
    if c != EXIT_OK:
        walk.done()
        return c
    if kind == "read":
        code = read(None)
        walk.done()
        return code
    # write --verify: Connect, Write (it ends the device connection itself), then verify.
    _, choice, args = walk.take("Write")
    if choice == "hangup":
        walk.done()
        return EXIT_PORT
    if choice not in ("none", "noise", "partial-write"):
        raise Mismatch("choice %s on Write" % choice)
    kept = min(args[0], file_len) if choice == "partial-write" else file_len
    image_len_now[0] = kept
    c = connect()
    if c != EXIT_OK:
        walk.done()
        return c
    code = read(kept == file_len)
    walk.done()
    return code


# ---------------------------------------------------------------------------------------------
# Processes
# ---------------------------------------------------------------------------------------------


def sanitizer_report(path):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    for mark in SANITIZER_MARKS:
        if mark in text:
            return text
    return None


class Sim:
    def __init__(self, build, folder, logs, name, seed, percent):
        self.link = os.path.join(folder, name)
        self.log = os.path.join(logs, name + ".log")
        self.err = os.path.join(logs, name + ".err")
        args = [os.path.join(build, "tools", "pexilo-sim"), "--chaos", "%d,%d" % (seed, percent),
                "--link", self.link, "--log", self.log]
        with open(self.err, "wb") as err:
            self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=err)
        # The first line is the port: the link is in place once it is written.
        self.port = self.proc.stdout.readline().decode().strip()
        if not self.port:
            raise RuntimeError("pexilo-sim did not start: " + open(self.err).read())

    def transcript_size(self):
        try:
            return os.path.getsize(self.log)
        except OSError:
            return 0

    def events(self, start, end):
        with open(self.log, "rb") as f:
            f.seek(start)
            data = f.read(end - start)
        # Only whole lines: the last may still be being written.
        cut = data.rfind(b"\n") + 1
        return parse_transcript(data[:cut]), start + cut

    def wait_quiet(self, quiet_s, limit_s):
        """Returns once the transcript has not grown for quiet_s (at most limit_s)."""
        end = time.monotonic() + limit_s
        size, since = self.transcript_size(), time.monotonic()
        while time.monotonic() < end:
            time.sleep(0.1)
            now_size = self.transcript_size()
            if now_size != size:
                size, since = now_size, time.monotonic()
            elif time.monotonic() - since >= quiet_s:
                return True
        return False

    def drain(self):
        """Drops bytes the device sent after the last run had closed its port (a late reply, a
        Disconnect's noise): the device model has them meant for that run."""
        try:
            fd = os.open(self.link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError:
            return
        try:
            termios.tcflush(fd, termios.TCIFLUSH)
        finally:
            os.close(fd)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        return self.proc.returncode


def image_before(events, current):
    """The device image's length after these events, starting from current."""
    for _, kind, text in events:
        if kind != "INFO":
            continue
        m = re.match(r"(?:version '.*', )?image (?:stored )?(\d+) bytes", text)
        if m:
            current = int(m.group(1))
    return current


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.runs = []  # dicts
        self.problems = []

    def add(self, run):
        with self.lock:
            self.runs.append(run)

    def problem(self, text):
        with self.lock:
            self.problems.append(text)


def run_pexilo(build, args, timeout_s, err_path):
    start = time.monotonic()
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([os.path.join(build, "cli", "pexilo")] + args,
                                stdout=subprocess.PIPE, stderr=err, env=pexilo_env())
        try:
            out, _ = proc.communicate(timeout=timeout_s)
            hung = False
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
            hung = True
    return proc.returncode, out, hung, time.monotonic() - start


def pexilo_env():
    env = dict(os.environ)
    env.pop("PEXILO_PORT", None)
    env["COLUMNS"] = "100"
    return env


def port_worker(cfg, index, stats, files):
    seed = cfg.seed + index
    folder = cfg.work
    sim = Sim(cfg.build, folder, cfg.logs, "port%d" % index, seed, cfg.percent)
    image_len = None
    offset = 0
    kind_cycle = 0
    try:
        while time.monotonic() < cfg.deadline:
            # Everything the device logged since the last run began belongs to that run; the
            # image length comes from the device's own lines.
            kind = "write" if kind_cycle % 2 == 0 else "read"
            file_path, file_len = files[(kind_cycle // 2) % len(files)]
            kind_cycle += 1
            events, offset = sim.events(offset, sim.transcript_size())
            image_len = image_before(events, image_len)
            sim.drain()
            start_offset = offset
            err = os.path.join(cfg.logs, "run-%d-%d.err" % (index, kind_cycle))
            args = (["write", file_path, "--verify"] if kind == "write" else ["read"])
            args += ["-p", sim.link, "--json"]
            code, out, hung, seconds = run_pexilo(cfg.build, args, cfg.command_timeout, err)
            # The device reads the program's last bytes a moment after the program has gone.
            time.sleep(0.3)
            events, _ = sim.events(start_offset, sim.transcript_size())
            lines = chaos_lines(events)
            if any(c in ("late-reply", "hangup") or (cmd == "Disconnect" and c == "noise")
                   for cmd, c, _ in lines):
                sim.wait_quiet(2.5, 10)
            events, offset = sim.events(start_offset, sim.transcript_size())
            lines = chaos_lines(events)
            record(cfg, stats, "port%d" % index, kind, lines, image_len, file_len, code, out, hung,
                   seconds, err)
            image_len = image_before(events, image_len)
            if not sanitizer_report(err):
                os.unlink(err)
    finally:
        if sim.stop() not in (0, -signal.SIGTERM):
            stats.problem("port%d: pexilo-sim ended with %s" % (index, sim.proc.returncode))
        report = sanitizer_report(sim.err)
        if report:
            stats.problem("port%d: pexilo-sim sanitizer report:\n%s" % (index, report[:2000]))


def record(cfg, stats, port, kind, lines, image_len, file_len, code, out, hung, seconds, err):
    run = {"port": port, "kind": kind, "code": code, "seconds": seconds, "hung": hung,
           "chaos": " | ".join("%s %s%s" % (c, ch, "".join(" %d" % a for a in args))
                               for c, ch, args in lines)}
    walk = Walk(lines)
    try:
        run["expected"] = judge(kind, lines, image_len, cfg.version_len, file_len, walk)
        run["judged"] = True
        run["disconnect_lost"] = walk.disconnect_lost
    except Unjudgeable as why:
        run["expected"], run["judged"], run["why"] = None, False, str(why)
    except Mismatch as why:
        run["expected"], run["judged"], run["why"] = None, True, "protocol: " + str(why)
    report = sanitizer_report(err)
    run["sanitizer"] = bool(report) or code == ASAN_EXIT
    run["crash"] = code is not None and code < 0
    # The JSON lines must agree with the exit code: one per command outcome, the highest code.
    try:
        # Split on newlines alone: a version text may hold U+0085, which splitlines() takes
        # for a line end.
        objects = [json.loads(line) for line in out.split(b"\n") if line.strip()]
        codes = [o["code"] for o in objects]
        expected_commands = ["read"] if kind == "read" else (
            ["write", "verify"] if codes and codes[0] == 0 else ["write"])
        if [o["command"] for o in objects] != expected_commands or max(codes) != code:
            run["json_bad"] = "JSON %s for exit %s" % ([(o["command"], o["code"]) for o in objects],
                                                      code)
    except (ValueError, KeyError) as e:
        run["json_bad"] = "unreadable JSON: %s" % e
    if not hung and run["judged"] and run["expected"] is not None and code != run["expected"]:
        run["misclassified"] = True
    elif run.get("why", "").startswith("protocol"):
        run["misclassified"] = True
    stats.add(run)
    bad = hung or run["crash"] or run["sanitizer"] or run.get("misclassified") or \
        run.get("json_bad")
    if bad:
        detail = "%s %s: exit %s (expected %s)%s%s chaos: %s" % (
            port, kind, code, run["expected"], " HUNG" if hung else "",
            " " + run.get("why", "") + " " + run.get("json_bad", ""), run["chaos"])
        if report:
            detail += "\n" + report[:3000]
        stats.problem(detail)
        if cfg.verbose:
            print("  !", detail, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# The long-running --watch-dir process
# ---------------------------------------------------------------------------------------------


def fd_targets(pid):
    targets = []
    base = "/proc/%d/fd" % pid
    for name in os.listdir(base):
        try:
            targets.append(os.readlink(os.path.join(base, name)))
        except OSError:
            pass
    return targets


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def watch_worker(cfg, stats, watch):
    folder = os.path.join(cfg.work, "watch")
    os.makedirs(folder)
    err = os.path.join(cfg.logs, "watch.err")
    with open(err, "wb") as errf:
        proc = subprocess.Popen(
            [os.path.join(cfg.build, "cli", "pexilo"), "read", "--watch-dir", folder, "--json"],
            stdout=subprocess.PIPE, stderr=errf, env=pexilo_env())
    watch["pid"] = proc.pid
    results = {}
    cond = threading.Condition()

    def reader():
        for raw in proc.stdout:
            try:
                obj = json.loads(raw)
            except ValueError:
                stats.problem("watch: unreadable line %r" % raw[:200])
                continue
            with cond:
                results.setdefault(obj.get("port"), []).append(obj)
                cond.notify_all()

    threading.Thread(target=reader, daemon=True).start()
    # Let the watcher arm itself before the first device appears.
    time.sleep(1.0)
    samples = []  # (seconds since start, rss kB, fd count), taken with no board running
    t0 = time.monotonic()
    count = 0
    boards = 0
    try:
        while time.monotonic() < cfg.deadline and proc.poll() is None:
            # Two at a time, so that the watcher has boards running side by side.
            sims = []
            for _ in range(2):
                count += 1
                sims.append(Sim(cfg.build, folder, cfg.logs, "board%d" % count,
                                cfg.seed + 1000 + count, 0))
            for sim in sims:
                with cond:
                    got = cond.wait_for(lambda: sim.link in results, timeout=cfg.command_timeout)
                boards += 1
                if not got:
                    stats.problem("watch: no result for %s within %ds" %
                                  (sim.link, cfg.command_timeout))
                    continue
                objs = results[sim.link]
                if len(objs) != 1 or objs[0]["code"] != 0 or objs[0].get("bytes") != MAX_IMAGE:
                    stats.problem("watch: %s gave %s" % (sim.link, objs))
            for sim in sims:
                sim.stop()
            # The port is closed before its result is printed, and the device is gone now:
            # nothing of the program may still point at it.
            held = [t for t in fd_targets(proc.pid) for sim in sims if t == sim.port]
            if held:
                stats.problem("watch: still holds %s after its simulator ended" % held)
            samples.append((time.monotonic() - t0, rss_kb(proc.pid), len(fd_targets(proc.pid))))
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGINT)
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                stats.problem("watch: did not end within 15 s of Ctrl+C")
                proc.kill()
                proc.wait()
        watch["code"] = proc.returncode
        watch["samples"] = samples
        watch["boards"] = boards
        report = sanitizer_report(err)
        if report or proc.returncode == ASAN_EXIT:
            stats.problem("watch: sanitizer report:\n%s" % (report or "")[:3000])
        if proc.returncode not in (0, 130):
            stats.problem("watch: exit %s after Ctrl+C" % proc.returncode)


def window_of(samples, first, span):
    if not samples:
        return []
    if first:
        return [s for s in samples if s[0] <= samples[0][0] + span]
    return [s for s in samples if s[0] >= samples[-1][0] - span]


# ---------------------------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--ports", type=int, default=4)
    ap.add_argument("--seed", type=int, default=int(time.time()) % 100000)
    ap.add_argument("--percent", type=int, default=25)
    ap.add_argument("--command-timeout", type=int, default=60)
    ap.add_argument("--rss-slack-kb", type=int, default=4096)
    ap.add_argument("--verbose", action="store_true")
    cfg = ap.parse_args()
    cfg.version_len = len("PX1.0")
    cfg.work = tempfile.mkdtemp(prefix="pexilo-soak-")
    cfg.logs = os.path.join(cfg.work, "logs")
    os.makedirs(cfg.logs)
    cfg.deadline = time.monotonic() + cfg.minutes * 60
    print("soak: %.1f min, %d ports, seeds %d.., chaos %d%%, work in %s" %
          (cfg.minutes, cfg.ports, cfg.seed, cfg.percent, cfg.work), flush=True)

    # Program files: a full image, an odd one, a single byte.
    files = []
    for n in (MAX_IMAGE, 7, 1, 150):
        path = os.path.join(cfg.work, "image%d.pxo" % n)
        with open(path, "wb") as f:
            f.write(bytes((cfg.seed + 37 * i) % 256 for i in range(n)))
        files.append((path, n))

    stats = Stats()
    watch = {}
    threads = [threading.Thread(target=port_worker, args=(cfg, i, stats, files))
               for i in range(cfg.ports)]
    threads.append(threading.Thread(target=watch_worker, args=(cfg, stats, watch)))
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    minutes = (time.monotonic() - started) / 60
    ok = print_table(cfg, stats, watch, minutes)
    if ok:
        subprocess.run(["rm", "-rf", cfg.work])
    else:
        print("soak: files kept in %s" % cfg.work)
    return 0 if ok else 1


def print_table(cfg, stats, watch, minutes):
    runs = stats.runs
    judged = [r for r in runs if r["judged"] and r["expected"] is not None]
    unjudgeable = [r for r in runs if not r["judged"]]
    mis = [r for r in runs if r.get("misclassified")]
    hung = [r for r in runs if r["hung"]]
    crashes = [r for r in runs if r["crash"]]
    sanit = [r for r in runs if r["sanitizer"]]
    json_bad = [r for r in runs if r.get("json_bad")]
    print()
    print("%-34s %10s" % ("pexilo runs (write --verify, read)", len(runs)))
    print("%-34s %10.1f" % ("runs per minute", len(runs) / minutes if minutes else 0))
    commands = sum(len(r["chaos"].split(" | ")) for r in runs if r["chaos"])
    print("%-34s %10.1f" % ("device commands per minute", commands / minutes if minutes else 0))
    print("%-34s %10s" % ("judged from the transcript", len(judged)))
    print("%-34s %10s" % ("unjudgeable (reply near wait end)", len(unjudgeable)))
    print("%-34s %10s" % ("misclassified", len(mis)))
    print("%-34s %10s" % ("last Disconnect unread at close",
                          sum(1 for r in runs if r.get("disconnect_lost"))))
    print("%-34s %10s" % ("hung (over %ds)" % cfg.command_timeout, len(hung)))
    print("%-34s %10s" % ("crashed", len(crashes)))
    print("%-34s %10s" % ("sanitizer reports", len(sanit)))
    print("%-34s %10s" % ("JSON not matching the exit code", len(json_bad)))
    longest = max((r["seconds"] for r in runs), default=0)
    print("%-34s %10.1f" % ("longest run (s)", longest))
    print()
    print("%-22s %10s %10s" % ("outcome", "expected", "got"))
    for code in sorted({r["code"] for r in runs} | {r["expected"] for r in judged}, key=str):
        name = CLASS_NAMES.get(code, "exit %s" % code)
        print("%-22s %10d %10d" % (name, sum(1 for r in judged if r["expected"] == code),
                                   sum(1 for r in runs if r["code"] == code)))
    print()
    samples = watch.get("samples", [])
    span = 60 if minutes > 2 else max(minutes * 60 / 4, 1)
    first, last = window_of(samples, True, span), window_of(samples, False, span)
    flat = True
    if first and last:
        rss_first = max(s[1] for s in first)
        rss_last = max(s[1] for s in last)
        fd_first = max(s[2] for s in first)
        fd_last = max(s[2] for s in last)
        flat = rss_last <= rss_first + cfg.rss_slack_kb and fd_last <= fd_first
        print("watch-dir process: %d boards, exit %s after Ctrl+C" %
              (watch.get("boards", 0), watch.get("code")))
        print("  %-18s %12s %12s" % ("", "first %ds" % span, "last %ds" % span))
        print("  %-18s %12d %12d" % ("VmRSS kB (max)", rss_first, rss_last))
        print("  %-18s %12d %12d" % ("open fds (max)", fd_first, fd_last))
        boards = max(watch.get("boards", 0), 1)
        print("  RSS growth per board: %.2f kB" %
              ((rss_last - rss_first) / boards))
        print("  flat: %s (RSS slack %d kB)" % ("yes" if flat else "NO", cfg.rss_slack_kb))
    else:
        print("watch-dir process: no samples")
        flat = False
    held = [p for p in stats.problems if "still holds" in p]
    print("  ports still held after their simulator ended: %d" % len(held))
    if stats.problems:
        print()
        print("Problems:")
        for p in stats.problems[:40]:
            print("  " + p)
    ok = (not stats.problems and not mis and not hung and not crashes and not sanit and flat
          and not json_bad and runs)
    print()
    print("soak: %s" % ("PASSED" if ok else "FAILED"))
    return bool(ok)


if __name__ == "__main__":
    sys.exit(main())
