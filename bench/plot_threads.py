#!/usr/bin/python3
"""The speed-up of aggregate(..., threads=T) against T, beside the streaming
floor's, from bench/threads.py's --csv output.

    /usr/bin/python3 bench/plot_threads.py RESULTS.csv docs/threads.png

Needs Debian's python3-matplotlib. One panel per size: for each group size,
the speed-up over one call (one call's time / the threaded call's), and,
dashed, the floor's own speed-up (the floor on one thread / on T), which is
what the memory lets any pass over these arrays gain from T threads.
"""
import csv
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    source, target = sys.argv[1:3]
    rows = list(csv.DictReader(open(source)))
    sizes = sorted({int(r["elements"]) for r in rows})
    fig, axes = plt.subplots(1, len(sizes), figsize=(4.2 * len(sizes), 3.8), sharey=True,
                             squeeze=False)
    for ax, size in zip(axes[0], sizes):
        lines = defaultdict(list)
        for r in rows:
            if int(r["elements"]) == size:
                lines[int(r["groups"])].append(r)
        for groups, rs in sorted(lines.items()):
            rs.sort(key=lambda r: int(r["threads"]))
            t = [int(r["threads"]) for r in rs]
            ours = [float(r["one_ms"]) / float(r["threads_ms"]) for r in rs]
            floor = [float(r["floor_one_ms"]) / float(r["floor_ms"]) for r in rs]
            (line,) = ax.plot(t, ours, marker="o", label=f"threads=T, groups of 1-{groups}")
            ax.plot(t, floor, linestyle="--", color=line.get_color(),
                    label=f"streaming floor, groups of 1-{groups}")
        top = max(int(r["threads"]) for r in rows)
        ax.plot([1, top], [1, top], color="0.8", linewidth=0.8, zorder=0)
        ax.set_title(f"{size:.0e} elements")
        ax.set_xlabel("threads")
        ax.set_xscale("log", base=2)
        ax.set_yscale("log", base=2)
        ax.grid(True, which="both", alpha=0.3)
    axes[0][0].set_ylabel("speed-up over one thread")
    axes[0][-1].legend(fontsize=7, loc="upper left")
    fig.tight_layout()
    fig.savefig(target, dpi=110)
    return 0


if __name__ == "__main__":
    sys.exit(main())
