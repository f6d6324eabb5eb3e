#!/usr/bin/env python3
"""How well ranges read the orbs: calibrate on 10 generated frames from empty to full, then
read 12 others (other fills, brightness and hue shifts) and compare with their truth. Three
kinds of range: the configured defaults, d2r-debug's recommendation taken from each one of
the 10 frames, and d2r-calibrate's suggestion from all 10.

usage: accuracy.py BUILD_DIR WORK_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys


def run(*args, cwd=None):
    return subprocess.run(args, cwd=cwd, check=False, capture_output=True, text=True).stdout


def truth(folder):
    rows = {}
    with open(os.path.join(folder, "truth.tsv")) as f:
        next(f)
        for line in f:
            name, health, mana = line.split("\t")[:3]
            rows[name] = (float(health), float(mana))
    return rows


def errors(calibrate, folder, health=None, mana=None):
    """Every strip's reading minus its truth, in points, with the given ranges."""
    args = [calibrate, "--json"]
    if health:
        args += ["--health-range", ",".join(map(str, health))]
    if mana:
        args += ["--mana-range", ",".join(map(str, mana))]
    doc = json.loads(run(*args, folder))
    want = truth(folder)
    out = []
    for f in doc["frames"]:
        h, m = want[os.path.basename(f["file"])]
        out += [f["health"]["current"] - h, f["mana"]["current"] - m]
    return out


def fields(r):
    return [r[k] for k in ("LowerH", "LowerS", "LowerV", "UpperH", "UpperS", "UpperV")]


def line(name, errs):
    worst = max(abs(e) for e in errs)
    mean = sum(abs(e) for e in errs) / len(errs)
    print(f"{name:<44} {worst:7.2f} {mean:7.2f}")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, work = sys.argv[1:]
    gensample = os.path.join(build, "tools/gensample/gensample")
    calibrate = os.path.join(build, "cmd/calibrate/d2r-calibrate")
    debug = os.path.abspath(os.path.join(build, "cmd/debug/d2r-debug"))
    cal, test = os.path.join(work, "calibration"), os.path.join(work, "others")
    if not os.path.exists(os.path.join(cal, "truth.tsv")):
        run(gensample, "--frames", "spread", "10", "1", cal)
    if not os.path.exists(os.path.join(test, "truth.tsv")):
        run(gensample, "--frames", "random", "12", "2", test)

    print(f"{'error on the 12 other frames, in points':<44} {'worst':>7} {'mean':>7}")
    line("configured defaults", errors(calibrate, test))

    # d2r-debug reads testdata/d2r_1080p.png where it runs: one frame at a time.
    sandbox = os.path.join(work, "debug")
    os.makedirs(os.path.join(sandbox, "testdata"), exist_ok=True)
    rec = []
    for name in sorted(os.listdir(cal)):
        if not name.endswith(".png"):
            continue
        shutil.copy(os.path.join(cal, name), os.path.join(sandbox, "testdata/d2r_1080p.png"))
        report = run(debug, cwd=sandbox)
        found = dict(re.findall(r"Go code: (\w+)Filled: HSVRange\{([-\d, ]+)\}", report))
        health = [int(v) for v in found["Health"].split(",")]
        mana = [int(v) for v in found["Mana"].split(",")]
        rec += errors(calibrate, test, health, mana)
    line("d2r-debug's recommendation, from each frame", rec)

    doc = json.loads(run(calibrate, "--json", cal))
    health, mana = fields(doc["suggested"]["health"]), fields(doc["suggested"]["mana"])
    line("d2r-calibrate's suggestion, from all 10", errors(calibrate, test, health, mana))
    print(f"suggested: .HealthFilled = {{{', '.join(map(str, health))}}},")
    print(f"           .ManaFilled = {{{', '.join(map(str, mana))}}},")
    return 0


if __name__ == "__main__":
    sys.exit(main())
