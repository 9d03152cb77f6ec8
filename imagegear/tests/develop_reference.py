#!/usr/bin/python3
"""Independent computation of camera-raw development for uniform patches.

Reads JSON on stdin: the working space (primaries and white as CIE xyY, tone
exponents), the XYZ-to-camera matrix with its reference white, black and white
levels, white-balance multipliers (red, green, blue) and the raw samples of
each patch (red, green, blue). Writes JSON: each patch's developed red, green,
blue as 16-bit values. Every matrix is built and inverted with numpy.
"""
import json
import sys

import numpy as np

D50 = np.array([0.96422, 1.0, 0.82521])
BRADFORD = np.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]])
ANCHOR = 0.184187


def xyz_of(x, y):
    return np.array([x / y, 1.0, (1.0 - x - y) / y])


def bradford(src, dst):
    s = BRADFORD @ src
    d = BRADFORD @ dst
    return np.linalg.inv(BRADFORD) @ np.diag(d / s) @ BRADFORD


def working_from_xyz(space):
    prim = np.column_stack([xyz_of(*space[k][:2]) for k in ("red", "green", "blue")])
    white = xyz_of(*space["white"][:2])
    weights = np.linalg.solve(prim, white)
    to_xyz = bradford(white, D50) @ prim @ np.diag(weights)
    return np.linalg.inv(to_xyz)


def clamp3d(rgb):
    t = 1.0
    for v in rgb:
        if v > 1.0:
            t = min(t, (1.0 - ANCHOR) / (v - ANCHOR))
        elif v < 0.0:
            t = min(t, -ANCHOR / (v - ANCHOR))
    if t >= 1.0:
        return rgb
    return np.clip(ANCHOR + t * (rgb - ANCHOR), 0.0, 1.0)


def main():
    job = json.load(sys.stdin)
    space = job["space"]
    camera = np.array(job["camera_matrix"][:9], dtype=float).reshape(3, 3)
    ref = np.array(job["reference_white"], dtype=float)
    camera = camera / (camera @ ref)[:, None]
    camera_to_xyz = np.linalg.inv(camera)
    adapt = bradford(ref, D50)
    from_xyz = working_from_xyz(space)
    gamma = np.array(space["gamma"], dtype=float)
    black, white = job["black"], job["white"]
    scale = white / (white - black) if black < white else 1.0
    wb = np.array(job["white_balance"], dtype=float)
    out = []
    for patch in job["patches"]:
        v = np.array(patch, dtype=float)
        v = np.where(v > black, (v - black) * scale if black > 0 else v, 0.0)
        if np.all(wb > 0):
            v = np.minimum(v * wb, white)
        v = np.minimum(np.round(v), white)  # numpy rounds halves to even
        cam = np.clip(v / white, 0.0, 1.0)
        lin = clamp3d(from_xyz @ (adapt @ (camera_to_xyz @ cam)))
        coded = np.clip(lin, 0.0, 1.0) ** (1.0 / gamma)
        out.append([int(min(max(c * 65535.9999, 0), 65535)) for c in coded])
    json.dump({"patches": out}, sys.stdout)


if __name__ == "__main__":
    main()
