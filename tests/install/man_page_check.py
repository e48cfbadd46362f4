#!/usr/bin/env python3
"""Checks pexilo's man page against the program's help: every command has its subsection,
every option of every command is described, and every example stands in an example block; and
against the README: every error code of our own that it documents is explained.

Usage: man_page_check.py PEXILO PAGE README
"""
import re
import subprocess
import sys


def help_of(pexilo, *args):
    return subprocess.run([pexilo, *args], check=True, capture_output=True, text=True).stdout


def roff(text):
    return text.replace("\\", "\\e").replace("-", "\\-")


def main(pexilo, page, readme):
    source = open(page, encoding="utf-8").read()
    examples = "\n".join(re.findall(r"^\.EX\n(.*?)^\.EE", source, re.M | re.S))
    commands = re.findall(r"^  (\w+)\s", help_of(pexilo, "--help").split("Commands:")[1]
                          .split("\n\n")[0], re.M)
    problems = []
    if len(commands) < 8:
        problems.append(f"only {commands} found in pexilo --help")
    for command in commands:
        if f".SS {command}\n" not in source:
            problems.append(f"no subsection for {command}")
        text = help_of(pexilo, command, "--help")
        # A synopsis wrapped in the help goes on under the command's name; the page keeps it one.
        usage = re.search(r"^Usage: (.*(?:\n {7}\S.*)*)", text, re.M)
        if not usage or f".B {roff(' '.join(usage.group(1).split()))}\n" not in source:
            problems.append(f"{command}: its synopsis is not one paragraph")
        for option in re.findall(r"^  (-[\w-]+(?:, --[\w-]+)?)", text, re.M):
            for name in option.split(", "):
                if f"\\fB{roff(name)}\\fR" not in source:
                    problems.append(f"{command}: {name} is not described")
        for block in re.findall(r"^Examples?:\n((?:  .*\n?)+)", text, re.M):
            for line in block.splitlines():
                if roff(line[2:]) not in examples:
                    problems.append(f"{command}: the example {line.strip()!r} is no example block")
    for section in ("EXIT STATUS", "ENVIRONMENT", "FILES", "JSON"):
        if f".SH {section}\n" not in source:
            problems.append(f"no {section} section")
    for name in ("PEXILO_PORT", "terminal.ini"):
        if name not in source:
            problems.append(f"{name} is not mentioned")
    # The codes of our own are 22171 and up; the system's are explained by the system.
    codes = sorted(set(re.findall(r"\b(22[0-9]{3})\b", open(readme, encoding="utf-8").read())))
    if len(codes) < 7:
        problems.append(f"only {codes} found in the README")
    for code in codes:
        if f".B {code}\n" not in source:
            problems.append(f"error code {code} is not explained")
    if "man pexilo" in source:
        problems.append("the page points to itself (man pexilo)")
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
