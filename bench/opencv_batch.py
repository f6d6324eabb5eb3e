#!/usr/bin/python3
"""What a user would write instead of d2r-calibrate: a process pool over the frames, each
read with OpenCV, its four regions converted to HSV and tested with inRange against the
default ranges (OpenCV's 8-bit hue is degrees / 2). Prints each region's match share.

usage: opencv_batch.py FRAME...
"""
import os
import sys
from multiprocessing import Pool

import cv2

# x0, y0, x1, y1 of the regions on a 1920x1080 frame.
REGIONS = {
    "health_globe": (240, 870, 600, 1080),
    "mana_globe": (1330, 870, 1690, 1080),
    "health_slice": (415, 915, 425, 1060),
    "mana_slice": (1505, 915, 1515, 1060),
}
# The default ranges in OpenCV's units: health wraps past 360, so it takes two tests.
HEALTH = [((175, 60, 20), (179, 255, 255)), ((0, 60, 20), (5, 255, 255))]
MANA = [((113, 100, 20), (120, 255, 255))]


def measure(path):
    img = cv2.imread(path, cv2.IMREAD_COLOR)
    if img is None:
        return path, None
    shares = {}
    for name, (x0, y0, x1, y1) in REGIONS.items():
        hsv = cv2.cvtColor(img[y0:y1, x0:x1], cv2.COLOR_BGR2HSV)
        ranges = HEALTH if name.startswith("health") else MANA
        mask = None
        for lo, hi in ranges:
            m = cv2.inRange(hsv, lo, hi)
            mask = m if mask is None else cv2.bitwise_or(mask, m)
        shares[name] = cv2.countNonZero(mask) / mask.size
    return path, shares


def init():
    cv2.setNumThreads(1)  # one process a core already


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    with Pool(os.cpu_count(), initializer=init) as pool:
        for path, shares in pool.imap(measure, sys.argv[1:]):
            if shares is None:
                print(f"{path}: cannot read", file=sys.stderr)
                return 1
            print(path, " ".join(f"{k}={v * 100:.1f}%" for k, v in shares.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
