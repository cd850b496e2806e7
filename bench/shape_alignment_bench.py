#!/usr/bin/python3
"""Times principal_curvatures, curvature_alignment and crease_tangents on icospheres (Python module, all threads).

usage: PYTHONPATH=build/python bench/shape_alignment_bench.py LEVEL [LEVEL ...] [--repeats N]

Each level's icosphere (10 * 4^level + 2 vertices) has its vertices moved radially by up to 10% of the mean edge
length (seeded), so the surface has creases to find at small thresholds, and area-weighted normals. Prints one
Markdown row per level: vertices, then the best of N wall-clock times in seconds.
"""
import argparse
import time

import numpy as np

import tanfield


def icosphere(level):
    p = (1.0 + 5.0 ** 0.5) / 2.0
    vertices = np.array([[-1, p, 0], [1, p, 0], [-1, -p, 0], [1, -p, 0], [0, -1, p], [0, 1, p], [0, -1, -p], [0, 1, -p],
                         [p, 0, -1], [p, 0, 1], [-p, 0, -1], [-p, 0, 1]], dtype=float)
    faces = np.array([[0, 11, 5], [0, 5, 1], [0, 1, 7], [0, 7, 10], [0, 10, 11], [1, 5, 9], [5, 11, 4], [11, 10, 2], [10, 7, 6],
                      [7, 1, 8], [3, 9, 4], [3, 4, 2], [3, 2, 6], [3, 6, 8], [3, 8, 9], [4, 9, 5], [2, 4, 11], [6, 2, 10],
                      [8, 6, 7], [9, 8, 1]])
    vertices /= np.linalg.norm(vertices, axis=1)[:, None]
    for _ in range(level):
        edges = np.sort(np.r_[faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]], axis=1)
        unique, inverse = np.unique(edges, axis=0, return_inverse=True)
        middle = vertices[unique[:, 0]] + vertices[unique[:, 1]]
        middle /= np.linalg.norm(middle, axis=1)[:, None]
        m = len(vertices) + inverse.reshape(3, -1).T  # midpoints of edges 01, 12, 20 of each face
        vertices = np.r_[vertices, middle]
        a, b, c = faces.T
        faces = np.r_[np.c_[a, m[:, 0], m[:, 2]], np.c_[b, m[:, 1], m[:, 0]], np.c_[c, m[:, 2], m[:, 1]], m]
    return vertices, faces


def best(repeats, call):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("levels", type=int, nargs="+")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    print("| vertices | principal_curvatures (s) | curvature_alignment (s) | crease_tangents, 10 degrees (s) | crease vertices |")
    print("|---:|---:|---:|---:|---:|")
    for level in args.levels:
        vertices, triangles = icosphere(level)
        edge = np.linalg.norm(vertices[triangles[:, 0]] - vertices[triangles[:, 1]], axis=1).mean()
        rng = np.random.default_rng(0)
        vertices = vertices * (1.0 + 0.1 * edge * rng.uniform(-1.0, 1.0, len(vertices)))[:, None]
        curvatures = best(args.repeats, lambda: tanfield.principal_curvatures(vertices, triangles))
        alignment = best(args.repeats, lambda: tanfield.curvature_alignment(vertices, triangles))
        found = []
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tanfield.TanfieldWarning)
            creases = best(args.repeats, lambda: found.append(len(tanfield.crease_tangents(vertices, triangles, 10.0)[0])))
        print(f"| {len(vertices):,} | {curvatures:.3f} | {alignment:.3f} | {creases:.3f} | {found[-1]:,} |", flush=True)


if __name__ == "__main__":
    main()
