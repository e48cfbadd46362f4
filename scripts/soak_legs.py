#!/usr/bin/env python3
"""Two more legs of the soak (driven by scripts/soak.sh --leg network | slow-line).

network    Boards behind one ser2net inside a network namespace of the soak's own, joined to
           this machine by a veth pair; pexilo reaches half of them as rfc2217:// and half as
           socket://. nftables inside the namespace drops packets at random (0 to 10%, a new
           figure every few seconds) and cuts a board's ports off for a few seconds now and
           then, a share of those cuts timed to fall inside a write (its pause or its image) or
           inside the device's reply to a Read.
           Needs root, iproute2, nftables and ser2net. Where it cannot run it says SKIP and why
           and ends with 1; with --skip-unless-root, not being root ends with 77 instead (which
           CTest shows as skipped), and anything else missing still fails.
slow-line  Boards with --line-speed 1200 or 2400 behind one ser2net on loopback, whose line is
           set to that speed, and pexilo with --baud of it: the server takes a write at once,
           the line carries it for seconds.

Half of the boards behave; the others misbehave mildly (pexilo-sim --chaos SEED,PERCENT, 5% by
default). On each board one pexilo runs at a time, drawn at random: write (which reads the
program back, as every write to a network port does), write --no-verify, read -o FILE, verify
(half of them against the program the device holds) and info; some with --retries 2; some get
SIGINT once, or twice. Between two runs the board settles: its device has done all it had to, its
line has been quiet for a while, and after a cut the link has been back long enough for the
system to have resent anything it still held.

Timing is not deterministic here, so outcomes are not predicted: each run is judged against what
the device's transcript and its --save file show it held and received. These must hold for
every run; each breach is a false verdict, and the soak fails on any:
 1. write exit 0: the device stores the file's program (unless the device itself kept only part
    of an unverified write: chaos partial-write). A network write given --no-verify says so
    ("verified": false). A write that says it was completed before the interrupt holds too.
 2. read -o exit 0: the file holds the device's program (what the device sent, when its chaos
    changed the reply).
 3. verify exit 0: the device holds the file's program. "Verify failed" while the device held
    the file's program at the Read and sent it whole, with nothing in doubt (only well-behaved,
    burst or slowly paced replies): a reply judged before it had ended must be called one that
    was still arriving, never a mismatch.
 4. A failed write leaves the old program or the new one (or the first K bytes on chaos
    partial-write K); anything else only after a message that the device "may now hold an
    incomplete program".
 5. No byte reaches the device after pexilo has ended (LATE_RX_MARGIN_S allowed), and no stored
    image that is neither the old program nor the new one appears without that message.
 6. The exit code is 0, 1, 3 or 130 and agrees with the JSON lines; no run hangs or crashes. A
    first Ctrl+C ends the run within FIRST_STOP_S after a write's own hold (the rest of its pause,
    its image on the line, the device's quiet after it) and the network's grace; a second one
    ends it within SECOND_STOP_S.

Python's standard library only.
"""

import argparse
import ctypes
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
import threading
import time

# The soak's own module, without leaving compiled files in the source tree.
sys.dont_write_bytecode = True
import soak  # noqa: E402

LEGS = ("network", "slow-line")
ALLOWED_EXITS = (0, 1, 3, 130)
SKIP_EXIT = 77

INCOMPLETE = "may now hold an incomplete program"
# pexilo's message when a second Ctrl+C ended a write.
INTERRUPTED_TWICE = "Interrupted twice during the write"
WRITE_COMPLETED = soak.WRITE_COMPLETED
VERIFY_FAILED = "Verify failed"
NOT_ROOT = "network namespaces and nftables need root"

# The device's limits and pexilo's waits, as the protocol has them.
CONNECT_S, READ_S, WRITE_PAUSE_S, IMAGE_SETTLE_S = 1.5, 1.0, 1.0, 0.5
# After a first Ctrl+C a network port's waits for its server go on this long.
STOP_GRACE_S = 0.5
# What the help promises after that grace: the run ends within about a second. A second Ctrl+C
# ends it at once; both are judged with a loaded machine's margin.
FIRST_STOP_S = 1.0 + 0.5
SECOND_STOP_S = 1.0
# A byte the device logs this long after pexilo's end is one that pexilo had not got across:
# the transcript's clock and the process's end are seen from here with a few ms of lag.
LATE_RX_MARGIN_S = 0.25

# Choices of the simulator's chaos that leave a reply the device's true answer.
HONEST = ("none", "bursts", "slow-pacing")

KINDS = ("write", "write-no-verify", "read", "verify", "info")
KIND_WEIGHTS = (3, 2, 2, 2, 1)
INTERRUPT_SHARE = 0.3
TWICE_SHARE = 0.35
RETRIES_SHARE = 0.25
# Network leg: a cut in a run at a random moment, one timed into a write, and one into the
# device's reply to a Read (which at 9600 bit/s lasts a fifth of a second, so that a random cut
# seldom meets it).
CUT_SHARE = 0.12
CUT_IN_WRITE_SHARE = 0.3
CUT_IN_REPLY_SHARE = 0.2
CUT_SECONDS = (1.0, 5.0)
# The transcript's lines that a timed cut counts from.
CUT_MARKS = {"write": "Write: waiting", "reply": "Read"}
# After a run: the device's quiet line, and pexilo's rounds of waiting out late replies after a
# Connect tried again.
SETTLE_S = 3.0
LATE_ROUND_S = 2.0
# Network leg: the loss changes every so often, sometimes to none.
LOSS_PERIOD_S = (5.0, 15.0)
LOSS_MAX = 10

SUBNET = "10.232"
NS_PREFIX = "pexilo-soak-"
SERVER_PORT_BASE = 3000


def tool(name):
    # Network tools live in sbin, which a user's PATH may lack.
    return shutil.which(name) or shutil.which(name, path="/usr/local/sbin:/usr/sbin:/sbin")


def run_tool(args, data=None):
    try:
        done = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=10)
    except (OSError, subprocess.TimeoutExpired) as why:
        return False, "", str(why)
    return done.returncode == 0, done.stdout.decode(), done.stderr.decode().strip()


def die_with_parent():
    """In a child before exec: killed when the soak dies, so that a soak killed at its time limit
    leaves no server holding the boards (the next soak removes the namespace itself)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def hex_address(address):
    """An IPv4 address as /proc/net/tcp prints it on this machine."""
    return socket.inet_aton(address)[::-1].hex().upper()


def listening_in(pid, address, port):
    """Whether the process's network namespace has a listening socket on address:port."""
    local = "%s:%04X" % (hex_address(address), port)
    try:
        with open("/proc/%d/net/tcp" % pid) as f:
            rows = [line.split() for line in f]
    except OSError:
        return False
    return any(len(r) > 3 and r[1] == local and r[3] == "0A" for r in rows)


# ---------------------------------------------------------------------------------------------
# The network namespace and its faults
# ---------------------------------------------------------------------------------------------


def network_unavailable():
    """Why the network leg cannot run here, or None."""
    if os.geteuid() != 0:
        return NOT_ROOT
    for name, package in (("ip", "iproute2"), ("nft", "nftables"), ("ser2net", "ser2net")):
        if not tool(name):
            return "%s's %s is not installed" % (package, name)
    return None


def host_link(subnet):
    return "pxs%dh" % subnet


def inner_link(subnet):
    return "pxs%dn" % subnet


def remove_namespace(name):
    # What still runs inside is ended, so that the namespace goes with its name.
    _, pids, _ = run_tool([tool("ip"), "netns", "pids", name])
    for pid in pids.split():
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (ValueError, OSError):
            pass
    run_tool([tool("ip"), "netns", "del", name])


def remove_left_overs():
    """Namespaces of this kind whose soak is gone were left by one that was killed."""
    _, listed, _ = run_tool([tool("ip"), "netns", "list"])
    for line in listed.splitlines():
        m = re.match(r"^%s(\d+)-(\d+)\b" % re.escape(NS_PREFIX), line)
        if m and not os.path.exists("/proc/" + m.group(2)):
            run_tool([tool("ip"), "link", "del", host_link(int(m.group(1)))])
            remove_namespace("%s%s-%s" % (NS_PREFIX, m.group(1), m.group(2)))


def subnet_in_use(subnet):
    prefix = "%s.%d." % (SUBNET, subnet)
    _, addresses, _ = run_tool([tool("ip"), "-o", "-4", "addr", "show"])
    _, routes, _ = run_tool([tool("ip"), "-4", "route", "show"])
    return (" " + prefix) in addresses or prefix in routes


class Namespace:
    """A network namespace joined to this machine by a veth pair on a /30 of 10.232.0.0/16. Its
    nftables rules, on its own end of the link, are the faults: loss both ways, and cuts of
    single server ports (every packet to or from them dropped: connections hang, nothing is
    refused or reset)."""

    def __init__(self):
        remove_left_overs()
        self.subnet = None
        pid = os.getpid()
        # The root end of the pair, made or refused at once by the kernel, claims a subnet.
        for i in range(256):
            subnet = (pid + i) % 256
            if subnet_in_use(subnet):
                continue
            ok, _, _ = run_tool([tool("ip"), "link", "add", host_link(subnet), "type", "veth",
                                 "peer", "name", inner_link(subnet)])
            if ok:
                self.subnet = subnet
                break
        if self.subnet is None:
            raise RuntimeError("no free subnet in %s.0.0/16" % SUBNET)
        self.name = "%s%d-%d" % (NS_PREFIX, self.subnet, pid)
        self.host_address = "%s.%d.1" % (SUBNET, self.subnet)
        self.address = "%s.%d.2" % (SUBNET, self.subnet)
        self.lock = threading.Lock()
        try:
            ip = tool("ip")
            for args in (["netns", "add", self.name],
                         ["link", "set", inner_link(self.subnet), "netns", self.name],
                         ["addr", "add", self.host_address + "/30", "dev",
                          host_link(self.subnet)],
                         ["link", "set", host_link(self.subnet), "up"],
                         ["-n", self.name, "addr", "add", self.address + "/30", "dev",
                          inner_link(self.subnet)],
                         ["-n", self.name, "link", "set", inner_link(self.subnet), "up"],
                         ["-n", self.name, "link", "set", "lo", "up"]):
                ok, _, err = run_tool([ip] + args)
                if not ok:
                    raise RuntimeError("ip %s: %s" % (" ".join(args), err))
            self.apply(0, ())
        except Exception:
            self.close()
            raise

    def wrapper(self):
        return [tool("ip"), "netns", "exec", self.name]

    def apply(self, loss, cut_ports):
        """The whole ruleset anew, in one transaction: never half of it."""
        rules_in, rules_out = "", ""
        if cut_ports:
            ports = "{ %s }" % ", ".join(str(p) for p in sorted(cut_ports))
            rules_in += "    tcp dport %s drop\n" % ports
            rules_out += "    tcp sport %s drop\n" % ports
        if loss > 0:
            rules_in += '    iifname "%s" numgen random mod 100 < %d drop\n' % (
                inner_link(self.subnet), loss)
            rules_out += '    oifname "%s" numgen random mod 100 < %d drop\n' % (
                inner_link(self.subnet), loss)
        ruleset = ("flush ruleset\n"
                   "table inet pexilo_soak {\n"
                   "  chain input {\n"
                   "    type filter hook input priority filter; policy accept;\n"
                   "%s"
                   "  }\n"
                   "  chain output {\n"
                   "    type filter hook output priority filter; policy accept;\n"
                   "%s"
                   "  }\n"
                   "}\n") % (rules_in, rules_out)
        with self.lock:
            ok, _, err = run_tool(self.wrapper() + [tool("nft"), "-f", "-"], ruleset.encode())
        if not ok:
            raise RuntimeError("nft refused the rules: %s\n%s" % (err, ruleset))

    def close(self):
        # Deleting one end of the pair deletes the other, even while something keeps the
        # namespace.
        run_tool([tool("ip"), "link", "del", host_link(self.subnet)])
        if getattr(self, "name", None):
            remove_namespace(self.name)


class Faults:
    """The network leg's loss, changing over time, and cuts of single boards' ports."""

    def __init__(self, namespace, seed):
        self.ns = namespace
        self.rng = random.Random(seed)
        self.lock = threading.Lock()
        self.loss = 0
        self.cut = {}  # server port: end of its cut (monotonic)
        self.history = {}  # server port: [[start, end]] of every cut
        self.loss_changes = 0
        self.loss_seconds = 0.0  # loss percent times seconds, for the mean
        self.loss_max = 0
        self.stop = threading.Event()
        self.errors = []
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def _apply(self):
        try:
            self.ns.apply(self.loss, tuple(self.cut))
        except RuntimeError as why:
            self.errors.append(str(why))

    def outage(self, port, seconds):
        now = time.monotonic()
        with self.lock:
            end = max(self.cut.get(port, 0), now + seconds)
            if port in self.cut:
                self.history[port][-1][1] = end
            else:
                self.history.setdefault(port, []).append([now, end])
            self.cut[port] = end
            self._apply()

    def cuts(self, port, start, end):
        """The cuts of the port that overlapped [start, end]."""
        with self.lock:
            return [list(c) for c in self.history.get(port, []) if c[0] < end and c[1] > start]

    def loop(self):
        next_loss = time.monotonic()
        last = time.monotonic()
        while not self.stop.wait(0.05):
            now = time.monotonic()
            with self.lock:
                self.loss_seconds += self.loss * (now - last)
                last = now
                ended = [p for p, end in self.cut.items() if end <= now]
                for p in ended:
                    del self.cut[p]
                    self.history[p][-1][1] = now
                change = now >= next_loss
                if change:
                    self.loss = 0 if self.rng.random() < 0.3 else self.rng.randint(1, LOSS_MAX)
                    self.loss_max = max(self.loss_max, self.loss)
                    self.loss_changes += 1
                    next_loss = now + self.rng.uniform(*LOSS_PERIOD_S)
                if ended or change:
                    self._apply()

    def close(self):
        self.stop.set()
        self.thread.join()
        with self.lock:
            self.loss = 0
            self.cut = {}
            self._apply()


# ---------------------------------------------------------------------------------------------
# The server
# ---------------------------------------------------------------------------------------------


class Server:
    """One ser2net with an accepter per board, each forwarding to that board's link (after a
    hang-up the simulator comes back on a fresh pseudo-terminal and moves the link; ser2net
    opens the device anew for each client)."""

    def __init__(self, folder, logs, boards, address, wrapper=(), kick=False):
        self.config = os.path.join(folder, "ser2net.yaml")
        self.err = os.path.join(logs, "ser2net.err")
        self.address = address
        with open(self.config, "w") as f:
            for b in boards:
                accepter = "telnet(rfc2217),tcp" if b.scheme == "rfc2217" else "tcp"
                # kickolduser: where a cut has swallowed the reset of a connection pexilo gave
                # up, ser2net would keep that connection, and the device, for good; a new client
                # takes its place. One pexilo at a time uses a board, so no live one is kicked.
                f.write("connection: &%s\n"
                        "  accepter: %s,%s,%d\n"
                        "  connector: serialdev,%s,%dn81,local\n"
                        "  options:\n"
                        "    kickolduser: %s\n" % (b.label, accepter, address, b.server_port,
                                                   b.sim.link, b.speed,
                                                   "true" if kick else "false"))
        with open(self.err, "wb") as err:
            self.proc = subprocess.Popen(
                list(wrapper) + [tool("ser2net"), "-n", "-d", "-c", self.config,
                                 "-P", os.path.join(folder, "ser2net.pid")],
                stdin=subprocess.DEVNULL, stdout=err, stderr=err, preexec_fn=die_with_parent)
        # It says nothing once it listens; its sockets show it, in its own namespace.
        end = time.monotonic() + soak.SER2NET_START_S
        while not all(listening_in(self.proc.pid, address, b.server_port) for b in boards):
            if self.proc.poll() is not None or time.monotonic() > end:
                self.stop()
                with open(self.err) as f:
                    raise RuntimeError("ser2net did not come up: " + f.read()[-2000:])
            time.sleep(0.02)

    def stop(self):
        """Ends the server; returns its exit code, or None when it had ended by itself."""
        return soak.stop_process(self.proc)


# ---------------------------------------------------------------------------------------------
# Boards and runs
# ---------------------------------------------------------------------------------------------


class Board:
    def __init__(self, cfg, index, scheme, speed, percent):
        self.index = index
        self.label = "board%d" % index
        self.scheme = scheme
        self.speed = speed
        self.percent = percent
        self.seed = cfg.seed + index
        self.rng = random.Random(self.seed)
        self.server_port = None
        self.name = None
        start = os.path.join(cfg.work, "%s-start.pxo" % self.label)
        self.image = bytes((self.seed * 7 + 11 * i + 3) % 256 for i in range(soak.MAX_IMAGE))
        with open(start, "wb") as f:
            f.write(self.image)
        extra = ["--line-speed", str(speed)] if cfg.leg == "slow-line" else []
        self.sim = soak.Sim(cfg.build, cfg.work, cfg.logs, self.label, self.seed, percent,
                            program=start,
                            save=os.path.join(cfg.work, "%s-stored.pxo" % self.label),
                            extra=extra)

    def describe(self):
        return "%s @%d%s" % (self.name, self.speed,
                             ", chaos %d%%" % self.percent if self.percent is not None else "")


def byte_s(speed):
    """A byte's time on the line, 8N1."""
    return 10.0 / speed


def run_seconds(kind, speed, length):
    """About how long a run takes when nothing goes wrong."""
    connect = CONNECT_S + 0.1
    read = READ_S + (soak.MAX_IMAGE + 1) * byte_s(speed) + 0.4
    write = connect + WRITE_PAUSE_S + length * byte_s(speed) + IMAGE_SETTLE_S + 0.1
    return {"info": connect + 0.1, "read": connect + read, "verify": connect + read,
            "write-no-verify": write, "write": write + connect + read}[kind]


def first_stop_bound(kind, speed, length):
    """From a first Ctrl+C to the end at most: a write that has begun is held (the rest of its
    pause, its image on the line, the device's quiet after it), then a network port's grace,
    then the promised second and a loaded machine's margin."""
    hold = 0.0
    if kind.startswith("write"):
        hold = WRITE_PAUSE_S + length * byte_s(speed) + IMAGE_SETTLE_S
    return hold + STOP_GRACE_S + FIRST_STOP_S


def choose(board, cfg, files):
    rng = board.rng
    kind = rng.choices(KINDS, KIND_WEIGHTS)[0]
    file = None
    if kind.startswith("write"):
        file = rng.choice(files)
    elif kind == "verify":
        # A device left with no program is verified against a file: one of no steps is refused
        # before any port opens.
        if rng.random() < 0.5 and board.image:
            path = os.path.join(cfg.work, "%s-device.pxo" % board.label)
            with open(path, "wb") as f:
                f.write(board.image)
            file = (path, board.image)
        else:
            file = rng.choice(files)
    length = len(file[1]) if file else 0
    seconds = run_seconds(kind, board.speed, length)
    plan = {"kind": kind, "file": file, "seconds": seconds, "retries": None,
            "signals": [], "cut": None}
    if rng.random() < RETRIES_SHARE:
        plan["retries"] = 2
    if rng.random() < INTERRUPT_SHARE:
        if kind.startswith("write") and rng.random() < 0.5:
            # Around the 0x53, its pause and the image: where a first Ctrl+C is held.
            begin = CONNECT_S
            first = rng.uniform(begin - 0.2,
                                begin + WRITE_PAUSE_S + length * byte_s(board.speed) + 0.3)
        else:
            first = rng.uniform(0, seconds * 1.1)
        plan["signals"].append(first)
        if rng.random() < TWICE_SHARE:
            plan["signals"].append(first + rng.uniform(0.1, 1.2))
    if cfg.leg == "network":
        if kind.startswith("write") and rng.random() < CUT_IN_WRITE_SHARE:
            # From the device's 0x53 on: in the pause, or as the image goes.
            plan["cut"] = ("write", rng.uniform(0, WRITE_PAUSE_S + 0.3),
                           rng.uniform(*CUT_SECONDS))
        elif kind in ("read", "verify") and rng.random() < CUT_IN_REPLY_SHARE:
            # From the device's Read on: before its reply, or while it goes out.
            plan["cut"] = ("reply", rng.uniform(0, 0.2), rng.uniform(*CUT_SECONDS))
        elif rng.random() < CUT_SHARE:
            plan["cut"] = ("at", rng.uniform(0, seconds), rng.uniform(*CUT_SECONDS))
    return plan


def run_args(cfg, board, plan, out, log):
    kind, file = plan["kind"], plan["file"]
    if kind == "write":
        args = ["write", file[0]]
    elif kind == "write-no-verify":
        args = ["write", file[0], "--no-verify"]
    elif kind == "read":
        args = ["read", "-o", out]
    elif kind == "verify":
        args = ["verify", file[0]]
    else:
        args = ["info"]
    # The line is given, so that a terminal.ini of the user's cannot set it apart from the
    # server's.
    args += ["-p", board.name, "-b", str(board.speed), "--frame", "8N1", "--flow", "none",
             "--json", "--log", log]
    if plan["retries"]:
        args += ["--retries", str(plan["retries"])]
    return args


class TranscriptWatch:
    """Reads what the simulator logs from an offset on, a piece at a time."""

    def __init__(self, sim, offset):
        self.sim = sim
        self.offset = offset
        self.rest = b""

    def lines(self):
        end = self.sim.transcript_size()
        if end <= self.offset:
            return []
        with open(self.sim.log, "rb") as f:
            f.seek(self.offset)
            data = self.rest + f.read(end - self.offset)
        self.offset = end
        cut = data.rfind(b"\n") + 1
        self.rest = data[cut:]
        return soak.parse_transcript(data[:cut])


def run_pexilo(cfg, board, plan, args, err_path, out_path, faults, start_offset):
    """Runs pexilo, sending its signals and making its cut on time. Returns a dict: code, out,
    hung, start, end (monotonic), signals (monotonic times sent), cut (start, seconds) or None."""
    result = {"signals": [], "cut": None, "hung": False}
    watch = TranscriptWatch(board.sim, start_offset)
    with open(err_path, "wb") as err, open(out_path, "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen([os.path.join(cfg.build, "cli", "pexilo")] + args,
                                stdout=out, stderr=err, env=soak.pexilo_env())
        # Timed from when pexilo takes Ctrl+C through its event loop.
        ready = time.monotonic()
        if plan["signals"] and soak.signals_blocked(proc.pid, cfg.command_timeout):
            ready = time.monotonic()
        signals = [ready + s for s in plan["signals"]]
        cut = plan["cut"]
        cut_at = ready + cut[1] if cut and cut[0] == "at" else None
        while True:
            try:
                proc.wait(timeout=0.01)
                break
            except subprocess.TimeoutExpired:
                pass
            now = time.monotonic()
            if now - start > cfg.command_timeout:
                proc.kill()
                proc.wait()
                result["hung"] = True
                break
            if signals and now >= signals[0]:
                signals.pop(0)
                proc.send_signal(signal.SIGINT)
                result["signals"].append(time.monotonic())
            if cut and result["cut"] is None:
                if cut[0] in CUT_MARKS and cut_at is None:
                    if any(k == "INFO" and t.startswith(CUT_MARKS[cut[0]])
                           for _, k, t in watch.lines()):
                        cut_at = now + cut[1]
                if cut_at is not None and now >= cut_at:
                    faults.outage(board.server_port, cut[2])
                    result["cut"] = (now, cut[2])
        result["end"] = time.monotonic()
        result["start"] = start
        result["code"] = proc.returncode
    with open(out_path, "rb") as f:
        result["out"] = f.read()
    return result


def settle(board, faults, start_offset, start):
    """Waits until what the run set going has ended: its cuts and the system's resending after
    them (their backoff is about as long as a cut), the device's replies, hang-up and image, and
    the line's queue (the transcript quiet)."""
    if faults is not None:
        for begin, end in faults.cuts(board.server_port, start, time.monotonic() + 1):
            wait = end + max(end - begin, 2.0) + 1.0 - time.monotonic()
            if wait > 0:
                time.sleep(wait)
    if not board.sim.wait_idle(start_offset, 20):
        return "the device was still busy 20 s after the run"
    if not board.sim.wait_quiet(1.2, 20):
        return "the device's line was still busy 20 s after the run"
    return None


def json_objects(out):
    try:
        return [json.loads(line) for line in out.split(b"\n") if line.strip()], None
    except ValueError as why:
        return [], "unreadable JSON: %s" % why


def store_events(events):
    """(ms, bytes) of each image the device stored."""
    out = []
    for ms, kind, text in events:
        m = re.match(r"image stored (\d+) bytes", text) if kind == "INFO" else None
        if m:
            out.append((ms, int(m.group(1))))
    return out


def chaos_choices(events):
    return [(c, ch) for c, ch, _, _ in soak.chaos_lines(events)]


def last_read_whole(events, program):
    """Whether the device answered the run's last Read with its whole program, and nothing then
    cut the line: (whole, ms of that Read)."""
    at = None
    for i, (ms, kind, text) in enumerate(events):
        if kind == "INFO" and text == "Read":
            at = i
    if at is None:
        return False, None
    whole = False
    for ms, kind, text in events[at:]:
        if kind == "INFO" and text == "hung up":
            return False, events[at][0]
        if kind == "INFO" and text == "reply done %d bytes" % len(program):
            whole = True
            break
    return whole, events[at][0]


def read_reply(events, lines, program):
    """What the device sent for the run's Read: its program, or the bytes it sent instead when
    its chaos changed the reply (None when that reply is not in the transcript)."""
    for command, choice, _, sent in lines:
        if command == "Read" and choice == "no-reply":
            return b""
        if command == "Read" and choice not in HONEST:
            return sent
    return program


def judge(cfg, board, plan, res, events, before, after, objects, text, out_file):
    """The rules a run broke: [(rule, why)]."""
    kind, file = plan["kind"], plan["file"]
    file_bytes = file[1] if file else None
    code = res["code"]
    broken = []
    incomplete = INCOMPLETE in text
    lines = soak.chaos_lines(events)
    choices = [ch for _, ch, _, _ in lines]
    honest = all(ch in HONEST for ch in choices)
    partial = [file_bytes[:args[0]] for c, ch, args, _ in lines
               if c == "Write" and ch == "partial-write"]
    by = {o.get("command"): o for o in objects}

    # 6: the exit code.
    if res["hung"]:
        broken.append((6, "hung: killed after %d s" % cfg.command_timeout))
    elif code is not None and code < 0:
        broken.append((6, "crashed with signal %d" % -code))
    elif code not in ALLOWED_EXITS:
        broken.append((6, "exit %s" % code))
    elif objects and max(o.get("code", -1) for o in objects) != code:
        broken.append((6, "exit %s, JSON says %s" % (code, [(o.get("command"), o.get("code"))
                                                          for o in objects])))
    elif not objects:
        broken.append((6, "no JSON line for exit %s" % code))
    signals = res["signals"]
    if len(signals) >= 2 and res["end"] - signals[1] > SECOND_STOP_S:
        broken.append((6, "ended %.2f s after the second Ctrl+C" % (res["end"] - signals[1])))
    elif len(signals) == 1:
        bound = first_stop_bound(kind, board.speed, len(file_bytes) if file_bytes else 0)
        if res["end"] - signals[0] > bound:
            broken.append((6, "ended %.2f s after Ctrl+C (at most %.2f)" %
                           (res["end"] - signals[0], bound)))

    # 5: bytes after the end, and images nobody was told of. A second Ctrl+C stops at once and
    # warns: what the server had taken by then still goes onto its line.
    late = [(ms, data) for ms, k, data in events
            if k == "RX" and board.sim.started + ms / 1000.0 > res["end"] + LATE_RX_MARGIN_S]
    if late and not (len(signals) >= 2 and INTERRUPTED_TWICE in text):
        first = board.sim.started + late[0][0] / 1000.0 - res["end"]
        broken.append((5, "%d bytes reached the device from %.0f ms after pexilo had ended: %s" %
                       (sum(len(d.split()) for _, d in late), first * 1000,
                        " ".join(d for _, d in late)[:120])))
    stores = store_events(events)
    known = {len(before)} | ({len(file_bytes)} if file_bytes is not None else set()) | \
        {len(p) for p in partial}
    if not incomplete:
        odd = [n for _, n in stores if n not in known or not kind.startswith("write")]
        if odd:
            broken.append((5, "the device stored %s bytes, neither its old program (%d) nor "
                           "the new one, and pexilo did not say so" % (odd, len(before))))

    if kind.startswith("write"):
        allowed = [before, file_bytes] + partial
        write = by.get("write") or {}
        if code == 0:
            if kind == "write-no-verify" and partial:
                if after not in partial:
                    broken.append((1, "unverified write over the device's partial write left "
                                   "%d bytes" % len(after)))
            elif after != file_bytes:
                broken.append((1, "write ok, the device holds %d bytes that are not the file's "
                               "%d" % (len(after), len(file_bytes))))
            if kind == "write" and "verify" not in by:
                broken.append((1, "write ok on a network port without a verify"))
            if kind == "write-no-verify" and write.get("verified") is not False:
                broken.append((1, "--no-verify write ok without \"verified\": false"))
        elif after not in allowed and not incomplete:
            broken.append((4, "failed write (exit %s) left %d bytes, neither old nor new, "
                           "without saying so" % (code, len(after))))
        if WRITE_COMPLETED in text and after != file_bytes and after not in partial:
            broken.append((1, "said the write was completed first; the device holds %d bytes "
                           "that are not the file's" % len(after)))
        verify = by.get("verify") or {}
        if verify.get("code") == 1 and VERIFY_FAILED in (verify.get("message") or ""):
            false = false_mismatch(events, stores, after, file_bytes, honest)
            if false:
                broken.append((3, "write's verify: " + false))
    elif kind == "read":
        saved = None
        try:
            with open(out_file, "rb") as f:
                saved = f.read()
        except OSError:
            pass
        if code == 0:
            want = read_reply(events, lines, before)
            if saved is None:
                broken.append((2, "read ok, no file saved"))
            elif want is not None and saved != want:
                broken.append((2, "read ok, saved %d bytes; the device sent its %d: %s" % (
                    len(saved), len(want), "program" if want == before else "reply")))
        elif saved is not None:
            res["failed_read_file"] = saved == before
    elif kind == "verify":
        if code == 0 and before != file_bytes:
            broken.append((3, "verify ok, the device holds %d bytes that are not the file's" %
                           len(before)))
        obj = by.get("verify") or {}
        if code == 1 and VERIFY_FAILED in (obj.get("message") or ""):
            false = false_mismatch(events, stores, before, file_bytes, honest)
            if false:
                broken.append((3, false))
    return broken


def false_mismatch(events, stores, program, file_bytes, honest):
    """Why "Verify failed" was false, or None: the device held the file's program when it was
    asked and sent it whole, and nothing was in doubt."""
    if program != file_bytes or not honest:
        return None
    whole, read_ms = last_read_whole(events, program)
    if not whole:
        return None
    if any(ms > read_ms for ms, _ in stores):
        return None  # what it held at the Read was an earlier program
    return ("\"Verify failed\", yet the device held the file's %d bytes and sent them whole" %
            len(program))


def board_worker(cfg, board, stats, files, faults):
    offset = board.sim.transcript_size()
    count = 0
    while True:
        count += 1
        plan = choose(board, cfg, files)
        # No run starts that would not end by the deadline, so that N minutes are N minutes: a
        # cut holds a run up for about its length, and its settling for as long again.
        need = plan["seconds"] * 1.3 + SETTLE_S
        if plan["retries"]:
            # A Connect tried again, and the rounds that drop late replies after it.
            connects = 2 if plan["kind"] == "write" else 1
            need += connects * (CONNECT_S + plan["retries"] * LATE_ROUND_S)
        if plan["cut"]:
            need += 2 * plan["cut"][2] + 3
        if time.monotonic() + need > cfg.deadline or cfg.stopping.is_set():
            break
        events, offset = board.sim.events(offset, board.sim.transcript_size())
        if store_events(events):
            stats.problem("%s: the device stored an image between runs" % board.label)
            board.image = board.sim.saved() or b""
        board.sim.drain()
        start_offset = offset
        base = os.path.join(cfg.logs, "run-%d-%d" % (board.index, count))
        out_file = base + "-read.pxo"
        args = run_args(cfg, board, plan, out_file, base + ".log")
        res = run_pexilo(cfg, board, plan, args, base + ".err", base + ".out", faults,
                         start_offset)
        busy = settle(board, faults, start_offset, res["start"])
        settled = time.monotonic()
        if busy:
            stats.problem("%s: %s" % (board.label, busy))
        events, offset = board.sim.events(start_offset, board.sim.transcript_size())
        before = board.image
        after = board.sim.saved() if store_events(events) else before
        if after is None:
            after = before
        objects, json_bad = json_objects(res["out"])
        try:
            with open(base + ".err", "rb") as f:
                err_text = f.read().decode("utf-8", "replace")
        except OSError:
            err_text = ""
        text = err_text + " ".join(o.get("message") or "" for o in objects)
        broken = judge(cfg, board, plan, res, events, before, after, objects, text, out_file)
        if json_bad:
            broken.append((6, json_bad))
        report = soak.sanitizer_report(base + ".err")
        if report or res["code"] == soak.ASAN_EXIT:
            broken.append((6, "sanitizer report:\n" + (report or "")[:3000]))
        board.image = after
        cuts = faults.cuts(board.server_port, res["start"], res["end"]) if faults else []
        # A first Ctrl+C while the port was cut off: the stalled port the help's bound is for.
        stalled = bool(res["signals"]) and any(c[0] <= res["signals"][0] < c[1] for c in cuts)
        run = {"board": board.label, "kind": plan["kind"], "code": res["code"],
               "seconds": res["end"] - res["start"], "signals": len(res["signals"]),
               "stop_s": res["end"] - res["signals"][-1] if res["signals"] else None,
               "stalled": stalled,
               "retries": plan["retries"], "cut": bool(cuts),
               "cut_timed": plan["cut"][0] if res["cut"] else None,
               "past_deadline": settled - cfg.deadline, "planned": need,
               "incomplete": INCOMPLETE in text, "completed_first": WRITE_COMPLETED in text,
               "broken": broken, "failed_read_file": res.get("failed_read_file"),
               "chaos": " | ".join("%s %s" % (c, ch) for c, ch in chaos_choices(events)
                                   if ch != "none")}
        stats.add(run)
        if broken:
            detail = "%s %s: exit %s%s%s; pexilo %s" % (
                board.label, plan["kind"], res["code"],
                " after %s" % ", ".join("Ctrl+C at %.2f s" % (s - res["start"])
                                       for s in res["signals"]) if res["signals"] else "",
                "; cut %s" % ", ".join("%.1f-%.1f s" % (c[0] - res["start"], c[1] - res["start"])
                                      for c in cuts) if cuts else "",
                " ".join(args))
            if run["chaos"]:
                detail += "; chaos: " + run["chaos"]
            for rule, why in broken:
                detail += "\n      rule %d: %s" % (rule, why)
            detail += "\n      transcript %s from byte %d; run files %s.*" % (
                board.sim.log, start_offset, base)
            stats.problem(detail)
            if cfg.verbose:
                print("  !", detail, file=sys.stderr, flush=True)
        else:
            for suffix in (".err", ".out", ".log", "-read.pxo"):
                try:
                    os.unlink(base + suffix)
                except OSError:
                    pass


class Stats(soak.Stats):
    def __init__(self):
        super().__init__()
        self.overrun = 0.0  # how long after the deadline the last board was done


# ---------------------------------------------------------------------------------------------


def make_files(cfg):
    """Programs unlike one another and unlike the boards' own: no file is a prefix of another,
    so a part of one is never taken for a whole one."""
    files = []
    for n, step in ((soak.MAX_IMAGE, 37), (150, 53), (37, 91), (1, 0)):
        data = bytes((cfg.seed * 13 + step * i + n * 5 + 17) % 256 for i in range(n))
        path = os.path.join(cfg.work, "image%d.pxo" % n)
        with open(path, "wb") as f:
            f.write(data)
        files.append((path, data))
    return files


def make_boards(cfg):
    """Half behave and half misbehave mildly; the schemes and (slow line) speeds alternate."""
    boards = []
    for i in range(cfg.ports):
        scheme = "rfc2217" if i % 2 == 0 else "socket"
        if cfg.leg == "slow-line":
            speed = (1200, 2400)[(i // 2) % 2]
            percent = cfg.percent if (i // 2 + i) % 2 else None
        else:
            speed = 9600
            percent = cfg.percent if i >= cfg.ports // 2 else None
        board = Board(cfg, i, scheme, speed, percent)
        boards.append(board)
    return boards


def print_table(cfg, stats, boards, faults, minutes):
    runs = stats.runs
    broken = [r for r in runs if r["broken"]]
    print()
    print("%-8s %-44s %5s %5s %5s %5s %5s %7s" % ("board", "reached as", "runs", "ok", "1",
                                                  "3", "130", "broken"))
    for b in boards:
        mine = [r for r in runs if r["board"] == b.label]
        print("%-8s %-44s %5d %5d %5d %5d %5d %7d" % (
            b.label, b.describe(), len(mine), sum(1 for r in mine if r["code"] == 0),
            sum(1 for r in mine if r["code"] == 1), sum(1 for r in mine if r["code"] == 3),
            sum(1 for r in mine if r["code"] == 130), sum(1 for r in mine if r["broken"])))
    print()
    print("%-44s %8s" % ("pexilo runs", len(runs)))
    names = {"write": "write (verified)", "write-no-verify": "write --no-verify",
             "read": "read -o", "verify": "verify", "info": "info"}
    for kind in KINDS:
        mine = [r for r in runs if r["kind"] == kind]
        print("  %-42s %8s   (ok %d)" % (names[kind], len(mine),
                                        sum(1 for r in mine if r["code"] == 0)))
    print("  %-42s %8s" % ("with --retries 2", sum(1 for r in runs if r["retries"])))
    print("%-44s %8.1f" % ("runs per minute", len(runs) / minutes if minutes else 0))
    print("%-44s %8.1f" % ("longest run (s)", max((r["seconds"] for r in runs), default=0)))
    last = max(runs, key=lambda r: r["past_deadline"], default=None)
    print("%-44s %8.1f" % ("last board done past the deadline (s)", stats.overrun))
    if last is not None and last["past_deadline"] > 0:
        print("  latest: %s %s, ran %.1f s, settled %.1f s past (%.1f s planned)" % (
            last["board"], last["kind"], last["seconds"], last["past_deadline"],
            last["planned"]))
    print("%-44s %8s" % ("said the device may hold an incomplete program",
                         sum(1 for r in runs if r["incomplete"])))
    print("%-44s %8s" % ("failed read that left a file (its bytes ok)",
                         "%d (%d)" % (sum(1 for r in runs if r["failed_read_file"] is not None),
                                      sum(1 for r in runs if r["failed_read_file"]))))
    print("%-44s %8s" % ("runs under the device's chaos (not none)",
                         sum(1 for r in runs if r["chaos"])))
    if faults is not None:
        print()
        print("%-44s %8s" % ("loss changes (max %d%%, mean %.1f%%)" % (
            faults.loss_max, faults.loss_seconds / max(minutes * 60, 1)), faults.loss_changes))
        print("%-44s %8s" % ("cuts of a board's ports", sum(len(h) for h in
                                                          faults.history.values())))
        print("  %-42s %8s" % ("runs a cut fell in", sum(1 for r in runs if r["cut"])))
        print("  %-42s %8s" % ("timed into a write", sum(1 for r in runs if r["cut_timed"] ==
                                                         "write")))
        print("  %-42s %8s" % ("timed into a Read's reply", sum(1 for r in runs if r["cut_timed"]
                                                                == "reply")))
    print()
    once = [r for r in runs if r["signals"] == 1]
    twice = [r for r in runs if r["signals"] >= 2]
    print("%-44s %8s" % ("interrupted once (SIGINT)", len(once)))
    print("  %-42s %8s" % ("ended 130", sum(1 for r in once if r["code"] == 130)))
    print("  %-42s %8s" % ("write completed first", sum(1 for r in once if r["completed_first"])))
    print("  %-42s %8.2f" % ("longest from Ctrl+C to end (s)",
                             max((r["stop_s"] for r in once), default=0)))
    if faults is not None:
        stalled = [r for r in once if r["stalled"]]
        print("  %-42s %8s" % ("while the port was cut off", len(stalled)))
        print("    %-40s %8.2f" % ("longest from Ctrl+C to end (s)",
                                   max((r["stop_s"] for r in stalled), default=0)))
    print("%-44s %8s" % ("interrupted twice", len(twice)))
    print("  %-42s %8s" % ("ended 130", sum(1 for r in twice if r["code"] == 130)))
    print("  %-42s %8.2f" % ("longest from the second to end (s)",
                             max((r["stop_s"] for r in twice), default=0)))
    print()
    rules = {1: "write ok, device holds another program",
             2: "read ok, file not the device's program",
             3: "verify verdict false",
             4: "failed write left garbage unannounced",
             5: "bytes after the end / unannounced image",
             6: "exit code, JSON, hang, crash or interrupt"}
    print("%-44s %8s" % ("rule", "broken"))
    for rule in sorted(rules):
        print("  %d %-40s %8d" % (rule, rules[rule],
                                  sum(1 for r in runs if any(x == rule for x, _ in r["broken"]))))
    print("%-44s %8d" % ("false verdicts (runs breaking any rule)", len(broken)))
    ok = runs and not broken and not stats.problems
    if stats.problems:
        print()
        print("Problems:")
        for p in stats.problems[:40]:
            print("  " + p)
    print()
    print("soak (%s leg): %s" % (cfg.leg, "PASSED" if ok else "FAILED"))
    return bool(ok)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--leg", choices=LEGS, required=True)
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--ports", type=int, default=4)
    ap.add_argument("--seed", type=int, default=int(time.time()) % 100000)
    ap.add_argument("--percent", type=int, default=5)
    ap.add_argument("--command-timeout", type=int, default=60)
    ap.add_argument("--skip-unless-root", action="store_true")
    ap.add_argument("--verbose", action="store_true")
    cfg = ap.parse_args()
    cfg.stopping = threading.Event()

    namespace = None
    if cfg.leg == "network":
        why = network_unavailable()
        if why is None:
            try:
                namespace = Namespace()
            except (RuntimeError, OSError) as error:
                why = str(error)
        if why is not None:
            print("soak (network leg): SKIP: %s" % why, flush=True)
            return SKIP_EXIT if cfg.skip_unless_root and why == NOT_ROOT else 1
    elif not tool("ser2net"):
        print("soak (slow-line leg): ser2net is missing (scripts/install-deps.sh installs it)")
        return 1

    # A signal to the soak ends it early, whole: the runs in progress end, then everything the
    # soak made goes.
    def stop(signum, _frame):
        cfg.stopping.set()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    cfg.work = tempfile.mkdtemp(prefix="pexilo-soak-%s-" % cfg.leg)
    cfg.logs = os.path.join(cfg.work, "logs")
    os.makedirs(cfg.logs)
    cfg.deadline = time.monotonic() + cfg.minutes * 60
    print("soak (%s leg): %.1f min, %d boards, seeds %d.., chaos %d%% on half, work in %s" %
          (cfg.leg, cfg.minutes, cfg.ports, cfg.seed, cfg.percent, cfg.work), flush=True)
    stats = Stats()
    boards, server, faults = [], None, None
    started = time.monotonic()
    try:
        boards = make_boards(cfg)
        if namespace is not None:
            address, wrapper = namespace.address, namespace.wrapper()
            for b in boards:
                b.server_port = SERVER_PORT_BASE + b.index
        else:
            address, wrapper = "127.0.0.1", ()
            used = set()
            for b in boards:
                while b.server_port is None or b.server_port in used:
                    b.server_port = soak.free_loopback_port()
                used.add(b.server_port)
        for b in boards:
            b.name = "%s://%s:%d" % (b.scheme, address, b.server_port)
        server = Server(cfg.work, cfg.logs, boards, address, wrapper, kick=namespace is not None)
        if namespace is not None:
            faults = Faults(namespace, cfg.seed)
        files = make_files(cfg)
        threads = [threading.Thread(target=board_worker, args=(cfg, b, stats, files, faults))
                   for b in boards]
        for t in threads:
            t.start()
        while any(t.is_alive() for t in threads):
            for t in threads:
                t.join(timeout=0.5)
        stats.overrun = max(0.0, time.monotonic() - cfg.deadline)
    except (RuntimeError, OSError) as why:
        stats.problem("setting up: %s" % why)
    finally:
        if faults is not None:
            faults.close()
            for e in faults.errors[:5]:
                stats.problem("faults: " + e)
        if server is not None and server.stop() is None:
            stats.problem("ser2net ended by itself with %s; see %s" %
                          (server.proc.returncode, server.err))
        for b in boards:
            if b.sim.stop() not in (0, -signal.SIGTERM):
                stats.problem("%s: pexilo-sim ended with %s" % (b.label, b.sim.proc.returncode))
            report = soak.sanitizer_report(b.sim.err)
            if report:
                stats.problem("%s: pexilo-sim sanitizer report:\n%s" % (b.label, report[:2000]))
        if namespace is not None:
            namespace.close()
    minutes = (time.monotonic() - started) / 60
    if cfg.stopping.is_set():
        stats.problem("stopped early by a signal")
    ok = print_table(cfg, stats, boards, faults, minutes)
    if ok:
        shutil.rmtree(cfg.work, ignore_errors=True)
    else:
        print("soak: files kept in %s" % cfg.work)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
