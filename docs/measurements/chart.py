#!/usr/bin/python3
"""The performance chart (docs/performance.svg), from the measurement files
beside this script.

    /usr/bin/python3 docs/measurements/chart.py [--out FILE]

Needs Debian's matplotlib (apt-get install python3-matplotlib), which only
the system's own /usr/bin/python3 sees: a pyenv or virtualenv python3 first
on PATH does not. The picture is made by this script and nothing else; run
it again after adding or replacing a measurement file, and commit the SVG
with it.

Each file is a scripts/measure report (or a dated table transcribed into
that layout); only its summary sections are read, "== mask NAME (...)"
followed by "form  x ref  cyc/n" rows, the trial's choice in each run and
the start-up picks. Each panel of the chart is one processor under one
mask, and shows the forms that mask level adds (those the next, stricter
mask of the same file hides), as bars of x ref: the best run, with a line
from the worst. Only the forms the registry still lists are drawn; they
are read from the kernel files (form("name", ...) in
chain/sha256/kernels/), so the chart has no list of its own to go stale.
"""
import argparse
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent

# The panels' sources, top to bottom: file, its processor's title, and for
# each mask run in it the words that follow the title.
SOURCES = [
    ("2027-01-03-zen5-main.txt", "AMD EPYC Zen 5, 4.5 GHz, 2027-01-03", {
        "none": "",
        "avx512": "without AVX-512 (--mask avx512)",
        "avx512,sha": "without AVX-512 or SHA extensions",
    }),
    ("2027-01-03-zen3.txt", "AMD EPYC Zen 3, 3.2 GHz, 2027-01-03", {
        "none": "",
        "avx512,sha": "without SHA extensions",
    }),
    ("2026-12-15-intel-xeon.txt", "Intel Xeon, Golden/Redwood Cove class, 3.4 GHz, 2026-12-15", {
        "none": "",
    }),
]

RANGE = r"([\d.]+)(?:-([\d.]+))?"
ROW = re.compile(rf"^(\w+) +{RANGE} +([\d.]+(?:-[\d.]+)?)$")


def kept_forms():
    """Every form the registry lists, from the kernel files' form() entries."""
    names = set()
    for path in (ROOT / "chain" / "sha256" / "kernels").rglob("*.cpp"):
        names.update(re.findall(r'\bform\(\s*"(\w+)"', path.read_text()))
    return names


def sections(text):
    """The summary sections of a report: mask -> (rows, choices, picks).
    rows: [(form, worst x ref, best x ref, cycles per nonce as the report gives them)]."""
    out = {}
    for block in re.split(r"^== ", text, flags=re.M)[1:]:
        head, _, body = block.partition("\n")
        m = re.match(r"mask (\S+) \(", head)
        if not m or m.group(1) in out:
            continue  # the raw tables after the summary repeat the names
        rows, choices, picks = [], [], {}
        in_picks = False
        for line in body.splitlines():
            line = line.strip()
            if line.startswith("trial's choice in each run:"):
                choices = [c.strip() for c in line.split(":", 1)[1].split(",")]
            elif line.startswith("picked"):
                in_picks = True
            elif in_picks and re.match(r"^\w+ +\d+$", line):
                name, times = line.split()
                picks[name] = int(times)
            elif (r := ROW.match(line)):
                name, x1, x2, cycles = r.groups()
                rows.append((name, float(x1), float(x2 or x1), cycles))
                in_picks = False
            else:
                in_picks = False
        out[m.group(1)] = (rows, choices, picks)
    return out


def panels(kept):
    result = []
    for filename, title, masks in SOURCES:
        found = sections((HERE / filename).read_text())
        order = [m for m in masks if m in found]
        for i, mask in enumerate(order):
            rows, choices, picks = found[mask]
            hidden_next = set()
            if i + 1 < len(order):
                hidden_next = {r[0] for r in found[order[i + 1]][0]}
            shown = [r for r in rows if r[0] in kept and r[0] not in hidden_next]
            shown.sort(key=lambda r: -r[2])
            label = title + (": " + masks[mask] if masks[mask] else "")
            result.append((label, shown, set(choices), picks))
    return result


def draw(out):
    try:
        import matplotlib
    except ImportError:
        sys.exit("chart.py: no matplotlib here; run it with /usr/bin/python3 after "
                 "apt-get install python3-matplotlib")
    matplotlib.use("svg")
    import matplotlib.pyplot as plt

    # The same input makes the same file: no date, fixed element ids, text as text.
    plt.rcParams["svg.hashsalt"] = "velk-miner"
    plt.rcParams["svg.fonttype"] = "none"
    plt.rcParams["font.size"] = 9

    data = panels(kept_forms())
    heights = [len(rows) + 1.0 for _, rows, _, _ in data]
    fig, axes = plt.subplots(len(data), 1, sharex=True, figsize=(8.5, 0.24 * sum(heights) + 1.0),
                             gridspec_kw={"height_ratios": heights})
    top = max(r[2] for _, rows, _, _ in data for r in rows)
    for ax, (label, rows, choices, picks) in zip(axes, data):
        names = [r[0] for r in rows]
        y = list(range(len(rows)))
        colours = ["#c0392b" if n in choices else "#4a78a8" for n in names]
        ax.barh(y, [r[2] for r in rows], color=colours, height=0.7)
        ax.hlines(y, [r[1] for r in rows], [r[2] for r in rows], color="black", linewidth=1.2)
        for yi, (name, worst, best, cycles) in zip(y, rows):
            note = f"  {best:.2f} x ref, {cycles} cyc/n"
            if name in choices:
                times = f", {picks[name]} of {sum(picks.values())} start-ups" if name in picks else ""
                note += f"  (trial's choice{times})"
            ax.text(best, yi, note, va="center", fontsize=8)
        ax.set_yticks(y, names)
        ax.set_ylim(len(rows) - 0.5, -0.5)  # top down, and every bar as thick
        ax.set_title(label, loc="left", fontsize=9, fontweight="bold")
        ax.axvline(1.0, color="grey", linewidth=0.6, linestyle=":")
        for side in ("top", "right"):
            ax.spines[side].set_visible(False)
    axes[-1].set_xlim(0, top * 1.55)
    axes[-1].set_xlabel("x ref: one thread's rate over OpenSSL's single-stream SHA-256 in the same run "
                        "(bar: best of 3 runs; line: from the worst)")
    fig.suptitle("velk-miner: the kernel forms kept, on each processor measured", x=0.01, ha="left",
                 fontweight="bold")
    fig.tight_layout()
    fig.savefig(out, metadata={"Date": None, "Creator": "docs/measurements/chart.py"})


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=str(ROOT / "docs" / "performance.svg"))
    args = ap.parse_args()
    draw(args.out)
    print(args.out)


if __name__ == "__main__":
    main()
