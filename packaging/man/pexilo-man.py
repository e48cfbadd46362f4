#!/usr/bin/env python3
"""Writes pexilo's man page from the program's own help, so that the two never disagree.

Usage: pexilo-man.py PEXILO VERSION DATE SECTIONS OUT

Every command's 'pexilo COMMAND --help' becomes a subsection of COMMANDS; an option or a
paragraph that several commands share is shown once, in OPTIONS or in a section of its own, and
each command names the shared options it takes. Examples are laid out as examples. SECTIONS is
a roff file of the sections no help text holds (environment, files, JSON), placed before
SEE ALSO.
"""
import re
import subprocess
import sys

OPTION = re.compile(r"^  (-\S.*?)(?:\s{2,}(\S.*))?$")
CONTINUATION = re.compile(r"^ {5,}(\S.*)$")
HEADING = re.compile(r"^(\S.*):$")
USAGE_CONTINUATION = re.compile(r"^ {7}\S")
# The help's pointers to this page, as they read inside it.
SELF_REFERENCES = (("see man pexilo", "see JSON"),)


def run(pexilo, *args):
    text = subprocess.run([pexilo, *args], check=True, capture_output=True, text=True).stdout
    for said, meant in SELF_REFERENCES:
        text = text.replace(said, meant)
    return text


def escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    # A line may not begin with a control character.
    return "\\&" + text if text[:1] in (".", "'") else text


def option_label(name):
    """-p, --port PORT -> \\fB\\-p\\fR, \\fB\\-\\-port\\fR \\fIPORT\\fR"""
    parts = []
    for word in name.split(" "):
        comma = word.endswith(",")
        word = word.rstrip(",")
        font = "B" if word.startswith("-") else "I"
        parts.append(f"\\f{font}{escape(word)}\\fR" + ("," if comma else ""))
    return " ".join(parts)


def parse(text):
    """The help as items: usage, heading, option, example, paragraph."""
    items, paragraph, in_example = [], [], False

    def flush():
        if paragraph:
            items.append(("paragraph", " ".join(paragraph)))
            paragraph.clear()

    for line in text.splitlines():
        if not line.strip():
            flush()
            in_example = False
            continue
        if line.startswith("Usage: "):
            flush()
            items.append(("usage", line[len("Usage: "):]))
        elif items and items[-1][0] == "usage" and USAGE_CONTINUATION.match(line):
            # A synopsis too long for one line goes on under the command's name: one synopsis.
            items[-1] = ("usage", items[-1][1] + " " + line.strip())
        elif in_example:
            items.append(("example", line[2:] if line.startswith("  ") else line))
        elif (match := OPTION.match(line)) and not paragraph:
            items.append(("option", match.group(1).strip(), match.group(2) or ""))
        elif (match := CONTINUATION.match(line)) and items and items[-1][0] == "option":
            kind, name, description = items[-1]
            items[-1] = (kind, name, (description + " " + match.group(1)).strip())
        elif (match := HEADING.match(line)) and not paragraph:
            items.append(("heading", match.group(1)))
            in_example = match.group(1) in ("Example", "Examples")
        elif line.startswith("  ") and not paragraph:
            items.append(("listing", line[2:]))
        else:
            if OPTION.match(line):
                flush()
                match = OPTION.match(line)
                items.append(("option", match.group(1).strip(), match.group(2) or ""))
                continue
            paragraph.append(line.strip())
    flush()
    return items


def commands(top_help):
    """The command names, from the Commands: block of the top-level help."""
    names, inside = [], False
    for line in top_help.splitlines():
        if line == "Commands:":
            inside = True
        elif inside and not line.strip():
            break
        elif inside:
            names.append(line.split()[0])
    return names


def render_items(items, shared_options, shared_paragraphs, out):
    pending_heading = None
    example = []

    def end_example():
        if example:
            out.append(".PP\n.RS 4\n.EX")
            out.extend(escape(line) for line in example)
            out.append(".EE\n.RE")
            example.clear()

    for item in items:
        kind = item[0]
        if kind not in ("example", "listing"):
            end_example()
        if kind == "usage":
            out.append(f".PP\n.B {escape(item[1])}")
        elif kind == "heading":
            pending_heading = item[1]
            if pending_heading in ("Example", "Examples"):
                out.append(f".PP\n{pending_heading}:")
                pending_heading = None
        elif kind == "paragraph":
            if item[1] in shared_paragraphs:
                continue
            out.append(f".PP\n{escape(item[1])}")
        elif kind == "option":
            if (item[1], item[2]) in shared_options:
                continue
            if pending_heading:
                out.append(f".PP\n{escape(pending_heading)}:")
                pending_heading = None
            out.append(f".TP\n{option_label(item[1])}\n{escape(item[2])}")
        elif kind in ("example", "listing"):
            example.append(item[1])
    end_example()


def main(pexilo, version, date, sections_file, out_file):
    top = run(pexilo, "--help")
    names = commands(top)
    helps = {name: parse(run(pexilo, name, "--help")) for name in names}

    # Options and paragraphs that two or more commands share, in their first order.
    option_users, paragraph_users, headings = {}, {}, {}
    for name, items in helps.items():
        heading = None
        for item in items:
            if item[0] == "heading":
                heading = item[1]
            elif item[0] == "paragraph":
                heading = None
            if item[0] == "option":
                option_users.setdefault((item[1], item[2]), []).append(name)
                headings.setdefault((item[1], item[2]), heading)
            elif item[0] == "paragraph":
                paragraph_users.setdefault(item[1], []).append(name)
    shared_options = [key for key, users in option_users.items() if len(users) > 1]
    shared_paragraphs = [text for text, users in paragraph_users.items() if len(users) > 1]

    top_items = parse(top)
    summary = [item[1] for item in top_items if item[0] == "paragraph"]
    out = [
        f'.TH PEXILO 1 "{date}" "pexilo {version}" "User Commands"',
        ".SH NAME",
        "pexilo \\- program Pexilo devices over a serial line",
        ".SH SYNOPSIS",
        ".B pexilo",
        ".I COMMAND",
        "[\\fIOPTIONS\\fR]",
        ".SH DESCRIPTION",
        escape(summary[0]) if summary else "",
        ".PP",
        "Commands:",
    ]
    for line in top.splitlines():
        if line.startswith("  ") and line.split()[0] in names:
            # name [synopsis]  [synopsis]  summary, the columns two spaces or more apart
            columns = re.split(r"\s{2,}", line.strip())
            name = columns[0].split()[0]
            synopsis = " ".join([columns[0][len(name):].strip(), *columns[1:-1]]).strip()
            out.append(f".TP\n\\fB{escape(name)}\\fR {escape(synopsis)}\n{escape(columns[-1])}")
    for text in summary[1:]:
        if text.startswith("Exit codes:") or text in shared_paragraphs:
            continue
        out.append(f".PP\n{escape(text)}")

    out.append(".SH COMMANDS")
    for name, items in helps.items():
        out.append(f".SS {escape(name)}")
        render_items(items, set(shared_options), set(shared_paragraphs), out)
        taken = [key[0].split(",")[0].split(" ")[0] for key in shared_options
                 if name in option_users[key]]
        if taken:
            out.append(".PP\nAlso takes " + ", ".join(f"\\fB{escape(o)}\\fR" for o in taken) +
                       " (see OPTIONS).")

    out.append(".SH OPTIONS")
    last_heading = None
    for key in shared_options:
        heading = headings[key] or "Other options"
        if heading != last_heading:
            out.append(f".PP\n{escape(heading)}:")
            last_heading = heading
        users = option_users[key]
        separator = "\\fR, \\fB"
        where = "" if len(users) == len(names) else f" (\\fB{separator.join(users)}\\fR)"
        out.append(f".TP\n{option_label(key[0])}{where}\n{escape(key[1])}")
    out.append(".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nthe help, of pexilo or of the command "
               "it follows (also \\fBpexilo help\\fR [\\fICOMMAND\\fR])")
    out.append(".TP\n\\fB\\-V\\fR, \\fB\\-\\-version\\fR\nthe program's version")
    for text in shared_paragraphs:
        if not text.startswith("Exit codes:"):
            out.append(f".PP\n{escape(text)}")

    exit_codes = [t for t in summary if t.startswith("Exit codes:")]
    if exit_codes:
        out.append(".SH EXIT STATUS")
        out.append(escape(exit_codes[0][len("Exit codes:"):].strip()))

    with open(sections_file, encoding="utf-8") as f:
        out.append(f.read().rstrip("\n"))

    examples = [item[1] for item in top_items if item[0] == "example"]
    if examples:
        out.append(".SH EXAMPLES\n.EX")
        out.extend(escape(line) for line in examples)
        out.append(".EE")
    out.append(".SH SEE ALSO\n\\fBpexilo-sim\\fR(1), \\fBTessivo\\fR(1)")
    with open(out_file, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
