#!/usr/bin/python3
"""Draws docs/scaling.png from the scaling numbers of one peer run.

    build/bench/nolcnv_peer --scaling-only --scaling-csv scaling.csv
    bench/plot_scaling.py scaling.csv [docs/scaling.png]

One panel per frame side and cache mode: the speed-up of each parallel form
over its whole-frame call against the pool's thread count, beside the
floors (a memcpy of the same bytes and a read of the frame, split across the
same pools, relative to their one-thread pool) and perfect scaling.
"""
import csv
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

FLOORS = ("memcpy/", "read/")
FLOOR_MARKERS = ("v", "^", "s", "x")
# Distinct colours for the conversions; grey is the floors'.
COLOURS = ("tab:blue", "tab:orange", "tab:green", "tab:red", "tab:purple", "tab:brown",
           "tab:pink", "tab:olive", "tab:cyan", "black")


def load(path):
    meta, rows = {}, []
    with open(path, newline="") as f:
        lines = []
        for line in f:
            if line.startswith("#"):
                key, _, value = line[1:].partition(":")
                meta[key.strip()] = value.strip()
            else:
                lines.append(line)
    for row in csv.DictReader(lines):
        row["side"] = int(row["side"])
        row["threads"] = int(row["threads"])
        row["ns_per_pixel"] = float(row["ns_per_pixel"])
        rows.append(row)
    return meta, rows


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[2] if len(sys.argv) == 3 else "docs/scaling.png"
    meta, rows = load(sys.argv[1])

    # ns[(caches, side)][name][form, threads]
    ns = defaultdict(lambda: defaultdict(dict))
    for r in rows:
        ns[r["caches"], r["side"]][r["name"]][r["form"], r["threads"]] = r["ns_per_pixel"]
    caches = [c for c in ("warm", "cold") if any(k[0] == c for k in ns)]
    sides = sorted({k[1] for k in ns if any(("pool", 2) in v for v in ns[k].values())})
    if not caches or not sides:
        sys.exit("no scaling rows in " + sys.argv[1])

    fig, axes = plt.subplots(len(caches), len(sides), figsize=(6.5 * len(sides), 5 * len(caches)),
                             squeeze=False, sharey=True)
    # The peers run on their own threads only: no curve.
    names = sorted({n for k in ns for n in ns[k] if any(f == "pool" for f, _ in ns[k][n])})
    conversions = [n for n in names if not n.startswith(FLOORS)]
    floors = [n for n in names if n.startswith(FLOORS)]
    top = 1
    for i, c in enumerate(caches):
        for j, side in enumerate(sides):
            ax = axes[i][j]
            panel = ns[c, side]
            for k, name in enumerate(conversions + floors):
                times = panel.get(name, {})
                base = times.get(("call", 1), times.get(("pool", 1)))
                pts = sorted((t, base / v) for (form, t), v in times.items() if form == "pool")
                if not pts or base is None:
                    continue
                floor = name in floors
                marker = FLOOR_MARKERS[floors.index(name) % len(FLOOR_MARKERS)] if floor else "o"
                ax.plot([p[0] for p in pts], [p[1] for p in pts],
                        linestyle="--" if floor else "-",
                        marker=marker,
                        color="grey" if floor else COLOURS[k % len(COLOURS)],
                        alpha=0.7 if floor else 1.0, linewidth=1.2 if floor else 1.8,
                        label=name)
                top = max(top, max(p[0] for p in pts))
            ax.plot([1, top], [1, top], color="black", linewidth=0.8, linestyle=":",
                    label="perfect scaling")
            ax.set_xscale("log", base=2)
            ax.set_yscale("log", base=2)
            ticks = sorted({t for n in panel for (form, t) in panel[n] if form == "pool"})
            ax.set_xticks(ticks)
            ax.set_xticklabels([str(t) for t in ticks])
            ax.set_ylim(0.25, 2 * top)
            ax.set_yticks([0.25, 0.5, 1, 2, 4, 8, 16])
            ax.set_yticklabels(["1/4", "1/2", "1", "2", "4", "8", "16"])
            ax.set_xlabel("threads in the pool")
            if j == 0:
                ax.set_ylabel("speed-up over the whole-frame call")
            ax.set_title(f"{side}x{side}, {c} caches")
            ax.grid(True, which="major", alpha=0.3)
    handles, labels = axes[0][0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="center right", fontsize=9, frameon=False)
    fig.suptitle(f"Parallel forms on nolcnv_threads pools: {meta.get('cpu', '?')}, "
                 f"{meta.get('cpus', '?')} CPUs (floors dashed: memcpy of the same bytes, "
                 "read of the frame)", fontsize=11)
    fig.tight_layout(rect=(0, 0, 0.82, 0.95))
    fig.savefig(out, dpi=110)
    print("wrote", out)


if __name__ == "__main__":
    main()
