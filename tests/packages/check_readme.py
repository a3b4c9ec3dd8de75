"""Runs the readme's shell blocks as a user would paste them.

    check_readme.py README.md --release DIR --source DIR --work DIR

Every ```sh block of the readme starts with a comment that says where it
runs, one of:

    # in the folder holding the release files
    # in the source tree
    # as root, on Debian 12

and each is run there, in a shell of its own (bash, -e -o pipefail), from
a scratch folder made for the test: a copy of the release files (the
archives, wheels and packages of DIR, as a user downloads them), or a copy
of the source tree's files. Blocks run in the readme's order and share
their folder, so a block may use what an earlier one unpacked or built.

`apt-get install` lines are run with --simulate, which resolves the
packages and their conflicts without installing anything or needing root.
`pip`, `python3`, `npm` and `gem` are the test's own: a fresh virtual
environment first on PATH, and an empty GEM_HOME and npm cache, so nothing
outside the scratch folder is touched.

Blocks in other languages (c, python, cmake, powershell, ...) are not run
here; the example programs they show are tested on their own.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import venv

PLACES = {
    "# in the folder holding the release files": "release",
    "# in the source tree": "source",
    "# as root, on Debian 12": "root",
}
RELEASE_FILES = re.compile(r"\.(tar\.gz|zip|whl|tgz|gem)$|^SHA256SUMS$")


def shell_blocks(readme):
    """The readme's ```sh blocks, as (first line number, text)."""
    blocks, inside = [], None  # inside a fence: (is it sh, first line, lines)
    with open(readme, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fence = line.strip()
            if inside is None:
                if fence.startswith("```"):
                    inside = (fence[3:].strip() == "sh", number + 1, [])
            elif fence == "```":
                if inside[0]:
                    blocks.append((inside[1], "".join(inside[2])))
                inside = None
            else:
                inside[2].append(line)
    return blocks


def simulated(text):
    """The block with every apt-get install simulated."""
    return re.sub(r"\bapt-get install\b", "apt-get install --simulate", text)


def copy_source(source, into):
    """The files git tracks in the source tree, as a fresh clone holds them."""
    files = subprocess.run(["git", "-C", source, "ls-files", "-z"], check=True,
                           capture_output=True).stdout.decode().split("\0")
    for name in filter(None, files):
        target = os.path.join(into, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(source, name), target, follow_symlinks=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("readme")
    parser.add_argument("--release", required=True, help="folder of the release files")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--work", required=True, help="scratch folder, made anew")
    parser.add_argument("--python", default=sys.executable,
                        help="the Python whose venv provides pip and python3")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    folders = {name: os.path.join(work, name) for name in ("release", "source", "root", "home")}
    for folder in folders.values():
        os.makedirs(folder)
    for name in os.listdir(args.release):
        if RELEASE_FILES.search(name):
            shutil.copy2(os.path.join(args.release, name), folders["release"])
    copy_source(os.path.abspath(args.source), folders["source"])

    # The user's own tools, kept inside the scratch folder.
    env_dir = os.path.join(work, "venv")
    subprocess.run([args.python, "-m", "venv", "--system-site-packages", env_dir], check=True)
    env = dict(os.environ)
    env["PATH"] = os.path.join(env_dir, "bin") + os.pathsep + env["PATH"]
    env["VIRTUAL_ENV"] = env_dir
    env["HOME"] = folders["home"]
    env["GEM_HOME"] = os.path.join(work, "gems")
    env["npm_config_cache"] = os.path.join(work, "npm-cache")
    env["PIP_NO_INDEX"] = "1"
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    for name in ("LD_LIBRARY_PATH", "PYTHONPATH", "TAVREL_MODULE", "PKG_CONFIG_PATH",
                 "CMAKE_PREFIX_PATH"):
        env.pop(name, None)

    blocks = shell_blocks(args.readme)
    if not blocks:
        sys.exit(f"{args.readme} has no sh blocks")
    failed = 0
    for line, text in blocks:
        first = text.splitlines()[0].strip() if text.strip() else ""
        place = PLACES.get(first)
        if place is None:
            print(f"{args.readme}:{line}: the block does not say where it runs "
                  f"(its first line must be one of: {', '.join(PLACES)})")
            failed += 1
            continue
        script = simulated(text) if place == "root" else text
        print(f"--- {args.readme}:{line} ({place})\n{script}", flush=True)
        run = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script],
                             cwd=folders[place], env=env)
        if run.returncode != 0:
            print(f"{args.readme}:{line}: the block failed ({run.returncode})")
            failed += 1
    print(f"{len(blocks) - failed} of {len(blocks)} blocks ran")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
