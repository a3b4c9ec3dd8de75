#!/usr/bin/python3
"""The shape survey as pictures: module/floor and plain/module, shape by shape.

    bench/plot_survey.py RUN.txt [RUN.txt ...] [--out DIR] [--prefix NAME]
                         [--table | --shapes]

Each RUN.txt is the printed output of one `tavrel_survey` run (at 4M and 64K
elements, with or without --baseline). For every shape the pictures show the
median over the runs as a point and the range over the runs as a bar, the
shapes grouped by family (the sweeps of bench/shapes.h) in survey order,
one panel per size:

    NAME-module-floor.png   module / floor, with the baseline's beside it
                            where the runs had one (the targets: 2.0 at 4M,
                            3.0 at 64K)
    NAME-plain-module.png   plain pass / module (above 1: the module is
                            faster)

--shapes prints a markdown table of one row a shape (for the held-out
shapes, say). --table prints instead the markdown table of
docs/performance.md: for each
row (a part of a family), the range over its shapes and the runs of the
floor's ns per element, module/floor, baseline/floor, baseline/module (the
gain, where above 1) and plain/module.

Run it with Debian's python3-matplotlib: /usr/bin/python3.
"""
import argparse
import os
import re
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FixedLocator, FormatStrFormatter, NullLocator  # noqa: E402

TICKS = [0.5, 0.7, 1, 1.5, 2, 3, 5, 7, 10, 15, 20, 30]


def parse(path):
    """{size: [(shape, floor, module/floor, plain/module, base/floor, base/module)]}"""
    sizes, size, columns = {}, None, 5
    with open(path) as f:
        for line in f:
            m = re.match(r"== (\S+) elements", line)
            if m:
                size = m.group(1)
                sizes[size] = []
                continue
            if line.startswith("shape"):
                columns = 5 + ("base/floor" in line) + ("base/mod" in line)
                continue
            if size is None or line.startswith((" ", "-")):
                continue
            fields = line.split()
            if len(fields) <= columns:
                continue
            try:
                numbers = [float(x) for x in fields[-columns:]]
            except ValueError:
                continue
            name = " ".join(fields[:-columns])
            base = numbers[5] if columns > 5 else None
            gain = numbers[6] if columns > 6 else None
            sizes[size].append((name, numbers[0], numbers[3], numbers[4], base, gain))
    return sizes


def family_of(name, families):
    """The longest known family name that starts the shape's name."""
    best = ""
    for fam in families:
        if name.startswith(fam + " ") and len(fam) > len(best):
            best = fam
    return best or name.rsplit(" ", 1)[0]


# The sweeps of bench/shapes.h, by the name each point's label begins with.
FAMILIES = [
    "size", "uniform", "geometric mean", "pareto index", "empty, 1..8", "empty, 1..100",
    "1 group in k has 1..8", "1 group in k has 1..100", "unmatched between 1..4",
    "unmatched 0..k between 1..4", "unmatched 0..k between 1..8", "unmatched 0..k between 1..30",
    "unmatched 1..k between 1..4", "unmatched 1..k between 1..8", "unmatched 1..k between 1..30",
    "NaN keys, 1..8", "NaN keys, 1..100", "NaN keys last, 1..8", "NaN keys last, 1..100",
    "keys out of order, 1..8", "non-integral keys, 1..k", "repeated group keys, 1..8",
    "groups past the last key, 1..8",
]


def collect(runs, size, index):
    """Shapes in survey order with the values of one column over the runs."""
    order, values = [], {}
    for run in runs:
        for row in run.get(size, []):
            if row[0] not in values:
                order.append(row[0])
                values[row[0]] = []
            if row[index] is not None:
                values[row[0]].append(row[index])
    return order, values


def positions(order):
    """x of each shape, a gap between families; the families' spans."""
    xs, spans, x, last = [], [], 0.0, None
    for name in order:
        fam = family_of(name, FAMILIES)
        if fam != last:
            if last is not None:
                x += 2
            spans.append([fam, x, x])
            last = fam
        xs.append(x)
        spans[-1][2] = x
        x += 1
    return xs, spans


def panel(ax, runs, size, index, label, color, offset=0.0):
    order, values = collect(runs, size, index)
    xs, spans = positions(order)
    med, lo, hi, px = [], [], [], []
    for x, name in zip(xs, order):
        v = values[name]
        if not v:
            continue
        m = statistics.median(v)
        px.append(x + offset)
        med.append(m)
        lo.append(m - min(v))
        hi.append(max(v) - m)
    if px:
        ax.errorbar(px, med, yerr=[lo, hi], fmt="o", ms=2.5, lw=0.8, color=color, label=label)
    return spans


def draw(runs, index, base_index, title, ylabel, targets, path):
    sizes = [s for s in ("4M", "64K") if any(s in r for r in runs)]
    fig, axes = plt.subplots(len(sizes), 1, figsize=(16, 4.8 * len(sizes)), squeeze=False)
    for ax, size in zip(axes[:, 0], sizes):
        spans = panel(ax, runs, size, index, "module", "tab:blue")
        if base_index is not None:
            panel(ax, runs, size, base_index, "before (--baseline)", "tab:gray", offset=0.35)
        for k, (fam, x0, x1) in enumerate(spans):
            if k % 2:
                ax.axvspan(x0 - 0.5, x1 + 0.5, color="0.94", zorder=0)
        ax.set_xticks([(x0 + x1) / 2 for _, x0, x1 in spans])
        ax.set_xticklabels([fam for fam, _, _ in spans], rotation=55, ha="right", fontsize=7)
        ax.set_yscale("log")
        ax.yaxis.set_major_locator(FixedLocator(TICKS))
        ax.yaxis.set_major_formatter(FormatStrFormatter("%g"))
        ax.yaxis.set_minor_locator(NullLocator())
        ax.set_ylabel(ylabel)
        line = targets.get(size)
        if line:
            ax.axhline(line, color="tab:red", lw=0.8, ls="--", label=f"target {line:g}")
        ax.axhline(1.0, color="0.3", lw=0.6)
        ax.set_title(f"{title}, {size} elements ({len(runs)} run{'s' * (len(runs) > 1)}: "
                     "median and range)", fontsize=10)
        ax.grid(axis="y", color="0.85", lw=0.4)
        ax.legend(fontsize=8, loc="upper left")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


# The rows of the table: a title and which shapes (by label) it holds.
ROWS = [
    ("one size: 1 to 8", r"size [1-8]$"),
    ("one size: 9 to 31", r"size (9|[12][0-9]|3[01])$"),
    ("one size: 32 to 256", r"size (3[2-9]|[4-9][0-9]|[12][0-9][0-9])$"),
    ("sizes at random, short (uniform 1..2 to 1..16, geometric 2 to 8, Pareto)",
     r"uniform 1\.\.([2-9]|1[0-6])$|geometric mean [248]$|pareto"),
    ("sizes at random, mid (uniform 1..24 to 1..64, geometric 16 to 32)",
     r"uniform 1\.\.(2[4-9]|[3-5][0-9]|6[0-4])$|geometric mean (16|24|32)$"),
    ("sizes at random, long (uniform 1..80 to 1..500, geometric 48 to 256)",
     r"uniform 1\.\.(8[0-9]|9[0-9]|[1-5][0-9][0-9])$|geometric mean (48|64|96|128|192|256)$"),
    ("groups without elements at random (0 to 95%), 1..8", r"empty, 1\.\.8 "),
    ("groups without elements at random, 1..100 (0 to 90%)", r"empty, 1\.\.100 "),
    ("sparse lists, 1 group in 2 to 1000 has 1..8", r"1 group in k has 1\.\.8 ([2-9]|[1-9][0-9]+)$"),
    ("sparse lists, 1 group in 2 to 1000 has 1..100", r"1 group in k has 1\.\.100 "),
    ("keys no group has, fixed count 0 to 4, groups of 1..4", r"unmatched between 1\.\.4 "),
    ("keys no group has, 0..k or 1..k at random, groups of 1..4 or 1..8",
     r"unmatched [01]\.\.k between 1\.\.[48] "),
    ("keys no group has, 0..k or 1..k at random, groups of 1..30",
     r"unmatched [01]\.\.k between 1\.\.30 "),
    ("NaN keys scattered (0.1% to 5%), 1..8", r"NaN keys, 1\.\.8 (0\.1|1|5)%"),
    ("NaN keys scattered (0.1%, 1%), 1..100", r"NaN keys, 1\.\.100 (0\.1|1)%"),
    ("NaN keys last (1% to 20%), 1..8 and 1..100", r"NaN keys last"),
    ("keys out of order (0.001% to 0.1% swapped)", r"keys out of order, 1\.\.8 0\."),
    ("non-integral keys (1..1 to 1..100)", r"non-integral"),
    ("repeated group keys (1% to 50%)", r"repeated group keys, 1\.\.8 [1-9]"),
    ("groups past the last key (1% to 100% more)", r"groups past the last key, 1\.\.8 [1-9]"),
]


def span(values, digits):
    if not values:
        return "-"
    lo, hi = min(values), max(values)
    a, b = f"{lo:.{digits}f}", f"{hi:.{digits}f}"
    return a if a == b else f"{a}-{b}"


def table(runs):
    sizes = [s for s in ("4M", "64K") if any(s in r for r in runs)]
    head = ["shapes"]
    for size in sizes:
        head += [f"{size} floor ns/el", f"{size} module / floor", f"{size} before / floor",
                 f"{size} before / module", f"{size} plain / module"]
    print("| " + " | ".join(head) + " |")
    print("|---" + "|---:" * (len(head) - 1) + "|")
    for title, pattern in ROWS:
        names, cells = set(), []
        for size in sizes:
            rows = [row for run in runs for row in run.get(size, []) if re.search(pattern, row[0])]
            names |= {row[0] for row in rows}
            cells += [span([r[1] for r in rows], 2), span([r[2] for r in rows], 2),
                      span([r[4] for r in rows if r[4] is not None], 2),
                      span([r[5] for r in rows if r[5] is not None], 2),
                      span([r[3] for r in rows], 2)]
        if names:
            print(f"| {title} ({len(names)}) | " + " | ".join(cells) + " |")


def shape_table(runs):
    """One row a shape: the ranges over the runs."""
    sizes = [s for s in ("4M", "64K") if any(s in r for r in runs)]
    head = ["shape"]
    for size in sizes:
        head += [f"{size} module / floor", f"{size} before / module", f"{size} plain / module"]
    print("| " + " | ".join(head) + " |")
    print("|---" + "|---:" * (len(head) - 1) + "|")
    order, _ = collect(runs, sizes[0], 2)
    for name in order:
        cells = []
        for size in sizes:
            rows = [row for run in runs for row in run.get(size, []) if row[0] == name]
            cells += [span([r[2] for r in rows], 2),
                      span([r[5] for r in rows if r[5] is not None], 2),
                      span([r[3] for r in rows], 2)]
        print(f"| {name} | " + " | ".join(cells) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("runs", nargs="+")
    parser.add_argument("--out", default=".")
    parser.add_argument("--prefix", default="survey")
    parser.add_argument("--table", action="store_true")
    parser.add_argument("--shapes", action="store_true")
    args = parser.parse_args()
    runs = [parse(p) for p in args.runs]
    if args.table:
        table(runs)
        return 0
    if args.shapes:
        shape_table(runs)
        return 0
    has_base = any(row[4] is not None for r in runs for rows in r.values() for row in rows)
    os.makedirs(args.out, exist_ok=True)
    draw(runs, 2, 4 if has_base else None, "module / floor", "time / floor's time",
         {"4M": 2.0, "64K": 3.0}, os.path.join(args.out, f"{args.prefix}-module-floor.png"))
    draw(runs, 3, None, "plain pass / module", "plain pass's time / module's", {},
         os.path.join(args.out, f"{args.prefix}-plain-module.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
