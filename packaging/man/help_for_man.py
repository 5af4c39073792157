#!/usr/bin/env python3
"""Runs one of the programs for help2man and passes on what it prints, with
its usage block in the form help2man makes a SYNOPSIS of.

Our programs begin their --help with "usage: NAME ...", each further form on
a line of its own that starts with NAME again, and a long form broken over
lines indented under it. help2man knows only "Usage: NAME ..." with "or:
NAME ..." for the further forms, each on one line: anything else it leaves
in the DESCRIPTION, where its indented lines come out as a list. Qt's parser
prints "Usage: PATH [options]" with the path the program was run by.

    help_for_man.py PROGRAM ARGUMENTS...

Everything after the usage block, standard error and the exit status are
the program's own.
"""
import os
import re
import subprocess
import sys


def synopsis_forms(lines, name):
    """The forms of a usage block (its first line is "usage: ..."), each
    joined onto one line, and the number of lines the block took."""
    forms = [lines[0].split(":", 1)[1].strip()]
    taken = 1
    for line in lines[1:]:
        text = line.strip()
        # The block is its first line and the indented ones under it.
        if not text or not line[0].isspace():
            break
        if text == name or text.startswith(name + " "):
            forms.append(text)
        else:
            forms[-1] += " " + text
        taken += 1
    # The program's name, not the path it was run by.
    forms = [re.sub(r"^\S*/" + re.escape(name) + r"(?=\s|$)", name, f) for f in forms]
    return forms, taken


def main():
    program = sys.argv[1]
    name = os.path.basename(program)
    run = subprocess.run([program] + sys.argv[2:], stdout=subprocess.PIPE, check=False)
    text = run.stdout.decode("utf-8", errors="surrogateescape")
    lines = text.split("\n")
    if lines and re.match(r"usage:\s", lines[0], re.IGNORECASE):
        forms, taken = synopsis_forms(lines, name)
        head = ["Usage: " + forms[0]] + ["  or:  " + f for f in forms[1:]]
        text = "\n".join(head + lines[taken:])
    sys.stdout.buffer.write(text.encode("utf-8", errors="surrogateescape"))
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
