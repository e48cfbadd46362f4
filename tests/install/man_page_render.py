#!/usr/bin/env python3
"""Formats man pages as man does on a terminal and fails on any warning of groff's, and on any
line wider than 80 columns (counted in characters) once formatted.

Usage: man_page_render.py PAGE...   (a PAGE may be gzipped)
"""
import gzip
import os
import subprocess
import sys

WIDTH = 80


def source_of(page):
    opener = gzip.open if page.endswith(".gz") else open
    with opener(page, "rb") as f:
        return f.read()


def main(pages):
    problems = []
    for page in pages:
        name = os.path.basename(page)
        # -ww: every warning; -t: tables, as man runs tbl where a page has them; -P-cbou: plain
        # characters, without bold or underline.
        done = subprocess.run(["groff", "-ww", "-t", "-man", "-Tutf8", "-P-cbou"],
                              input=source_of(page), capture_output=True,
                              env={**os.environ, "LC_ALL": "C.UTF-8"})
        if done.returncode != 0:
            problems.append(f"{name}: groff ended with {done.returncode}")
        for warning in done.stderr.decode("utf-8", "replace").splitlines():
            problems.append(f"{name}: {warning}")
        plain = done.stdout.decode("utf-8", "replace").splitlines()
        if not any(line.strip() for line in plain):
            problems.append(f"{name}: formats as nothing")
        for line in plain:
            if len(line) > WIDTH:
                problems.append(f"{name}: {len(line)} columns: {line.strip()}")
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
