#!/usr/bin/python3
"""A field aligned with the boundary of a flat annulus, with one more direction inside: hard, then soft.

usage: examples/python/boundary_and_soft.py [image.png]      (default: boundary_and_soft.png in the current folder)

Needs the module on the path, for example from the source tree after scripts/setup:
    PYTHONPATH=build/python /usr/bin/python3 examples/python/boundary_and_soft.py out/boundary_and_soft.png
"""
import sys

import matplotlib
import numpy as np

import tanfield

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after choosing the back end)


def annulus(inner=0.4, outer=1.0, rings=8, segments=48):
    """Flat annulus, counter-clockwise triangles seen from +z."""
    angles = 2.0 * np.pi * np.arange(segments) / segments
    radii = np.linspace(inner, outer, rings + 1)
    vertices = np.vstack([np.c_[r * np.cos(angles), r * np.sin(angles), np.zeros(segments)] for r in radii])
    index = lambda j, i: j * segments + i % segments
    triangles = []
    for j in range(rings):
        for i in range(segments):
            triangles += [[index(j, i), index(j + 1, i), index(j + 1, i + 1)], [index(j, i), index(j + 1, i + 1), index(j, i + 1)]]
    return vertices, np.array(triangles)


vertices, triangles = annulus()
# The boundary's tangents: counter-clockwise on the outer circle, clockwise on the inner one (interior on the left).
boundary, tangents = tanfield.boundary_tangents(vertices, triangles)
# One more constraint in the middle of the ring, pointing outwards.
middle = 4 * 48
constrained = np.r_[boundary, middle]
vectors = np.vstack([tangents, [1.0, 0.0, 0.0]])

fields = {"hard": tanfield.solve(vertices, triangles, constrained, vectors)}
# Soft: the boundary gives way a little, the middle constraint a lot (np.inf would keep it hard).
weights = np.r_[np.full(len(boundary), 50.0), 0.5]
solver = tanfield.Solver(vertices, triangles, constrained, weights=weights)
fields["soft (boundary 50, middle 0.5)"] = solver.solve(vectors)
for name, field in fields.items():
    radial = vertices[boundary] / np.linalg.norm(vertices[boundary], axis=1)[:, None]
    print(f"{name}: largest radial part on the boundary {np.abs(np.sum(field[boundary] * radial, axis=1)).max():.2e}, "
          f"middle vector {np.round(field[middle], 3)}")

figure, axes = plt.subplots(1, 2, figsize=(10, 5))
for ax, (name, field) in zip(axes, fields.items()):
    ax.triplot(vertices[:, 0], vertices[:, 1], triangles, color="#cccccc", linewidth=0.5)
    ax.quiver(vertices[:, 0], vertices[:, 1], field[:, 0], field[:, 1], color="#b3261e", angles="xy", scale=25, width=0.004)
    ax.quiver(*vertices[middle, :2], *vectors[-1, :2], color="#1b7f3b", angles="xy", scale=6, width=0.008)
    ax.set_title(name)
    ax.set_aspect("equal")
    ax.axis("off")
figure.tight_layout()
out = sys.argv[1] if len(sys.argv) > 1 else "boundary_and_soft.png"
figure.savefig(out, dpi=100)
print("wrote", out)
