#!/usr/bin/env python3
"""pexilo.exe and the installed window under Wine, against the simulator.

Run by scripts/windows/test.sh, which has made the Wine prefix (WINEPREFIX) and started its
server. The simulator runs natively on a pseudo-terminal that Wine maps as COM7. Every command
is run twice, by pexilo.exe under Wine and by the native pexilo, each against a simulator of its
own: what reached each device (the simulator's transcript) and what each wrote must be the same.
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

SIM_PORT = "COM7"
ABSENT_PORT = "COM250"
failures = []


def check(condition, what):
    print(("ok      " if condition else "FAILED  ") + what, flush=True)
    if not condition:
        failures.append(what)


def wine_dll_path():
    """Qt's DLLs and MinGW's runtime, as Wine's search path."""
    dirs = [os.path.join(os.environ["PEXILO_QT_WINDOWS"], "bin")]
    for dll in ("libstdc++-6.dll", "libwinpthread-1.dll"):
        path = subprocess.run(["x86_64-w64-mingw32-g++-posix", f"-print-file-name={dll}"],
                              check=True, capture_output=True, text=True).stdout.strip()
        dirs.append(os.path.dirname(path))
    return ";".join("Z:" + d for d in dirs)


class Simulator:
    """pexilo-sim on a pseudo-terminal linked at link, its transcript in log."""

    def __init__(self, sim, link, log, program=None):
        self.link, self.log = link, log
        args = [sim, "--link", str(link), "--log", str(log)]
        if program:
            args += ["--program", str(program)]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.process.stdout.readline()  # the port's path: the link is in place

    def received(self):
        """Every byte the device received, in order."""
        data = []
        for line in pathlib.Path(self.log).read_text().splitlines():
            fields = line.split()
            if len(fields) > 2 and fields[1] == "RX":
                data += fields[2:]
        return data

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def map_port(name, target):
    dosdevices = pathlib.Path(os.environ["WINEPREFIX"]) / "dosdevices"
    link = dosdevices / name.lower()
    if link.is_symlink():
        link.unlink()
    link.symlink_to(target)
    subprocess.run(["wine", "reg", "add", r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM", "/v",
                    rf"\Device\Pexilo{name}", "/t", "REG_SZ", "/d", name, "/f"],
                   check=True, capture_output=True)


def run(args, cwd, env=None):
    result = subprocess.run(args, cwd=cwd, env=env, capture_output=True, timeout=120)
    return result.returncode, result.stdout.decode("utf-8", "replace"), \
        result.stderr.decode("utf-8", "replace")


def test_command_line(build, host_build, scratch):
    sim = str(host_build / "tools" / "pexilo-sim")
    env = dict(os.environ, WINEPATH=wine_dll_path())
    win_dir, linux_dir = scratch / "win", scratch / "linux"
    win_dir.mkdir()
    linux_dir.mkdir()
    win_sim = Simulator(sim, scratch / "sim-win", scratch / "sim-win.log")
    linux_sim = Simulator(sim, scratch / "sim-linux", scratch / "sim-linux.log")
    map_port(SIM_PORT, scratch / "sim-win")
    pexilo_exe = str(build / "cli" / "pexilo.exe")
    pexilo = str(host_build / "cli" / "pexilo")
    try:
        code, out, err = run(["wine", pexilo_exe, "ports"], win_dir, env)
        check(code == 0 and re.search(rf"^{SIM_PORT}\b", out, re.M) is not None,
              f"pexilo.exe ports lists {SIM_PORT} from the registry (exit {code}): {out!r} {err!r}")

        steps = [
            ["info"],
            ["read", "-o", "device.pxo"],
            ["read", "-o", "device.pxt"],
            ["read", "-o", "device.hex"],
        ]
        for step in steps:
            wcode, wout, werr = run(["wine", pexilo_exe, *step, "-p", SIM_PORT], win_dir, env)
            lcode, lout, _ = run([pexilo, *step, "-p", str(scratch / "sim-linux")], linux_dir)
            check(wcode == 0 and wcode == lcode and wout == lout,
                  f"pexilo.exe {' '.join(step)}: exit {wcode}, output as on Linux "
                  f"({wout!r} / {lout!r}; {werr!r})")
        for name in ("device.pxo", "device.pxt", "device.hex"):
            check((win_dir / name).read_bytes() == (linux_dir / name).read_bytes(),
                  f"{name} written by pexilo.exe is the Linux file, byte for byte")

        # A program of the simulator's own steps, changed: written and read back.
        program = bytearray((win_dir / "device.pxo").read_bytes())
        program[0] ^= 0x5A
        for folder in (win_dir, linux_dir):
            (folder / "new.pxo").write_bytes(program)
        wcode, wout, werr = run(["wine", pexilo_exe, "write", "new.pxo", "--verify", "-p", SIM_PORT],
                                win_dir, env)
        lcode, _, _ = run([pexilo, "write", "new.pxo", "--verify", "-p", str(scratch / "sim-linux")],
                          linux_dir)
        check(wcode == 0 and lcode == 0, f"pexilo.exe write --verify: exit {wcode} ({werr!r})")
        check(win_sim.received() == linux_sim.received() and len(win_sim.received()) > 0,
              "the device received the same bytes from pexilo.exe as from pexilo "
              f"({len(win_sim.received())} bytes)")

        code, out, err = run(["wine", pexilo_exe, "info", "-p", ABSENT_PORT], win_dir, env)
        check(code == 3 and "Unable to open com port (Error: 2)" in err,
              f"an absent port: exit {code}, {err.strip()!r}")
    finally:
        win_sim.stop()
        linux_sim.stop()


# Centres of the window's buttons in its client area, from its designed layout (96 dpi).
BUTTONS = {"Open": (83, 100), "Connect": (83, 204), "Read": (83, 244), "Save": (227, 60)}
DESIGNED_CLIENT = (412, 428)


def wait_for(condition, what, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    check(False, f"in time: {what}")
    return False


def xdotool(*args, env):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                          timeout=60).stdout.strip()


def test_window(build, host_build, scratch, screenshot):
    """Installs silently, then Open, Connect, Read and Save in the window; the close writes
    terminal.ini beside the program, whose folder Wine lets everyone write."""
    package_dir = scratch / "package"
    subprocess.run(["cpack", "--config", str(build / "CPackConfig.cmake"), "-B", str(package_dir)],
                   check=True, capture_output=True)
    installers = list(package_dir.glob("pexilo-commander-*-win64.exe"))
    check(len(installers) == 1, f"the installer was made: {installers}")
    code, _, err = run(["wine", str(installers[0]), "/S"], scratch)
    folder = pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / "Program Files" / "Pexilo Commander"
    for name in ("Tessivo.exe", "pexilo.exe", "Qt6Widgets.dll", "platforms/qwindows.dll",
                 "libstdc++-6.dll", "Uninstall.exe"):
        check((folder / name).exists(), f"the silent install (exit {code}) put {name} in place")
    menu = list((pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c").glob(
        "ProgramData/Microsoft/Windows/Start Menu/Programs/**/Pexilo Commander.lnk"))
    check(len(menu) == 1, f"a Start-menu entry: {menu}")

    ini = folder / "terminal.ini"
    ini.write_bytes(b"[ComPort]\r\nComPort=" + SIM_PORT.encode() + b"\r\n")
    sim = Simulator(str(host_build / "tools" / "pexilo-sim"), scratch / "sim-window",
                    scratch / "sim-window.log")
    map_port(SIM_PORT, scratch / "sim-window")
    display = ":57"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "800x600x24", "-nolisten", "tcp"])
    env = dict(os.environ, DISPLAY=display)
    window = None
    try:
        time.sleep(1)
        tessivo = subprocess.Popen(["wine", str(folder / "Tessivo.exe")], env=env,
                                   cwd=str(scratch))
        wait_for(lambda: xdotool("search", "--onlyvisible", "--name", "^Pexilo Commander",
                                 env=env), "the window appears")
        window = xdotool("search", "--onlyvisible", "--name", "^Pexilo Commander", env=env)
        window = window.split()[0]
        shape = dict(re.findall(r"(\w+)=(\d+)", xdotool("getwindowgeometry", "--shell", window,
                                                            env=env)))
        x, y, width, height = (int(shape[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        # Wine may draw its own frame inside the X window when no window manager runs.
        border = max(0, (width - DESIGNED_CLIENT[0]) // 2)
        caption = max(0, height - DESIGNED_CLIENT[1] - border)

        def click(button):
            bx, by = BUTTONS[button]
            xdotool("mousemove", str(x + border + bx), str(y + caption + by), "click", "1",
                    env=env)

        def sent(count):
            return lambda: sum(1 for line in pathlib.Path(sim.log).read_text().splitlines()
                               if " TX " in line) >= count

        click("Open")
        time.sleep(1)
        click("Connect")
        wait_for(sent(1), "the device answered Connect")
        time.sleep(0.5)
        click("Read")
        wait_for(sent(2), "the device answered Read")
        time.sleep(1.5)
        subprocess.run(["import", "-display", display, "-window", "root", str(screenshot)],
                       check=False, timeout=60)
        check(screenshot.exists(), f"a screenshot of the window: {screenshot}")
        check(sim.received()[:2] == ["AA", "52"], f"the window sent Connect, then Read: "
              f"{sim.received()}")

        click("Save")
        time.sleep(3)
        saved = scratch / "saved.pxo"
        xdotool("type", "--delay", "20", "Z:" + str(saved).replace("/", "\\"), env=env)
        xdotool("key", "Return", env=env)
        wait_for(saved.exists, "the window saved the table")
        if saved.exists():
            check(saved.read_bytes() == (scratch / "win" / "device.pxo").read_bytes(),
                  "the saved table is the device's program")

        before = ini.read_bytes()
        click("Open")
        time.sleep(0.5)
        xdotool("key", "alt+F4", env=env)
        tessivo.wait(timeout=30)
        text = ini.read_text()
        check(ini.read_bytes() != before and f"ComPort={SIM_PORT}" in text and "BaudRate=9600" in text,
              f"closing the window wrote terminal.ini beside it: {text!r}")
    finally:
        xvfb.terminate()
        sim.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--host-build", type=pathlib.Path, required=True)
    parser.add_argument("--scratch", type=pathlib.Path, required=True)
    args = parser.parse_args()
    test_command_line(args.build, args.host_build, args.scratch)
    test_window(args.build, args.host_build, args.scratch, args.build / "window-under-wine.png")
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
