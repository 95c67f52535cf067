#!/usr/bin/env python3
"""The report of a sweep that zy-sim sweep has merged: DIR/report/index.html
with a PNG per gait figure (its spread over each axis), the pass/fail matrix
over the first two axes, and the worst runs with the command that repeats
each alone. Reads DIR/plan.json and DIR/table.jsonl only.

    tools/sweep-report.py DIR
"""
import html
import json
import math
import multiprocessing
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# The page's colours (web/style.css).
PAPER, INK, ACCENT, BLUE, RED, GREEN = "#e9e5dc", "#3d405b", "#f3a712", "#1e88e5", "#c62828", "#2e7d32"

# The figures drawn, with what each says; those a table lacks are left out.
FIGURES = [
    ("gait.speed.forward_m_s", "forward speed (m/s)"),
    ("gait.speed.aimed_m_s", "speed the stance stroke aims for (m/s)"),
    ("gait.speed.of_aimed", "speed as a share of the aimed"),
    ("gait.per_cycle.forward_m", "forward travel per cycle (m)"),
    ("gait.per_cycle.heading_deg", "heading change per cycle (deg)"),
    ("gait.per_cycle.height_m", "body height (m)"),
    ("gait.per_cycle.slip_m", "foot slip per cycle (m)"),
    ("gait.worst_tilt_deg", "worst tilt (deg)"),
    ("gait.cost_of_transport.value", "cost of transport"),
    ("gait.cost_of_transport.mean_power_w", "servo power (W)"),
    ("gait.falls.count", "falls"),
    ("gait.duty_factor.0", "duty factor, leg 0"),
    ("gait.duty_factor.1", "duty factor, leg 1"),
    ("gait.duty_factor.2", "duty factor, leg 2"),
    ("gait.duty_factor.3", "duty factor, leg 3"),
    ("cpu.main_loop.max_cycles", "longest main-loop pass (cycles)"),
    ("cpu.edge_jitter.max_us", "worst pin-edge jitter (us)"),
]
MAX_BINS = 6
PLOTS_PER_ROW = 4


def number(value):
    try:
        x = float(value)
    except (TypeError, ValueError):
        return None
    return x if math.isfinite(x) else None


def axis_levels(rows, axis):
    """The axis's values in order, and a function from a row to its level:
    the value itself, or for many numbers, the bin it falls in."""
    values = [r.get(axis) for r in rows]
    numbers = [number(v) for v in values]
    distinct = sorted(set(values), key=lambda v: (number(v) is None, number(v) or 0, str(v)))
    if all(n is not None for n in numbers) and len(distinct) > 8:
        low, high = min(numbers), max(numbers)
        width = (high - low) / MAX_BINS or 1
        labels = [f"{low + i * width:.3g}..{low + (i + 1) * width:.3g}" for i in range(MAX_BINS)]
        return labels, lambda r: labels[min(MAX_BINS - 1, int((number(r.get(axis)) - low) / width))]
    return [str(v) for v in distinct], lambda r: str(r.get(axis))


def spread_plot(rows, axes, key, label, path):
    columns = min(PLOTS_PER_ROW, len(axes))
    rows_of_plots = (len(axes) + columns - 1) // columns
    fig, plots = plt.subplots(rows_of_plots, columns, figsize=(4.2 * columns, 3.4 * rows_of_plots), squeeze=False,
                              facecolor=PAPER)
    for spare in plots.flat[len(axes):]:
        spare.set_visible(False)
    for plot, axis in zip(plots.flat, axes):
        plot.set_facecolor("white")
        xs = [number(r.get(axis)) for r in rows]
        ys = [number(r.get(key)) for r in rows]
        if all(x is not None for x in xs) and len(set(xs)) > 1:
            ok = [(x, y, r["result"]) for x, y, r in zip(xs, ys, rows) if y is not None]
            plot.scatter([p[0] for p in ok if p[2] == "pass"], [p[1] for p in ok if p[2] == "pass"], s=10,
                         color=BLUE, alpha=0.6, label="pass")
            plot.scatter([p[0] for p in ok if p[2] != "pass"], [p[1] for p in ok if p[2] != "pass"], s=14,
                         color=RED, marker="x", label="fail")
            means = {}
            for x, y, _ in ok:
                means.setdefault(x, []).append(y)
            if len(means) <= 20:
                line = sorted((x, sum(v) / len(v)) for x, v in means.items())
                plot.plot([p[0] for p in line], [p[1] for p in line], color=ACCENT, linewidth=2, label="mean")
        else:
            levels, level_of = axis_levels(rows, axis)
            groups = [[number(r.get(key)) for r in rows if level_of(r) == level] for level in levels]
            groups = [[y for y in g if y is not None] or [math.nan] for g in groups]
            plot.boxplot(groups, labels=levels, patch_artist=True,
                         boxprops={"facecolor": "#d7e6f5", "color": INK}, medianprops={"color": ACCENT})
            plot.tick_params(axis="x", labelrotation=30)
        plot.set_xlabel(axis, color=INK)
        plot.set_ylabel(label, color=INK)
        plot.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=90, facecolor=PAPER)
    plt.close(fig)


def pass_matrix(rows, axes):
    """Rows by the first axis, columns by the second (or one column): runs passed of runs."""
    first = axes[0]
    second = axes[1] if len(axes) > 1 else None
    row_levels, row_of = axis_levels(rows, first)
    col_levels, col_of = axis_levels(rows, second) if second else (["all"], lambda r: "all")
    cells = {}
    for r in rows:
        cell = cells.setdefault((row_of(r), col_of(r)), [0, 0])
        cell[0] += r["result"] == "pass"
        cell[1] += 1
    out = [f"<table class=matrix><tr><th>{html.escape(first)} \\ {html.escape(second or '')}</th>"]
    out += [f"<th>{html.escape(c)}</th>" for c in col_levels] + ["</tr>"]
    for level in row_levels:
        out.append(f"<tr><th>{html.escape(level)}</th>")
        for col in col_levels:
            passed, total = cells.get((level, col), [0, 0])
            share = passed / total if total else None
            colour = "#eee" if share is None else (GREEN if share == 1 else RED if share == 0 else ACCENT)
            text = f"{passed}/{total}" if total else ""
            out.append(f"<td style='background:{colour}'>{text}</td>")
        out.append("</tr>")
    return "".join(out) + "</table>"


def png_name(key):
    return key.replace(".", "_") + ".png"


def badness(row):
    tilt = number(row.get("gait.worst_tilt_deg")) or 0
    return (row["result"] != "pass", row.get("gait.fell") is True, number(row.get("failed")) or 0, tilt)


def main():
    directory = sys.argv[1]
    plan = json.load(open(os.path.join(directory, "plan.json")))
    rows = [json.loads(line) for line in open(os.path.join(directory, "table.jsonl")) if line.strip()]
    axes = plan["axes"]
    report = os.path.join(directory, "report")
    os.makedirs(report, exist_ok=True)
    passed = sum(r["result"] == "pass" for r in rows)
    parts = [
        "<!doctype html><meta charset=utf-8><title>Sweep " + html.escape(plan["name"]) + "</title>",
        "<style>body{font-family:system-ui,sans-serif;background:" + PAPER + ";color:#222;margin:0}"
        "header{background:" + INK + ";color:#fff;padding:0.6rem 1rem}main{padding:0.5rem 1rem}"
        ".panel{background:#fff;border-radius:6px;padding:0.5rem 0.8rem;margin:0.6rem 0}"
        "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:0.2rem 0.5rem;text-align:left}"
        ".matrix td{text-align:center;color:#fff;font-weight:bold}code{font-size:0.85em}img{max-width:100%}</style>",
        f"<header><b>Sweep {html.escape(plan['name'])}</b>: {len(rows)} of {len(plan['runs'])} runs finished, "
        f"{passed} passed, {len(rows) - passed} failed</header><main>",
    ]
    if axes and rows:
        parts.append("<div class=panel><h2>Pass/fail</h2>" + pass_matrix(rows, axes) + "</div>")
    worst = sorted(rows, key=badness, reverse=True)[:10]
    parts.append("<div class=panel><h2>Worst runs</h2><table><tr><th>run</th><th>values</th><th>result</th>"
                 "<th>worst tilt</th><th>repeat it alone</th></tr>")
    for r in worst:
        values = ", ".join(f"{a} {r.get(a)}" for a in axes)
        parts.append(f"<tr><td>{r['run']}</td><td>{html.escape(values)}</td><td>{r['result']} (exit {r['exit']})</td>"
                     f"<td>{r.get('gait.worst_tilt_deg', '')}</td><td><code>{html.escape(r['command'])}</code></td></tr>")
    parts.append("</table></div>")
    if axes:
        drawn = [(key, label) for key, label in FIGURES if any(number(r.get(key)) is not None for r in rows)]
        # One process a figure: drawing is most of the report's time, and the
        # figures are independent of each other.
        with multiprocessing.get_context("fork").Pool(min(len(drawn), os.cpu_count() or 1) or 1) as pool:
            pool.starmap(spread_plot, [(rows, axes, key, label, os.path.join(report, png_name(key)))
                                       for key, label in drawn])
        for key, label in drawn:
            parts.append(f"<div class=panel><h2>{html.escape(label)}</h2>"
                         f"<img src='{png_name(key)}' alt='{html.escape(key)}'></div>")
    parts.append("</main>")
    with open(os.path.join(report, "index.html"), "w") as out:
        out.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
