#!/usr/bin/python3
"""Instructions and mispredicted branches per element, shape by shape.

    bench/counts.py SURVEY [--module PATH] [--baseline PATH] [--filter TEXT]
                    [--size 64K] [--jobs N] [--held-out]

SURVEY is the tavrel_survey program. For each shape of the survey (those
whose name holds TEXT, with --filter), it runs `SURVEY --counted SHAPE`
under `valgrind --tool=cachegrind --branch-sim=yes`, which calls the module
and the plain pass twice each, and reads from cg_annotate the instructions
(Ir) and the simulated mispredicted branches (Bcm + Bim) of `aggregation`
and of `plain_pass`, per element and call. With --baseline, another build's
`aggregation` is counted the same way, in a run of its own. --held-out
counts the survey's held-out shapes instead (see survey.cpp).

These figures do not move with the machine's memory speed or its load:
they judge a change beside the timings, which do. The branch simulation is
cachegrind's simple model, not this processor's predictor: read it for
differences between builds, not as the real mispredict rate.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile


def counts_of(survey, module, shape, size):
    """{function: (Ir, mispredicts)} and the element count of one shape."""
    with tempfile.TemporaryDirectory() as scratch:
        out_file = os.path.join(scratch, "cachegrind.out")
        run = subprocess.run(
            ["valgrind", "--tool=cachegrind", "--branch-sim=yes", "--cache-sim=no",
             f"--cachegrind-out-file={out_file}", survey, "--counted", shape, "--sizes", size,
             "--module", module], capture_output=True, text=True, check=True)
        elements = int(re.search(r"elements (\d+)", run.stdout).group(1))
        report = subprocess.run(["cg_annotate", "--show=Ir,Bcm,Bim", out_file],
                                capture_output=True, text=True, check=True).stdout
    found = {}
    count = r"([\d,]+)(?:\s+\([^)]*\))?"
    row = re.compile(rf"^\s*{count}\s+{count}\s+{count}\s+\S*?:(\w+)")
    for line in report.splitlines():
        m = row.match(line)
        if m and m.group(4) in ("aggregation", "plain_pass"):
            ir, bcm, bim = (int(x.replace(",", "")) for x in m.groups()[:3])
            found.setdefault(m.group(4), (ir, bcm + bim))
    return found, elements


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("survey")
    parser.add_argument("--module", default=None)
    parser.add_argument("--baseline", default=None)
    parser.add_argument("--filter", default="")
    parser.add_argument("--size", default="64K")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--held-out", action="store_true")
    args = parser.parse_args()
    module = args.module or os.path.join(os.path.dirname(os.path.abspath(args.survey)), "Tavrel.so")
    listing = [args.survey, "--list", "--filter", args.filter] + (["--held-out"] if args.held_out else [])
    shapes = subprocess.run(listing, capture_output=True, text=True, check=True).stdout.splitlines()
    calls = 2
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        mine = {s: pool.submit(counts_of, args.survey, module, s, args.size) for s in shapes}
        base = {s: pool.submit(counts_of, args.survey, args.baseline, s, args.size)
                for s in shapes} if args.baseline else {}
        head = f"{'shape':<40} {'module Ir/el':>12} {'misp/el':>8} {'plain Ir/el':>12} {'misp/el':>8}"
        print(f"{args.size} elements; per element and call (cachegrind, --branch-sim=yes)")
        print(head + (f" {'base Ir/el':>11} {'misp/el':>8}" if base else ""))
        for s in shapes:
            found, n = mine[s].result()
            per = lambda f, k: found[f][k] / (n * calls)
            line = (f"{s:<40} {per('aggregation', 0):12.2f} {per('aggregation', 1):8.3f} "
                    f"{per('plain_pass', 0):12.2f} {per('plain_pass', 1):8.3f}")
            if base:
                b, _ = base[s].result()
                line += f" {b['aggregation'][0] / (n * calls):11.2f} {b['aggregation'][1] / (n * calls):8.3f}"
            print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
