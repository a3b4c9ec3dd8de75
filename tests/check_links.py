"""Checks that the relative links of markdown files resolve inside a folder.

    check_links.py FOLDER [FILE ...]

Every link [text](target) or reference [label]: target of each FILE (by
default, every .md file under FOLDER but build trees and node_modules)
that is not a web address or an anchor of its own page must name a file
or folder that exists and lies inside FOLDER. A release package's readme
and documents are checked so, as well as the source tree's.
"""
import os
import re
import sys

INLINE = re.compile(r"\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s*\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+\"[^\"]*\")?\s*$", re.M)
CODE = re.compile(r"```.*?```|`[^`\n]*`", re.S)


def markdown_files(folder):
    for here, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if d not in ("node_modules", ".git")
                   and not d.startswith("build")]
        for name in files:
            if name.endswith(".md"):
                yield os.path.join(here, name)


def broken_links(path, folder):
    with open(path, encoding="utf-8") as f:
        text = CODE.sub("", f.read())  # links inside code are not links
    root = os.path.realpath(folder)
    for target in INLINE.findall(text) + REFERENCE.findall(text):
        if re.match(r"[a-z][a-z0-9+.-]*:", target) or target.startswith("#"):
            continue  # a web address, or an anchor on this page
        place = os.path.realpath(os.path.join(os.path.dirname(path), target.split("#")[0]))
        if not os.path.exists(place) or os.path.commonpath([root, place]) != root:
            yield target


def main():
    folder, *files = sys.argv[1:]
    files = [os.path.join(folder, f) for f in files] or list(markdown_files(folder))
    broken = 0
    for path in files:
        for target in broken_links(path, folder):
            print(f"{os.path.relpath(path, folder)}: {target} does not resolve inside {folder}")
            broken += 1
    print(f"{len(files)} files checked, {broken} broken links")
    return 1 if broken or not files else 0


if __name__ == "__main__":
    sys.exit(main())
