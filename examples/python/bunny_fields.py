#!/usr/bin/python3
"""The bunny's fields from Python: the three energies, then one Solver re-solved for rotated constraints.

usage: examples/python/bunny_fields.py [image.png]      (default: bunny_fields.png in the current folder)

Needs the module on the path, for example from the source tree after scripts/setup:
    PYTHONPATH=build/python /usr/bin/python3 examples/python/bunny_fields.py out/bunny_fields.png
"""
import pathlib
import sys

import matplotlib
import numpy as np

import tanfield

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after choosing the back end)
from matplotlib.collections import PolyCollection  # noqa: E402

EXAMPLES = pathlib.Path(__file__).resolve().parents[1]


def rotate_about(vectors, axes, degrees):
    """Each vector turned by the angle about its unit axis (Rodrigues' formula)."""
    a = np.radians(degrees)
    return (vectors * np.cos(a) + np.cross(axes, vectors) * np.sin(a)
            + axes * np.einsum("ij,ij->i", axes, vectors)[:, None] * (1.0 - np.cos(a)))


def draw(ax, vertices, triangles, normals, field, constrained, title):
    """The mesh shaded, seen from the front-left, with an arrow of fixed length per visible vertex."""
    a, e = np.radians(-60.0), np.radians(15.0)
    ry = np.array([[np.cos(a), 0, np.sin(a)], [0, 1, 0], [-np.sin(a), 0, np.cos(a)]])
    rx = np.array([[1, 0, 0], [0, np.cos(e), -np.sin(e)], [0, np.sin(e), np.cos(e)]])
    view = rx @ ry
    p, n, f = (vertices - vertices.mean(axis=0)) @ view.T, normals @ view.T, field @ view.T

    corners = p[triangles]
    face_normals = np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])
    shade = 0.35 + 0.6 * np.abs(face_normals[:, 2]) / np.maximum(np.linalg.norm(face_normals, axis=1), 1e-300)
    order = np.argsort(corners[:, :, 2].mean(axis=1))  # far to near
    ax.add_collection(PolyCollection(corners[order][:, :, :2], facecolors=np.outer(shade[order], [0.85, 0.82, 0.75]), edgecolors="none"))

    size = np.linalg.norm(p.max(axis=0) - p.min(axis=0))
    length = np.linalg.norm(f, axis=1)
    visible = np.where((n[:, 2] > 0.2) & (length > 0))[0]
    d = f[visible] / length[visible, None] * 0.03 * size
    ax.quiver(p[visible, 0], p[visible, 1], d[:, 0], d[:, 1], color="#b3261e", angles="xy", scale_units="xy",
              scale=1, width=0.003, headwidth=3.5, headlength=3.5, headaxislength=3, zorder=3)
    ax.scatter(p[constrained, 0], p[constrained, 1], s=30, color="#1f4e9e", zorder=4)
    pad = 0.05 * size
    ax.set_xlim(p[:, 0].min() - pad, p[:, 0].max() + pad)
    ax.set_ylim(p[:, 1].min() - pad, p[:, 1].max() + pad)
    ax.set_aspect("equal")
    ax.axis("off")
    ax.set_title(title)


def main():
    image = sys.argv[1] if len(sys.argv) > 1 else "bunny_fields.png"
    vertices, triangles, normals = tanfield.read_ply(EXAMPLES / "bunny.ply")
    constrained, vectors = tanfield.read_constraints(EXAMPLES / "bunny_constraints.txt")
    print("bunny: %d vertices, %d triangles, %d constraints" % (len(vertices), len(triangles), len(constrained)))

    fields = {}
    for energy in ("connection", "hodge", "killing"):
        fields[energy] = tanfield.solve(vertices, triangles, constrained, vectors, energy=energy)
        print("%-10s energy %.6g" % (energy, tanfield.energy(vertices, triangles, fields[energy], energy=energy)))

    # One factorisation, then a solve per set of vectors: the constraints turned about their normals.
    solver = tanfield.Solver(vertices, triangles, constrained, energy="connection")
    unit = solver.normals
    turned = {}
    for degrees in (45, 90, 135):
        turned[degrees] = solver.solve(rotate_about(vectors, unit[constrained], degrees))
    stats = solver.statistics
    print("Solver: assembly %.4f s, factorisation %.4f s, last re-solve %.4f s"
          % (stats["assembly_seconds"], stats["factorization_seconds"], stats["last_solve_seconds"]))

    figure, axes = plt.subplots(2, 3, figsize=(15, 10), dpi=80)
    for ax, (energy, field) in zip(axes[0], fields.items()):
        draw(ax, vertices, triangles, unit, field, constrained, energy.capitalize())
    for ax, (degrees, field) in zip(axes[1], turned.items()):
        draw(ax, vertices, triangles, unit, field, constrained, "Connection, constraints turned %d\N{DEGREE SIGN}" % degrees)
    figure.tight_layout()
    figure.savefig(image, facecolor="white")
    print("Wrote", image)


if __name__ == "__main__":
    main()
