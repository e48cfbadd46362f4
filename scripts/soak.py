#!/usr/bin/env python3
"""Soak of the command line against chaotic simulated devices (driven by scripts/soak.sh).

Each port has its own pexilo-sim --chaos SEED,PERCENT and is used by one pexilo at a time,
so the chaos lines a simulator writes between two runs belong to the run in between. From
those lines alone this script works out what the run had to end with and compares it with
the exit code and the JSON lines pexilo gave. The runs are chosen at random: write --verify,
read, info, verify, and write or verify of an empty program file (refused before any port is opened);
half of the device runs with --retries 1 to 3, and some are interrupted (SIGINT, sometimes
SIGTERM) at a random moment. The program the device holds is followed through its --save
file, so that every write is checked to have left the old program or the new one whole.
Beside that, one pexilo read --watch-dir runs for the whole time while simulators come and
go in its folder; its memory, its descriptors and the ports it still holds are checked.

With two ports or more, the first is reached as rfc2217://, the second as socket://, each
through a ser2net of its own that forwards to that simulator's link. The simulator's transcript
is still the line at the device, so they are judged by the same rules as the local ports.

Python's standard library only.
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import socket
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
EXIT_OK, EXIT_DEVICE, EXIT_PORT, EXIT_FILE, EXIT_INTERRUPTED = 0, 1, 3, 4, 130
CLASS_NAMES = {EXIT_OK: "ok", EXIT_DEVICE: "device failed (1)", EXIT_PORT: "port error (3)",
               EXIT_FILE: "file error (4)", EXIT_INTERRUPTED: "interrupted (130)"}

# The run kinds and how often each comes.
KINDS = ("write", "read", "info", "verify", "empty")
KIND_WEIGHTS = (3, 2, 1.5, 2, 1)
KIND_NAMES = {"write": "write --verify", "read": "read", "info": "info", "verify": "verify",
              "empty": "write or verify of an empty program"}
# A run's length when the device behaves, for picking the moment of an interrupt (a little past
# it, so that some come after the run has ended).
KIND_SECONDS = {"write": 5.8, "read": 2.6, "info": 1.6, "verify": 2.6}
# Half of a write's interrupts fall around its 0x53, its pause and its image (after the 1.5 s
# of Connect), the stretch where Ctrl+C must be held.
WRITE_SECONDS = (1.3, 2.7)
INTERRUPT_SHARE = 0.3
# From the signal to the program's end at most: a write that has begun is finished first (its
# 1 s pause and the image), then the Disconnect's settle and the close; the rest is a loaded
# machine's slack.
INTERRUPT_END_S = 3.0
# What pexilo says when it ends a write before stopping.
WRITE_COMPLETED = "the write in progress was completed first"
WRITE_HELD = "finishing the write in progress first"
# What pexilo says when the line hangs up, through ser2net as on a local port (ser2net closes
# the connection when its device hangs up). The chaos makes no other port error.
HUNG_UP = "the line hung up"

SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                   "runtime error:", "ThreadSanitizer")
ASAN_EXIT = 86  # the exit code scripts/test.sh gives ASan; any run ending so had a report

LINE_RE = re.compile(rb"^\s*(\d+) (RX|TX|INFO) ?(.*)$")
# pexilo's own --log: the port's name between the time and the direction.
LOG_RE = re.compile(rb"^\s*(\d+) \S+ (RX|TX|INFO) ?(.*)$")
COMMAND_BYTES = {0xAA: "Connect", 0x52: "Read", 0x53: "Write", 0xFF: "Disconnect"}

# The ports reached through ser2net, by index, when there are at least two: RFC 2217 (the line
# settings travel) and raw TCP (ser2net's own settings hold).
NETWORK_SCHEMES = ("rfc2217", "socket")
SER2NET_START_S = 5.0
# ser2net lives in sbin, which a user's PATH may lack.
SER2NET = shutil.which("ser2net") or shutil.which("ser2net", path="/usr/local/sbin:/usr/sbin")


def stop_process(proc):
    """Ends a child with SIGTERM (SIGKILL after 5 s); its exit code, or None when it had ended
    by itself."""
    if proc.poll() is not None:
        return None
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return proc.returncode


class Unjudgeable(Exception):
    """The chaos lines do not decide the outcome (a reply planned too close to the wait's end)."""


class Mismatch(Exception):
    """The commands the device saw are not the ones the run had to send."""


class Cut(Exception):
    """An interrupted run's commands end before the run's: the lines run out, or a Disconnect
    comes where the run would have gone on (disconnect)."""

    def __init__(self, disconnect):
        super().__init__("cut")
        self.disconnect = disconnect


def parse_transcript(data):
    events = []
    for raw in data.splitlines():
        m = LINE_RE.match(raw)
        if m:
            events.append((int(m.group(1)), m.group(2).decode(), m.group(3).decode("latin-1")))
    return events


def queues_reply(command, choice):
    """Whether the device queues a reply (or noise) for this command and choice."""
    if command in ("Connect", "Read"):
        return choice != "no-reply"
    return choice == "noise"


def chaos_lines(events):
    """(command, choice, [args], sent) for each "INFO chaos N COMMAND CHOICE ARGS" line; sent:
    the bytes of the reply the command queued, as the device sent them (None when it queued
    none, or the reply is not done within these events)."""
    out = []
    queued = []  # the lines whose replies have not started; the device sends them in order
    current = None  # (line index, bytes so far) of the reply going out
    for _, kind, text in events:
        if kind == "INFO" and text.startswith("chaos "):
            parts = text.split()
            out.append([parts[2], parts[3], [int(a) for a in parts[4:]], None])
            if queues_reply(parts[2], parts[3]):
                queued.append(len(out) - 1)
        elif kind == "INFO" and re.match(r"reply \d+ bytes at ", text):
            current = (queued.pop(0), bytearray()) if queued else None
        elif kind == "TX" and current is not None:
            current[1].extend(bytes.fromhex(text))
        elif kind == "INFO" and text.startswith("reply done"):
            if current is not None:
                out[current[0]][3] = bytes(current[1])
            current = None
        elif kind == "INFO" and text == "hung up":
            # A hang-up drops the replies not yet sent.
            queued, current = [], None
    return [tuple(line) for line in out]


def device_busy(events):
    """Whether the device still has something to do for these events: a reply to send, a
    hang-up to make, an image to store. The next run must not begin before."""
    pending = 0
    hangup = False
    image = False
    for _, kind, text in events:
        if kind != "INFO":
            continue
        if text.startswith("chaos "):
            parts = text.split()
            pending += queues_reply(parts[2], parts[3])
            hangup = hangup or parts[3] == "hangup"
        elif text.startswith("reply done"):
            pending -= 1
        elif text == "hung up":
            pending, hangup, image = 0, False, False
        elif text.startswith("Write: waiting"):
            image = True
        elif text.startswith("image stored"):
            image = False
    return pending > 0 or hangup or image


def stores(events):
    """The lengths of the images the device stored in these events."""
    out = []
    for _, kind, text in events:
        m = re.match(r"image stored (\d+) bytes", text) if kind == "INFO" else None
        if m:
            out.append(int(m.group(1)))
    return out


def pexilo_commands(path):
    """The commands pexilo's own --log says it sent, in order (a Write's image, the line after
    its 0x53, is left out). None when there is no log."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    out = []
    image_next = False
    for raw in data.splitlines():
        m = LOG_RE.match(raw)
        if not m or m.group(2) != b"TX":
            continue
        sent = bytes.fromhex(m.group(3).decode())
        if image_next:
            image_next = False
            continue
        for b in sent:
            out.append(COMMAND_BYTES.get(b, "0x%02X" % b))
        image_next = sent == b"\x53"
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
# With --retries N, a Connect that gets nothing is tried again at once, up to N times. A late
# reply to one try starts 300 to 700 ms after that try's wait has ended, so inside the next
# try's wait, and connects it whatever that try's own reply does (unless the line hangs up).
# After a try past the first the program waits for late replies in rounds of 2000 ms (one per
# try, until a quiet round) and drops them, so a Read that follows gets its own reply.
# ---------------------------------------------------------------------------------------------


class Walk:
    """Consumes a run's chaos lines in the order the program must send its commands. For an
    interrupted run, the lines may end early, or with a Disconnect, where the run's flow would
    have gone on: that raises Cut."""

    def __init__(self, lines, interrupted=False):
        self.lines = list(lines)
        self.at = 0
        self.interrupted = interrupted
        self.disconnect_lost = False
        self.later_try = False  # a Connect needed more than one try
        self.read_image = None  # read: the bytes the device sent, when they make an image
        self.cut = None  # the Cut raised, if any
        self.disconnect_after = False  # an interrupted run ended with its Disconnect

    def take(self, command):
        if self.at >= len(self.lines):
            if self.interrupted:
                self.cut = Cut(False)
                raise self.cut
            raise Mismatch("expected %s, the device saw no more commands" % command)
        line = self.lines[self.at]
        if line[0] != command:
            if self.interrupted and line[0] == "Disconnect":
                self.at += 1
                self.cut = Cut(True)
                raise self.cut
            raise Mismatch("expected %s, the device saw %s" % (command, line[0]))
        self.at += 1
        return line

    def last_disconnect(self):
        """The Disconnect that ends a run. The port closes 50 ms after it and the close drops
        what the device has not read yet, so a device that is slow to read (a loaded machine)
        may never see it; that is counted apart and changes no outcome (pexilo's own log must
        show it sent)."""
        if self.at == len(self.lines):
            self.disconnect_lost = True
            return
        self.take("Disconnect")

    def done(self):
        rest = [c for c, _, _, _ in self.lines[self.at:]]
        if self.interrupted and rest == ["Disconnect"]:
            self.at += 1
            self.cut = Cut(True)
            raise self.cut
        if rest:
            raise Mismatch("commands after the run's end: " + " ".join(rest))

    def last(self, skip=0):
        """The line consumed last (skip: that many before it), or None."""
        at = self.at - 1 - skip
        return self.lines[at] if at >= 0 else None


def reply(line, base, wait_ms):
    """(bytes received inside the wait, whether they are the device's true reply), or None for
    a hang-up."""
    _, choice, args, _ = line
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


def reply_bytes(line, image):
    """The whole reply to a Read that lies inside the wait, from the program the device holds
    and the choice; the random bytes of long and noise are the ones it sent. The bytes it sent
    must be these: else the device holds another program than the runs have left it."""
    _, choice, args, sent = line
    if choice in ("none", "bursts", "slow-pacing"):
        want = image
    elif choice == "short":
        want = image[:args[0]]
    elif choice in ("long", "noise"):
        if sent is None:
            raise Unjudgeable("the %s reply is not in the transcript" % choice)
        want = image + sent[-1:] if choice == "long" else sent[:args[0]] + image
    else:
        raise Mismatch("choice %s gives no reply inside the wait" % choice)
    if sent is not None and sent != want:
        raise Mismatch("the device answered Read with %s, not its program %s" %
                       (sent.hex(), want.hex()))
    return want


def judge(kind, lines, image, version_len, file, attempts=1, walk=None, network=False):
    """The exit code the run must end with. kind: "read", "info", "verify" or "write" (write
    --verify); image: the program the device holds before the run; file: the program file's
    bytes; attempts: Connect's tries (--retries); network: the port goes through ser2net, where
    pexilo reads a program again before it keeps it, or before it calls it a mismatch."""
    walk = walk or Walk(lines)
    held = [image]

    def connect():
        late = False
        for attempt in range(attempts):
            line = walk.take("Connect")
            walk.later_try = walk.later_try or attempt > 0
            if late:
                return EXIT_PORT if line[1] == "hangup" else EXIT_OK
            got = reply(line, version_len, CONNECT_WAIT_MS)
            if got is None:
                return EXIT_PORT
            if got[0] >= 1:
                return EXIT_OK
            late = line[1] == "late-reply"
        return EXIT_DEVICE

    def read(expected):
        """Read then Disconnect; expected: the image to compare with (None: any)."""
        line = walk.take("Read")
        got = reply(line, len(held[0]), READ_WAIT_MS)
        if got is None:
            return EXIT_PORT
        count, _ = got
        if count == 0 or count > MAX_IMAGE:
            walk.last_disconnect()  # whatever it does, the program has closed the port by then
            return EXIT_DEVICE
        walk.read_image = reply_bytes(line, held[0])
        if network and (expected is None or walk.read_image != expected):
            again = walk.take("Read")
            got = reply(again, len(held[0]), READ_WAIT_MS)
            if got is None:
                return EXIT_PORT
            walk.last_disconnect()
            second = reply_bytes(again, held[0]) if 0 < got[0] <= MAX_IMAGE else None
            if second != walk.read_image and (expected is None or second != expected):
                return EXIT_DEVICE
            walk.read_image = second
        else:
            walk.last_disconnect()
        if expected is not None and walk.read_image != expected:
            return EXIT_DEVICE
        return EXIT_OK

    c = connect()
    if c != EXIT_OK:
        walk.done()
        return c
    if kind == "info":
        walk.last_disconnect()
        walk.done()
        return EXIT_OK
    if kind in ("read", "verify"):
        code = read(file if kind == "verify" else None)
        walk.done()
        return code
    # write --verify: Connect, Write (it ends the device connection itself), then verify.
    _, choice, args, _ = walk.take("Write")
    if choice == "hangup":
        walk.done()
        return EXIT_PORT
    if choice not in ("none", "noise", "partial-write"):
        raise Mismatch("choice %s on Write" % choice)
    held[0] = stored_image(lines, file)
    c = connect()
    if c != EXIT_OK:
        walk.done()
        return c
    code = read(file)
    walk.done()
    return code


def stored_image(lines, file):
    """The program a Write among these lines leaves the device: the file, or its first K bytes
    on partial-write K; None when there is no Write or its line hangs up before the image."""
    for command, choice, args, _ in lines:
        if command == "Write":
            if choice == "hangup":
                return None
            return file[:args[0]] if choice == "partial-write" else file
    return None


def judge_interrupt(walk, logged):
    """For a run that got its signal while it ran: why its end breaks the rules, or None.
    Within a write (0x53 sent) the write ends whole and no Disconnect follows; anywhere else
    after a Connect the Disconnect goes out before the port closes (lost at the close it must
    at least be in pexilo's log: logged). Sets walk.disconnect_after."""
    walk.disconnect_after = False
    if walk.cut is not None and walk.cut.disconnect:
        before = walk.last(skip=1)
        if before is None or before[0] not in ("Connect", "Read"):
            return "a Disconnect after %s, where none was owed" % (before[0] if before else
                                                                   "nothing")
        walk.disconnect_after = True
        return None
    last = walk.last()
    if last is None or last[0] == "Disconnect":
        walk.disconnect_after = last is not None
        return None
    if last[0] == "Write":
        if last[1] == "hangup":
            return "exit 130 though the line hung up during the write (a port error)"
        return None
    if last[1] == "hangup":
        return None  # the line is gone: nothing more can be sent
    if logged:
        walk.disconnect_lost = True
        walk.disconnect_after = True
        return None
    return "no Disconnect after the interrupt that followed %s" % last[0]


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
    """percent None: a device that behaves (no --chaos); extra: more options of pexilo-sim."""

    def __init__(self, build, folder, logs, name, seed, percent, program=None, save=None,
                 extra=()):
        self.link = os.path.join(folder, name)
        self.log = os.path.join(logs, name + ".log")
        self.err = os.path.join(logs, name + ".err")
        self.save = save
        args = [os.path.join(build, "tools", "pexilo-sim"), "--link", self.link, "--log", self.log]
        if percent is not None:
            args += ["--chaos", "%d,%d" % (seed, percent)]
        if program:
            args += ["--program", program]
        if save:
            args += ["--save", save]
        args += list(extra)
        # The transcript's times count from the simulator's start, which comes after this: a
        # time taken from here on is never later than the event's.
        self.started = time.monotonic()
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

    def wait_idle(self, start, limit_s):
        """Returns once the device has done all it had to for the events since start (an
        interrupted run leaves a reply going out, an image to store), at most limit_s."""
        end = time.monotonic() + limit_s
        while True:
            events, _ = self.events(start, self.transcript_size())
            if not device_busy(events):
                return True
            if time.monotonic() >= end:
                return False
            time.sleep(0.1)

    def saved(self):
        """The last image the device stored, from its --save file (None before the first)."""
        try:
            with open(self.save, "rb") as f:
                return f.read()
        except OSError:
            return None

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


def free_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether something listens on the loopback TCP port, from /proc/net/tcp (connecting
    would be a client of ser2net's)."""
    local = "0100007F:%04X" % port
    try:
        with open("/proc/net/tcp") as f:
            rows = [line.split() for line in f]
    except OSError:
        return False
    return any(len(r) > 3 and r[1] == local and r[3] == "0A" for r in rows)


class Ser2Net:
    """ser2net forwarding one loopback port to a simulator's link. The link, not the
    pseudo-terminal: after a hang-up the simulator comes back on a fresh one and moves the
    link, and ser2net opens the device anew for each client."""

    def __init__(self, folder, logs, name, scheme, device):
        port = free_loopback_port()
        self.name = "%s://127.0.0.1:%d" % (scheme, port)
        self.config = os.path.join(folder, name + "-ser2net.yaml")
        self.err = os.path.join(logs, name + "-ser2net.err")
        accepter = "telnet(rfc2217),tcp" if scheme == "rfc2217" else "tcp"
        # kickolduser off: a second client is refused instead of taking the port over.
        with open(self.config, "w") as f:
            f.write("connection: &%s\n"
                    "  accepter: %s,127.0.0.1,%d\n"
                    "  connector: serialdev,%s,9600n81,local\n"
                    "  options:\n"
                    "    kickolduser: false\n" % (name, accepter, port, device))
        with open(self.err, "wb") as err:
            self.proc = subprocess.Popen(
                [SER2NET or "ser2net", "-n", "-d", "-c", self.config,
                 "-P", os.path.join(folder, name + "-ser2net.pid")],
                stdin=subprocess.DEVNULL, stdout=err, stderr=err)
        # It says nothing once it listens; its socket shows it.
        end = time.monotonic() + SER2NET_START_S
        while not listening(port):
            if self.proc.poll() is not None or time.monotonic() > end:
                self.stop()
                raise RuntimeError("ser2net did not come up for %s: %s" %
                                   (self.name, open(self.err).read()))
            time.sleep(0.02)

    def stop(self):
        """Ends the server; returns its exit code, or None when it had ended by itself."""
        return stop_process(self.proc)


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.runs = []  # dicts
        self.problems = []
        self.ports = {}  # label: (the name pexilo is given, whether it goes through ser2net)

    def port(self, label, name, network):
        with self.lock:
            self.ports[label] = (name, network)

    def add(self, run):
        with self.lock:
            self.runs.append(run)

    def problem(self, text):
        with self.lock:
            self.problems.append(text)


def signals_blocked(pid, limit_s):
    """Waits until the process has blocked SIGINT (pexilo does so first thing, and from then
    on takes Ctrl+C through its event loop); False when it ends first or takes too long."""
    end = time.monotonic() + limit_s
    mask = 1 << (signal.SIGINT - 1)
    while time.monotonic() < end:
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("SigBlk:"):
                        if int(line.split()[1], 16) & mask:
                            return True
                        break
        except OSError:
            return False
        time.sleep(0.002)
    return False


def run_pexilo(build, args, timeout_s, err_path, interrupt=None):
    """Runs pexilo; interrupt: (seconds, signal) to send it that long after it has blocked the
    signal. Returns the exit code, standard output, whether it hung, its seconds, and for an
    interrupt the seconds from the signal to the end (None when it had ended before)."""
    start = time.monotonic()
    stop_s = None
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([os.path.join(build, "cli", "pexilo")] + args,
                                stdout=subprocess.PIPE, stderr=err, env=pexilo_env())
        sent_at = None
        if interrupt and signals_blocked(proc.pid, timeout_s):
            delay, signum = interrupt
            time.sleep(delay)
            if proc.poll() is None:
                proc.send_signal(signum)
                sent_at = time.monotonic()
        try:
            out, _ = proc.communicate(timeout=max(timeout_s - (time.monotonic() - start), 1))
            hung = False
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
            hung = True
        if sent_at is not None:
            stop_s = time.monotonic() - sent_at
    return proc.returncode, out, hung, time.monotonic() - start, stop_s


def pexilo_env():
    env = dict(os.environ)
    env.pop("PEXILO_PORT", None)
    env["COLUMNS"] = "100"
    return env


def choose_run(rng, cfg, index, files, empties, image):
    """A run at random: its kind, the program file (path, bytes), --retries (None: not given)
    and an interrupt ((seconds, signal) or None)."""
    kind = rng.choices(KINDS, KIND_WEIGHTS)[0]
    retries = rng.randint(1, 3) if rng.random() < 0.5 else None
    interrupt = None
    if kind != "empty" and rng.random() < INTERRUPT_SHARE:
        signum = signal.SIGTERM if rng.random() < 0.25 else signal.SIGINT
        if kind == "write" and rng.random() < 0.5:
            interrupt = (rng.uniform(*WRITE_SECONDS), signum)
        else:
            interrupt = (rng.uniform(0, KIND_SECONDS[kind] * 1.15), signum)
    file = None
    if kind == "empty":
        file = rng.choice(empties)
    elif kind == "write":
        file = rng.choice(files)
    elif kind == "verify":
        if image and rng.random() < 0.5:
            # Half of the verifies are against the program the device holds, so that they can
            # pass; a file of no steps is an empty run (refused before any port is opened).
            path = os.path.join(cfg.work, "port%d-device.pxo" % index)
            with open(path, "wb") as f:
                f.write(image)
            file = (path, image)
        else:
            file = rng.choice(files)
    return kind, file, retries, interrupt


def port_worker(cfg, index, stats, files, empties):
    seed = cfg.seed + index
    rng = random.Random(seed)
    folder = cfg.work
    # A program of the device's own at the start, unlike every file written to it.
    start = os.path.join(cfg.work, "port%d-start.pxo" % index)
    image = bytes((seed * 7 + 11 * i + 3) % 256 for i in range(MAX_IMAGE))
    with open(start, "wb") as f:
        f.write(image)
    sim = Sim(cfg.build, folder, cfg.logs, "port%d" % index, seed, cfg.percent, program=start,
              save=os.path.join(cfg.work, "port%d-stored.pxo" % index))
    server = None
    name = sim.link
    if cfg.ports >= 2 and index < len(NETWORK_SCHEMES):
        try:
            server = Ser2Net(folder, cfg.logs, "port%d" % index, NETWORK_SCHEMES[index], sim.link)
        except (RuntimeError, OSError) as why:
            stats.problem("port%d: %s" % (index, why))
            sim.stop()
            return
        name = server.name
    stats.port("port%d" % index, name, server is not None)
    offset = 0
    count = 0
    # The line hung up since the last run that opened the port. ser2net opens its device anew
    # for each client, by the link's path, so such a run reaches the simulator's fresh line as a
    # local port does; an open that failed would leave the device without the run's commands
    # and be counted misclassified.
    reopened = False
    try:
        while time.monotonic() < cfg.deadline:
            # Everything the device logged since the last run began belongs to that run; between
            # runs it stores nothing.
            count += 1
            kind, file, retries, interrupt = choose_run(rng, cfg, index, files, empties, image)
            events, offset = sim.events(offset, sim.transcript_size())
            if stores(events):
                stats.problem("port%d: the device stored an image between runs" % index)
                image = sim.saved() or b""
            sim.drain()
            start_offset = offset
            err = os.path.join(cfg.logs, "run-%d-%d.err" % (index, count))
            log = os.path.join(cfg.logs, "run-%d-%d.log" % (index, count))
            if kind == "empty":
                # Neither written nor verified: a device that holds no program answers Read
                # as a silent one does.
                args = rng.choice((["write", file[0]], ["write", file[0], "--verify"],
                                   ["verify", file[0]]))
            elif kind == "write":
                args = ["write", file[0], "--verify"]
            elif kind == "verify":
                args = ["verify", file[0]]
            else:
                args = [kind]
            args += ["-p", name, "--json", "--log", log]
            if retries is not None:
                args += ["--retries", str(retries)]
            code, out, hung, seconds, stop_s = run_pexilo(cfg.build, args, cfg.command_timeout,
                                                          err, interrupt)
            # The device reads the program's last bytes a moment after the program has gone.
            time.sleep(0.3)
            events, _ = sim.events(start_offset, sim.transcript_size())
            lines = chaos_lines(events)
            if any(c in ("late-reply", "hangup") or (cmd == "Disconnect" and c == "noise")
                   for cmd, c, _, _ in lines):
                sim.wait_quiet(2.5, 10)
            if not sim.wait_idle(start_offset, 10):
                stats.problem("port%d: the device was still busy 10 s after a run" % index)
            events, offset = sim.events(start_offset, sim.transcript_size())
            plan = {"kind": kind, "file": file, "attempts": retries or 1, "args": args,
                    "interrupt": interrupt, "stop_s": stop_s,
                    "after_hangup": reopened and kind != "empty"}
            if kind != "empty":
                reopened = False
            reopened = reopened or any(k == "INFO" and t == "hung up" for _, k, t in events)
            problems = len(stats.problems)
            image = record(cfg, stats, sim, "port%d" % index, plan, image, events, code, out,
                           hung, seconds, err, log)
            if not sanitizer_report(err):
                os.unlink(err)
            # pexilo's log is kept beside the transcript for a run that went wrong.
            if len(stats.problems) == problems and os.path.exists(log):
                os.unlink(log)
    finally:
        # A server that ended by itself failed every run after it; its messages are kept.
        if server is not None and server.stop() is None:
            stats.problem("port%d: ser2net ended by itself with %s; see %s" %
                          (index, server.proc.returncode, server.err))
        if sim.stop() not in (0, -signal.SIGTERM):
            stats.problem("port%d: pexilo-sim ended with %s" % (index, sim.proc.returncode))
        report = sanitizer_report(sim.err)
        if report:
            stats.problem("port%d: pexilo-sim sanitizer report:\n%s" % (index, report[:2000]))


def check_json(run, kind, code, out, walk):
    """The JSON lines must agree with the exit code: one per command outcome, the highest code;
    what they claim must be what happened."""
    try:
        # Split on newlines alone: a version text may hold U+0085, which splitlines() takes
        # for a line end.
        objects = [json.loads(line) for line in out.split(b"\n") if line.strip()]
        if kind == "empty":
            if objects:
                run["json_bad"] = "JSON %s for a program refused before any port" % objects
            return objects
        codes = [o["code"] for o in objects]
        if kind == "write":
            expected_commands = ["write", "verify"] if codes and codes[0] == 0 else ["write"]
        else:
            expected_commands = [kind]
        if [o["command"] for o in objects] != expected_commands or max(codes) != code:
            run["json_bad"] = "JSON %s for exit %s" % ([(o["command"], o["code"]) for o in objects],
                                                      code)
        elif kind == "read" and code == EXIT_OK and walk is not None and \
                walk.read_image is not None and \
                objects[0].get("image") != walk.read_image.hex().upper():
            run["json_bad"] = "read's image %s is not the device's %s" % (
                objects[0].get("image"), walk.read_image.hex().upper())
        return objects
    except (ValueError, KeyError) as e:
        run["json_bad"] = "unreadable JSON: %s" % e
        return []


def check_hangup_said(run, code, objects):
    """A port error that the transcript calls for is the line's hang-up, and pexilo says so."""
    if run["expected"] != EXIT_PORT or code != EXIT_PORT:
        return
    said = [o.get("message") or "" for o in objects if o.get("code") == EXIT_PORT]
    if not said or not all(HUNG_UP in m for m in said):
        run["hangup_bad"] = "the line hung up, pexilo said %r" % said


def check_image(run, sim, lines, events, file, image):
    """After a write the device holds the old program or the new one whole (its first K bytes
    on partial-write K), never an empty or a partial one. Returns the program it holds."""
    want = stored_image(lines, file) if file else None
    got = stores(events)
    if want is None:
        if got:
            run["image_bad"] = "the device stored %s bytes, no image was due" % got
            saved = sim.saved()
            return saved if saved is not None else image
        return image
    saved = sim.saved()
    if got != [len(want)] or saved != want:
        run["image_bad"] = "the device stored %s bytes (%s), not the %d of the file%s" % (
            got, saved.hex() if saved is not None else "nothing", len(want),
            " it keeps on partial-write" if len(want) < len(file) else "")
        return saved if saved is not None else image
    return want


def record(cfg, stats, sim, port, plan, image, events, code, out, hung, seconds, err, log):
    """Judges one run, adds it to the stats and returns the program the device now holds."""
    kind, file, attempts = plan["kind"], plan["file"], plan["attempts"]
    file_bytes = file[1] if file else None
    lines = chaos_lines(events)
    interrupted = plan["stop_s"] is not None
    run = {"port": port, "network": stats.ports.get(port, (None, False))[1],
           "kind": kind, "code": code, "seconds": seconds, "hung": hung,
           "attempts": attempts, "interrupted": interrupted,
           "signal": plan["interrupt"][1] if interrupted else None, "stop_s": plan["stop_s"],
           "after_hangup": plan["after_hangup"], "reached": bool(lines),
           "chaos": " | ".join("%s %s%s" % (c, ch, "".join(" %d" % a for a in args))
                               for c, ch, args, _ in lines)}
    report = sanitizer_report(err)
    run["sanitizer"] = bool(report) or code == ASAN_EXIT
    run["crash"] = code is not None and code < 0
    walk = None
    if kind == "empty":
        # Refused before any port is opened: the device gets nothing at all, and the message
        # names the file.
        run["expected"], run["judged"] = EXIT_FILE, True
        try:
            with open(err, "rb") as f:
                message = f.read().decode("utf-8", "replace")
        except OSError:
            message = ""
        received = [e for e in events if e[1] == "RX"]
        if code != EXIT_FILE or received or file[0] not in message:
            run["empty_bad"] = "exit %s, the device received %d reads, message %r" % (
                code, len(received), message[:200])
        check_json(run, kind, code, out, None)
    else:
        walk = Walk(lines, interrupted)
        judge_run(run, cfg, plan, walk, lines, image, code, log)
        objects = check_json(run, kind, code, out, walk)
        check_hangup_said(run, code, objects)
        if interrupted and not hung:
            check_claims(run, lines, objects, err)
    image = check_image(run, sim, lines, events, file_bytes, image)
    stats.add(run)
    failures = [key for key in ("misclassified", "json_bad", "image_bad", "empty_bad",
                                "interrupt_bad", "hangup_bad") if run.get(key)]
    if hung or run["crash"] or run["sanitizer"] or failures:
        detail = "%s %s: exit %s (expected %s)%s %s %s chaos: %s; pexilo %s" % (
            port, kind, code, run["expected"], " HUNG" if hung else "", run.get("why", ""),
            " ".join(str(run[key]) for key in failures if key != "misclassified"), run["chaos"],
            " ".join(plan["args"]))
        if interrupted:
            detail += " (%s after %.2f s, ended %.2f s later)" % (
                signal.Signals(plan["interrupt"][1]).name, plan["interrupt"][0], plan["stop_s"])
        if report:
            detail += "\n" + report[:3000]
        stats.problem(detail)
        if cfg.verbose:
            print("  !", detail, file=sys.stderr, flush=True)
    return image


def judge_run(run, cfg, plan, walk, lines, image, code, log):
    """The exit code against the chaos lines; for an interrupted run, the interrupt's rules."""
    file_bytes = plan["file"][1] if plan["file"] else None
    hung = run["hung"]
    try:
        run["expected"] = judge(plan["kind"], lines, image, cfg.version_len, file_bytes,
                                plan["attempts"], walk, run.get("network", False))
        run["judged"] = True
    except Unjudgeable as why:
        run["expected"], run["judged"], run["why"] = None, False, str(why)
        return
    except Mismatch as why:
        run["expected"], run["judged"], run["why"] = None, True, "protocol: " + str(why)
        run["misclassified"] = True
        return
    except Cut:
        # The run was cut short: only an interrupt does that.
        run["expected"], run["judged"] = EXIT_INTERRUPTED, True
        if walk.at != len(lines):
            run["why"] = "protocol: commands after the interrupt's Disconnect"
            run["misclassified"] = True
            return
    run["later_try"] = walk.later_try
    device = [c for c, _, _, _ in lines]
    sent = pexilo_commands(log) or []
    logged = sent == device + ["Disconnect"]
    if sent != device and not logged:
        run["why"] = "protocol: pexilo's log says it sent %s, the device saw %s" % (
            " ".join(sent), " ".join(device))
        run["misclassified"] = True
        return
    if run["interrupted"] and not hung:
        if walk.cut is None and code == run["expected"]:
            run["finished_first"] = True
        elif code == EXIT_INTERRUPTED:
            run["expected"] = EXIT_INTERRUPTED
            why = judge_interrupt(walk, logged)
            if why:
                run["interrupt_bad"] = why
        else:
            run["interrupt_bad"] = "exit %s: neither 130 nor the run's own %s" % (
                code, run["expected"] if walk.cut is None else "(it was cut short)")
        if plan["stop_s"] > INTERRUPT_END_S:
            run["interrupt_bad"] = "%s; ended %.1f s after the signal" % (
                run.get("interrupt_bad") or "exit %s" % code, plan["stop_s"])
    elif not hung and code != run["expected"]:
        run["misclassified"] = True
    if walk.disconnect_lost and not logged:
        run["why"] = "protocol: the last Disconnect was never sent"
        run["misclassified"] = True
    run["disconnect_lost"] = walk.disconnect_lost and logged
    run["disconnect_after"] = walk.disconnect_after


def check_claims(run, lines, objects, err):
    """An interrupted write says what became of it: completed, or not begun."""
    wrote = any(c == "Write" and ch != "hangup" for c, ch, _, _ in lines)
    for o in objects:
        message = o.get("message") or ""
        if "twice" in message:
            run["interrupt_bad"] = "one signal, yet %r" % message
        if o.get("command") == "write" and o.get("code") == EXIT_INTERRUPTED:
            completed = WRITE_COMPLETED in message
            run["inside_write"] = completed
            if completed != wrote:
                run["interrupt_bad"] = "write says %r; the device %s the image" % (
                    message, "got" if wrote else "never got")
    try:
        with open(err, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        text = ""
    if WRITE_HELD in text and not any(c == "Write" for c, _, _, _ in lines):
        run["interrupt_bad"] = "said it was finishing a write the device never got"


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
        data = bytes((cfg.seed + 37 * i) % 256 for i in range(n))
        with open(path, "wb") as f:
            f.write(data)
        files.append((path, data))
    # Programs of no steps, one in each format: nothing, comments alone, the end record alone.
    empties = []
    for name, text in (("empty.pxo", b""),
                       ("empty.pxt", b"# Pexilo program: 0 steps, 0 bytes\n# PC  Code  Adr\n"),
                       ("empty.hex", b":00000001FF\n")):
        path = os.path.join(cfg.work, name)
        with open(path, "wb") as f:
            f.write(text)
        empties.append((path, b""))

    stats = Stats()
    watch = {}
    threads = [threading.Thread(target=port_worker, args=(cfg, i, stats, files, empties))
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
    empty_bad = [r for r in runs if r.get("empty_bad")]
    image_bad = [r for r in runs if r.get("image_bad")]
    interrupt_bad = [r for r in runs if r.get("interrupt_bad")]
    hangup_bad = [r for r in runs if r.get("hangup_bad")]
    print()
    # After a hang-up: the runs that came next on the port, and how many of them the device saw
    # (an interrupt may stop one before its open).
    print("%-6s %-42s %6s %7s %14s %14s" % ("port", "reached as", "runs", "exit 3",
                                           "after hang-up", "misclassified"))
    for label in sorted(stats.ports, key=lambda p: int(p[4:])):
        name, network = stats.ports[label]
        mine = [r for r in runs if r["port"] == label]
        after = [r for r in mine if r["after_hangup"]]
        print("%-6s %-42s %6d %7d %14s %14d" % (
            label, "%s via ser2net" % name if network else "local pseudo-terminal", len(mine),
            sum(1 for r in mine if r["code"] == EXIT_PORT),
            "%d reached %d" % (len(after), sum(1 for r in after if r["reached"])),
            sum(1 for r in mine if r.get("misclassified"))))
    print()
    print("%-38s %8s" % ("pexilo runs", len(runs)))
    for kind in KINDS:
        print("  %-36s %8s" % (KIND_NAMES[kind], sum(1 for r in runs if r["kind"] == kind)))
    print("  %-36s %8s" % ("with --retries 2 or 3", sum(1 for r in runs if r["attempts"] > 1)))
    print("  %-36s %8s" % ("  connected on a later try",
                           sum(1 for r in runs if r.get("later_try"))))
    print("%-38s %8.1f" % ("runs per minute", len(runs) / minutes if minutes else 0))
    commands = sum(len(r["chaos"].split(" | ")) for r in runs if r["chaos"])
    print("%-38s %8.1f" % ("device commands per minute", commands / minutes if minutes else 0))
    print("%-38s %8s" % ("judged from the transcript", len(judged)))
    print("%-38s %8s" % ("unjudgeable (reply near wait end)", len(unjudgeable)))
    print("%-38s %8s" % ("misclassified", len(mis)))
    print("%-38s %8s" % ("last Disconnect unread at close",
                         sum(1 for r in runs if r.get("disconnect_lost"))))
    print("%-38s %8s" % ("port error not saying it hung up", len(hangup_bad)))
    print("%-38s %8s" % ("hung (over %ds)" % cfg.command_timeout, len(hung)))
    print("%-38s %8s" % ("crashed", len(crashes)))
    print("%-38s %8s" % ("sanitizer reports", len(sanit)))
    print("%-38s %8s" % ("JSON not matching the exit code", len(json_bad)))
    print("%-38s %8s" % ("empty program not refused cleanly", len(empty_bad)))
    print("%-38s %8s" % ("device left neither old nor new", len(image_bad)))
    longest = max((r["seconds"] for r in runs), default=0)
    print("%-38s %8.1f" % ("longest run (s)", longest))
    print()
    interrupted = [r for r in runs if r["interrupted"]]
    print("%-38s %8s" % ("interrupted (SIGINT %d, SIGTERM %d)" % (
        sum(1 for r in interrupted if r["signal"] == signal.SIGINT),
        sum(1 for r in interrupted if r["signal"] == signal.SIGTERM)), len(interrupted)))
    print("  %-36s %8s" % ("ended 130", sum(1 for r in interrupted if r["code"] == 130)))
    print("  %-36s %8s" % ("  Disconnect sent after it",
                           sum(1 for r in interrupted if r.get("disconnect_after"))))
    print("  %-36s %8s" % ("  inside a write, image whole",
                           sum(1 for r in interrupted if r.get("inside_write"))))
    print("  %-36s %8s" % ("finished first (its own exit code)",
                           sum(1 for r in interrupted if r.get("finished_first"))))
    print("  %-36s %8s" % ("rules broken", len(interrupt_bad)))
    print("  %-36s %8.1f" % ("longest from signal to end (s)",
                             max((r["stop_s"] for r in interrupted), default=0)))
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
          and not json_bad and not empty_bad and not image_bad and not interrupt_bad
          and not hangup_bad and runs)
    print()
    print("soak: %s" % ("PASSED" if ok else "FAILED"))
    return bool(ok)


if __name__ == "__main__":
    sys.exit(main())
