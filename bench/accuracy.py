#!/usr/bin/env python3
"""How well ranges read the orbs, on plain and on realistic generated frames: for each of
8 seeds, calibrate on 10 frames from empty to full drawn from that seed, then read 12 others
drawn from another seed (other fills, brightness, hue shifts and, when realistic, objects)
and compare with their truth. Three kinds of range: the configured defaults, d2r-debug's
recommendation taken from each one of the 10 frames, and d2r-calibrate's suggestion from
all 10; and under them the floor, what the best single range does knowing the truth
(bench/best_range): on the held-out frames alone, and on them and the calibration frames
together, as a range must that reads every frame. Then how often the trust verdict was right: untrusted exactly where the suggestion
misreads a held-out frame by more than 1.5 points.

usage: accuracy.py BUILD_DIR WORK_DIR [--seeds N | --seed-list S,S,...] [--offset K] [--no-debug]
(held-out frames of seed S are drawn from seed S+K, K 100 by default)
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

MISREAD = 1.5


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


def objects(folder):
    """Per frame in order, the orb whose strip a bright object crosses ("health", "mana", "-")."""
    with open(os.path.join(folder, "truth.tsv")) as f:
        head = next(f).rstrip("\n").split("\t")
        if "object" not in head:
            return None
        k = head.index("object")
        return [line.rstrip("\n").split("\t")[k] for line in sorted(f)]


def errors(calibrate, folder, health=None, mana=None, flags=None):
    """Every strip's reading minus its truth, in points, with the given ranges: (health, mana).
    With `flags` (a list), also per frame and orb whether the tool, given these frames, flags
    it: (health, mana) pairs of (flagged under its own suggestion, flagged under the given
    range: its reading more than 2 points from the fill line)."""
    args = [calibrate, "--json"]
    if health:
        args += ["--health-range", ",".join(map(str, health))]
    if mana:
        args += ["--mana-range", ",".join(map(str, mana))]
    doc = json.loads(run(*args, folder))
    want = truth(folder)
    hs, ms = [], []
    for f in doc["frames"]:
        h, m = want[os.path.basename(f["file"])]
        hs.append(f["health"]["current"] - h)
        ms.append(f["mana"]["current"] - m)
        if flags is not None:
            flags.append(tuple((f[o]["flagged"], f[o].get("currentFlagged", False))
                               for o in ("health", "mana")))
    return hs, ms


def fields(r):
    return [r[k] for k in ("LowerH", "LowerS", "LowerV", "UpperH", "UpperS", "UpperV")]


def generate(gensample, kind, count, seed, folder, mode):
    """mode: plain, realistic, or lossy (realistic, every frame captured lossy)."""
    if not os.path.exists(os.path.join(folder, "truth.tsv")):
        args = [gensample, "--frames", kind, str(count), str(seed), folder]
        run(*(args + ([] if mode == "plain" else ["--" + mode])))


def recommendation(debug, cal, sandbox):
    """d2r-debug reads testdata/d2r_1080p.png where it runs: one frame at a time."""
    os.makedirs(os.path.join(sandbox, "testdata"), exist_ok=True)
    out = []
    for name in sorted(os.listdir(cal)):
        if not name.endswith(".png"):
            continue
        shutil.copy(os.path.join(cal, name), os.path.join(sandbox, "testdata/d2r_1080p.png"))
        found = dict(re.findall(r"Go code: (\w+)Filled: HSVRange\{([-\d, ]+)\}", run(debug, cwd=sandbox)))
        out.append(([int(v) for v in found["Health"].split(",")],
                    [int(v) for v in found["Mana"].split(",")]))
    return out


def one_seed(paths, mode, seed, with_debug, offset):
    gensample, calibrate, debug, best_range, work = paths
    cal = os.path.join(work, f"{mode}-cal-{seed}")
    test = os.path.join(work, f"{mode}-test-{offset + seed}")
    generate(gensample, "spread", 10, seed, cal, mode)
    generate(gensample, "random", 12, offset + seed, test, mode)
    res = {"defaults": errors(calibrate, test)}
    if with_debug:
        hs, ms = [], []
        for health, mana in recommendation(debug, cal, os.path.join(work, f"debug-{mode}-{seed}")):
            h, m = errors(calibrate, test, health, mana)
            hs += h
            ms += m
        res["debug"] = (hs, ms)
    doc = json.loads(run(calibrate, "--json", cal))
    health, mana = doc["suggested"]["health"], doc["suggested"]["mana"]
    flags = []
    h, m = errors(calibrate, test, health and fields(health), mana and fields(mana), flags)
    res["suggestion"] = (h, m)
    res["flags"] = flags
    res["objects"] = objects(test)
    res["trust"] = (doc["trust"]["health"]["trusted"], doc["trust"]["mana"]["trusted"])
    res["ranges"] = (health and fields(health), mana and fields(mana))
    # The floors: the best any one range does on the held-out frames, knowing their truth;
    # and on those and the calibration frames together, as a range must that reads every frame.
    def floor(folders):
        # The floor depends on the frames alone: kept beside them for the next run.
        cache = os.path.join(work, "floor-" + "+".join(os.path.basename(d) for d in folders))
        if os.path.exists(cache):
            with open(cache) as f:
                return tuple(json.load(f))
        got = tuple(
            float(run(best_range, orb, *[f"{os.path.join(d, n)}={v[k]}" for d in folders
                                         for n, v in sorted(truth(d).items())]).split()[2])
            for k, orb in enumerate(("health", "mana")))
        with open(cache, "w") as f:
            json.dump(got, f)
        return got
    res["floor"] = floor([test])
    res["joint"] = floor([cal, test])
    return res


def main():
    ap = argparse.ArgumentParser(usage=__doc__)
    ap.add_argument("build")
    ap.add_argument("work")
    ap.add_argument("--seeds", type=int, default=8)
    ap.add_argument("--seed-list", help="these seeds instead of 1..N, comma-separated")
    ap.add_argument("--offset", type=int, default=100)
    ap.add_argument("--no-debug", action="store_true")
    ap.add_argument("--modes", default="plain,realistic")
    a = ap.parse_args()
    paths = (os.path.join(a.build, "tools/gensample/gensample"),
             os.path.join(a.build, "cmd/calibrate/d2r-calibrate"),
             os.path.abspath(os.path.join(a.build, "cmd/debug/d2r-debug")),
             os.path.join(a.build, "bench/best_range"), a.work)
    os.makedirs(a.work, exist_ok=True)
    seeds = [int(v) for v in a.seed_list.split(",")] if a.seed_list else list(range(1, a.seeds + 1))
    status = 0
    print(f"calibrated on 10 frames of one seed, read on 12 of another; errors in points, "
          f"{len(seeds)} seeds")
    print(f"{'':<12} {'range':<38} {'health':>13} {'mana':>13}")
    print(f"{'':<12} {'':<38} {'worst':>6} {'mean':>6} {'worst':>6} {'mean':>6}")
    for mode in a.modes.split(","):
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda s: one_seed(paths, mode, s, not a.no_debug, a.offset),
                                    seeds))
        kinds = [("defaults", "configured defaults"), ("debug", "d2r-debug's, from each frame"),
                 ("suggestion", "d2r-calibrate's suggestion, from all 10")]
        for key, label in kinds:
            if key not in results[0]:
                continue
            cols = []
            for orb in (0, 1):
                errs = [abs(e) for r in results for e in r[key][orb]]
                cols += [max(errs), sum(errs) / len(errs)]
            print(f"{mode:<12} {label:<38} {cols[0]:6.2f} {cols[1]:6.2f} {cols[2]:6.2f} {cols[3]:6.2f}")
        for key, label in (("floor", "best range for them, knowing truth"),
                           ("joint", "  the same, for calibration frames too")):
            worst = [max(r[key][orb] for r in results) for orb in (0, 1)]
            print(f"{mode:<12} {label:<38} {worst[0]:6.2f} {'':>6} {worst[1]:6.2f} {'':>6}")
        if results[0]["objects"]:
            cols = []
            for orb, name in ((0, "health"), (1, "mana")):
                errs = [abs(e) for r in results
                        for e, o in zip(r["suggestion"][orb], r["objects"]) if o != name]
                cols += [max(errs), sum(errs) / len(errs)]
            print(f"{mode:<12} {'  the same, frames without an object':<38} {cols[0]:6.2f} {cols[1]:6.2f} "
                  f"{cols[2]:6.2f} {cols[3]:6.2f}")
        # Held-out frames the suggestion misreads: does the tool show them to the user?
        missed = flagged = beside = alarms = alarmsBeside = fine = 0
        for r in results:
            for orb in (0, 1):
                for e, fl in zip(r["suggestion"][orb], r["flags"]):
                    own, off = fl[orb]
                    if abs(e) > MISREAD:
                        missed += 1
                        flagged += own
                        beside += off
                    else:
                        fine += 1
                        alarms += own
                        alarmsBeside += off
        print(f"{mode:<12} held-out readings misread by > {MISREAD}: {missed}; flagged by the tool given "
              f"those frames: {flagged}, under the checked range: {beside}; "
              f"flags on the {fine} others: {alarms}, under the checked range: {alarmsBeside}")
        right = cases = 0
        per_seed = []
        for seed, r in zip(seeds, results):
            for orb in (0, 1):
                worst = max(abs(e) for e in r["suggestion"][orb])
                trusted = r["trust"][orb]
                cases += 1
                right += trusted == (worst <= MISREAD)
                per_seed.append(f"{seed}{'hm'[orb]}:{worst:.2f}{'' if trusted else '?'}")
        print(f"{mode:<12} trust verdict right (untrusted exactly where a held-out frame "
              f"misreads by > {MISREAD}): {right} of {cases}")
        if results[0]["objects"]:
            # The same, judged on the held-out frames without an object over that strip: no
            # calibration frame can foresee an object over a frame to come.
            plain_right = 0
            for r in results:
                for orb, name in ((0, "health"), (1, "mana")):
                    worst = max([abs(e) for e, o in zip(r["suggestion"][orb], r["objects"])
                                 if o != name] or [0])
                    plain_right += r["trust"][orb] == (worst <= MISREAD)
            print(f"{mode:<12}   the same, judged on the frames without an object: "
                  f"{plain_right} of {cases}")
        # The goals: at the floor (the best range for calibration and held-out frames together)
        # where that floor is low, within 1.5 on frames without an object, every misread
        # flagged under the checked range with few false alarms, the verdict right.
        at_floor = low = 0
        off_floor = []
        for seed, r in zip(seeds, results):
            for orb in (0, 1):
                if r["joint"][orb] > 1.2:
                    continue
                low += 1
                worst = max(abs(e) for e in r["suggestion"][orb])
                if worst <= r["joint"][orb] + 0.3:
                    at_floor += 1
                else:
                    off_floor.append(f"{seed}{'hm'[orb]}:{worst:.2f}>{r['joint'][orb]:.2f}")
        print(f"{mode:<12} goals: worst within floor + 0.3 on {at_floor} of {low} sets whose floor is "
              f"<= 1.2 ({' '.join(off_floor) or 'all'}); misreads flagged {beside} of {missed}; "
              f"well-read flagged {alarmsBeside} of {fine} ({100 * alarmsBeside / max(1, fine):.1f} %); "
              f"verdict right {right} of {cases} ({100 * right / cases:.0f} %)")
        print(f"{'':<12} worst per seed and orb (? untrusted): {' '.join(per_seed)}")
        for key, label in (("floor", "best range for them"), ("joint", "for calibration frames too")):
            print(f"{'':<12} {label + ', per seed and orb:':<38} "
                  + " ".join(f"{s}{'hm'[o]}:{r[key][o]:.2f}" for s, r in zip(seeds, results)
                             for o in (0, 1)))
    return status


if __name__ == "__main__":
    sys.exit(main())
