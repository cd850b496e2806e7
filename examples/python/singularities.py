#!/usr/bin/python3
"""Where the bunny's fields wind: tanfield.singularities of its solved fields and of its smoothest ones.

Every triangle gets an index, the number of turns the field makes around it (measured with the transport of the
Phong surface): +1 around a source, sink or vortex, -1 at a saddle, 0 almost everywhere. On a closed mesh the
indices of a field without zero vectors add up to the Euler characteristic V - E + T (Poincare-Hopf), here 2.

usage: examples/python/singularities.py [image.png]      (default: singularities.png in the current folder)

Needs the module on the path, for example from the source tree after scripts/setup:
    PYTHONPATH=build/python /usr/bin/python3 examples/python/singularities.py out/singularities.png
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


def euler_characteristic(vertices, triangles):
    edges = np.unique(np.sort(np.concatenate([triangles[:, [0, 1]], triangles[:, [1, 2]], triangles[:, [2, 0]]]), axis=1), axis=0)
    return len(vertices) - len(edges) + len(triangles)


def draw(ax, vertices, triangles, normals, field, index, title, azimuth):
    """The mesh from one side with the field's arrows; singular triangles painted red (positive) or blue (negative)."""
    a = np.radians(azimuth)
    view = np.array([[np.cos(a), 0, np.sin(a)], [0, 1, 0], [-np.sin(a), 0, np.cos(a)]])
    p, n, f = (vertices - vertices.mean(axis=0)) @ view.T, normals @ view.T, field @ view.T
    corners = p[triangles]
    face = np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])
    shade = 0.35 + 0.6 * np.abs(face[:, 2]) / np.maximum(np.linalg.norm(face, axis=1), 1e-300)
    colours = np.outer(shade, [0.85, 0.82, 0.75])
    colours[index > 0], colours[index < 0] = [0.85, 0.1, 0.1], [0.1, 0.35, 0.9]
    order = np.argsort(corners[:, :, 2].mean(axis=1))
    ax.add_collection(PolyCollection(corners[order][:, :, :2], facecolors=colours[order], edgecolors="none"))
    size = np.linalg.norm(p.max(axis=0) - p.min(axis=0))
    length = np.linalg.norm(f, axis=1)
    visible = np.where((n[:, 2] > 0.2) & (length > 0))[0][::2]
    d = f[visible] / length[visible, None] * 0.025 * size
    ax.quiver(p[visible, 0], p[visible, 1], d[:, 0], d[:, 1], color="#555555", angles="xy", scale_units="xy", scale=1, width=0.0025, zorder=3)
    # A ring around each singular triangle facing the camera, so that small ones show.
    front = np.where(np.isfinite(index) & (index != 0) & (face[:, 2] > 0))[0]
    centres = corners[front].mean(axis=1)
    ax.scatter(centres[:, 0], centres[:, 1], s=160, facecolors="none", edgecolors=["#d91a1a" if index[t] > 0 else "#1a59e6" for t in front], linewidths=2, zorder=4)
    ax.set_xlim(p[:, 0].min() - 0.05 * size, p[:, 0].max() + 0.05 * size)
    ax.set_ylim(p[:, 1].min() - 0.05 * size, p[:, 1].max() + 0.05 * size)
    ax.set_aspect("equal")
    ax.axis("off")
    ax.set_title(title)


def main():
    image = sys.argv[1] if len(sys.argv) > 1 else "singularities.png"
    vertices, triangles, _ = tanfield.read_ply(EXAMPLES / "bunny.ply")
    constrained, vectors = tanfield.read_constraints(EXAMPLES / "bunny_constraints.txt")
    normals = tanfield.vertex_normals(vertices, triangles)
    normals /= np.linalg.norm(normals, axis=1)[:, None]
    print("bunny: %d vertices, %d triangles, Euler characteristic %d" % (len(vertices), len(triangles), euler_characteristic(vertices, triangles)))

    fields = {}
    for energy in ("connection", "killing"):
        fields["%s, 4 constraints" % energy] = tanfield.solve(vertices, triangles, constrained, vectors, energy=energy)
        fields["%s, smoothest" % energy] = tanfield.smoothest(vertices, triangles, energy=energy)[0]
    figure, axes = plt.subplots(2, 2, figsize=(11, 11), dpi=80)
    for ax, (name, field) in zip(axes.ravel(), fields.items()):
        index = tanfield.singularities(vertices, triangles, field)
        print("%-24s %d positive, %d negative triangles, %d with a zero vector; indices sum to %g"
              % (name, np.sum(index > 0), np.sum(index < 0), np.sum(np.isnan(index)), np.nansum(index)))
        draw(ax, vertices, triangles, normals, field, index, name, -60.0)
    figure.tight_layout()
    figure.savefig(image, facecolor="white")
    print("Wrote", image)


if __name__ == "__main__":
    main()
