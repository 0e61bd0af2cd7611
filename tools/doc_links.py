#!/usr/bin/env python3
"""Checks that every relative link of the given Markdown pages resolves.

    tools/doc_links.py PAGE.md...

A link [text](path) or ![alt](path) that is not a URL must name a file or
folder that exists, relative to the page; a #fragment on a Markdown page
must be one of its headings, made into an anchor as GitHub makes them
(lower case, punctuation but - and _ dropped, spaces as -). Code blocks are
left out. Prints each broken link as PAGE:LINE: and exits
with 1 when there is one, 0 when all resolve.
"""
import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]`]|`[^`]*`)*\]\(([^)\s]+)\)")


def anchor(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def prose_lines(path):
    """(number, text) of the lines outside code blocks."""
    inside = False
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        if line.lstrip().startswith("```"):
            inside = not inside
            continue
        if not inside:
            yield number, line


def anchors(path):
    return {anchor(text[text.index(" "):]) for _, text in prose_lines(path) if re.match(r"#+ ", text)}


def broken(page):
    base = os.path.dirname(page)
    for number, text in prose_lines(page):
        for target in LINK.findall(text):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue
            path, _, fragment = target.partition("#")
            resolved = os.path.normpath(os.path.join(base, path)) if path else page
            if not os.path.exists(resolved):
                yield number, f"{target}: no {resolved}"
            elif fragment and resolved.endswith(".md") and fragment not in anchors(resolved):
                yield number, f"{target}: no heading #{fragment} in {resolved}"


def main(pages):
    if not pages:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    bad = 0
    for page in pages:
        for number, why in broken(page):
            print(f"{page}:{number}: {why}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
