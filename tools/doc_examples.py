#!/usr/bin/env python3
"""Runs the examples of the README and docs/ and compares their output with the page.

    tools/doc_examples.py [--update] BUILD_DIR WORK_DIR PAGE.md...

An example is a ```console block: each line starting with "$ " is a command,
the lines under it up to the next command are what it prints (standard output
and error together, as a terminal shows them). The programs are those of BUILD_DIR, installed into
WORK_DIR/prefix, whose bin/ comes first on PATH; each page runs in a folder
of its own, WORK_DIR/NAME, one command after the other, so a page reads as
one session. A command that prints "Ctrl-C stops the server." is stopped
with SIGINT once it has. The page's text and the output are compared after
masking what changes from run to run: times, rates and memory (a number
before s, ms, msec(s), sec, MB/s, M triangles/s, MiB ... becomes #), runs of
spaces, and the page's folder, which the text writes as /home/me/work. A
line "..." in the text stands for any lines. Statuses are not compared.

Where user namespaces are allowed the commands run in a network namespace of
their own, so that a viewer's port 8000 is free whatever else runs.

--update writes each command's real output into the page, except where the
text elides lines with "..." (those are only compared). Exit status: 0 when
every example matches, 1 when one does not (a diff is printed), 2 usage.
"""
import os
import re
import shutil
import signal
import subprocess
import sys

PAGE_FOLDER = "/home/me/work"
UNITS = r"(?:s|ms|msecs?|sec|MB/s|GB/s|M (?:input )?triangles/s|tri/sec|MiB|k face per sec|nodes/s)"
NUMBER_WITH_UNIT = re.compile(r"\d[\d,]*(?:\.\d+)?(?=k? ?" + UNITS + r"\b)")
SERVER_READY = "Ctrl-C stops the server."
COMMAND_TIMEOUT = 900


def mask(line, folder):
    line = line.replace(folder, PAGE_FOLDER)
    line = NUMBER_WITH_UNIT.sub("#", line)
    return re.sub(r"\s+", " ", line).strip()


def as_shown(line):
    """The line as a terminal leaves it: a carriage return writes over what it follows."""
    shown = ""
    for piece in line.split("\r"):
        shown = piece + shown[len(piece):]
    return shown.rstrip()


def parse(text):
    """The page's lines, and for each console block its commands: (line index, command, output lines)."""
    lines = text.split("\n")
    blocks, i = [], 0
    while i < len(lines):
        if lines[i].strip() == "```console":
            start = i + 1
            end = start
            while end < len(lines) and lines[end].strip() != "```":
                end += 1
            commands = []
            for j in range(start, end):
                if lines[j].startswith("$ "):
                    commands.append([j, lines[j][2:], []])
                elif commands:
                    commands[-1][2].append(lines[j])
                else:
                    raise SystemExit(f"line {j + 1}: a console block must begin with a command")
            blocks.append(commands)
            i = end
        i += 1
    return lines, [c for b in blocks for c in b]


def matches(expected, actual, folder):
    pattern = []
    for line in expected:
        if line.strip() == "...":
            pattern.append(r"(?:[^\n]*\n)*?")
        else:
            pattern.append(re.escape(mask(line, folder)) + r"\n")
    text = "".join(mask(line, folder) + "\n" for line in actual)
    return re.fullmatch("".join(pattern), text) is not None


def run(command, cwd, env, netns):
    argv = ["bash", "-c", command]
    if netns:
        argv = ["unshare", "-rn"] + argv
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    out = []
    try:
        for raw in proc.stdout:
            line = as_shown(raw.decode(errors="replace").rstrip("\n"))
            out.append(line)
            if line.strip() == SERVER_READY:
                os.killpg(proc.pid, signal.SIGINT)
        proc.wait(timeout=COMMAND_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out.append(f"(stopped after {COMMAND_TIMEOUT} s)")
    return out


def main(argv):
    update = "--update" in argv
    argv = [a for a in argv if a != "--update"]
    if len(argv) < 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    build, work, pages = os.path.abspath(argv[0]), os.path.abspath(argv[1]), argv[2:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    prefix = os.path.join(work, "prefix")
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"], LC_ALL="C")
    netns = subprocess.run(["unshare", "-rn", "true"], stderr=subprocess.DEVNULL).returncode == 0
    if not netns:
        print("note: no network namespace here; the viewer's examples need port 8000 free")
    failed = 0
    for page in pages:
        lines, commands = parse(open(page).read())
        if not commands:
            continue
        folder = os.path.join(work, os.path.splitext(os.path.basename(page))[0])
        os.makedirs(folder)
        changed = False
        outputs = [run(command, folder, env, netns) for _, command, _ in commands]
        for (index, command, expected), actual in reversed(list(zip(commands, outputs))):
            if matches(expected, actual, folder):
                continue
            if update and not any(line.strip() == "..." for line in expected):
                shown = [line.replace(folder, PAGE_FOLDER) for line in actual]
                lines[index + 1:index + 1 + len(expected)] = shown
                changed = True
                print(f"{page}:{index + 1}: updated `{command}`")
                continue
            failed += 1
            print(f"{page}:{index + 1}: `{command}` printed what the page does not say")
            print("  the page (masked):")
            for line in expected:
                print("    " + mask(line, folder))
            print("  the run (masked):")
            for line in actual:
                print("    " + mask(line, folder))
        if changed:
            open(page, "w").write("\n".join(lines))
        print(f"{page}: {len(commands)} commands run in {folder}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
