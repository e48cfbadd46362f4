#!/usr/bin/env python3
"""The English messages (settings/translations/pexilo_en.ts) against the sources.

  scripts/translations.py update   takes new messages from the sources into the file, for
                                   their English to be written in it
  scripts/translations.py check    fails when a message of the sources has no English
                                   translation in the file (run by the test suite)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TS = os.path.join(ROOT, "settings", "translations", "pexilo_en.ts")
FOLDERS = ["app", "ui", "device", "program", "cli", "settings", "serial", "fileio"]


def lupdate():
    for candidate in (os.environ.get("LUPDATE"), "/usr/lib/qt6/bin/lupdate", shutil.which("lupdate")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    sys.exit("lupdate not found (Debian: qt6-l10n-tools)")


def run_lupdate(ts):
    subprocess.run([lupdate(), "-silent", "-locations", "none", "-no-obsolete", "-source-language",
                    "de", "-target-language", "en", *FOLDERS, "-ts", ts],
                   cwd=ROOT, check=True, stderr=subprocess.DEVNULL)


def untranslated(ts):
    missing = []
    for message in ET.parse(ts).getroot().iter("message"):
        source = message.findtext("source")
        translation = message.find("translation")
        if translation is None or translation.get("type") in ("unfinished", "vanished", "obsolete") \
                or not (translation.text or "").strip():
            missing.append(source)
    return missing


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("update", "check"):
        sys.exit(__doc__)
    if sys.argv[1] == "update":
        run_lupdate(TS)
        for source in untranslated(TS):
            print("needs English:", source)
        return 0
    with tempfile.TemporaryDirectory() as folder:
        copy = os.path.join(folder, "pexilo_en.ts")
        shutil.copy(TS, copy)
        run_lupdate(copy)
        missing = untranslated(copy)
    for source in missing:
        print("no English translation:", repr(source))
    if missing:
        print("Write them in settings/translations/pexilo_en.ts (scripts/translations.py update "
              "takes them in).")
        return 1
    print("Every message has its English translation.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
