#!/usr/bin/python3
"""The Killing fields of surfaces of revolution, found by tanfield.smoothest with the Killing energy.

A Killing field is a rigid motion along the surface: the Killing energy (the symmetric part of the field's
derivative) vanishes. Surfaces of revolution have one, the rotation about their axis (a sphere has three), so the
smoothest unit field of the Killing energy is that rotation, up to the mesh's discretisation error, and its eigenvalue
is tiny next to the Connection energy's, which no field of these surfaces can make vanish.

usage: examples/python/killing_fields.py [image.png]      (default: killing_fields.png in the current folder)

Needs the module on the path, for example from the source tree after scripts/setup:
    PYTHONPATH=build/python /usr/bin/python3 examples/python/killing_fields.py out/killing_fields.png
"""
import sys

import matplotlib
import numpy as np

import tanfield

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after choosing the back end)
from matplotlib.collections import PolyCollection  # noqa: E402


def revolve(profile, n, closed):
    """The surface swept by the profile points (r, z) about the z axis, n steps around, counter-clockwise triangles
    seen from outside. closed: the profile is a closed curve (a torus); else an open one (a tube with two rims)."""
    m = len(profile)
    u = np.arange(n) * 2 * np.pi / n
    r, z = profile[:, 0], profile[:, 1]
    vertices = np.stack([np.outer(np.cos(u), r), np.outer(np.sin(u), r), np.tile(z, (n, 1))], axis=-1).reshape(-1, 3)
    rows = m if closed else m - 1
    i, j = np.meshgrid(np.arange(n), np.arange(rows), indexing="ij")
    a, b = (i * m + j).ravel(), (((i + 1) % n) * m + j).ravel()
    c, d = (((i + 1) % n) * m + (j + 1) % m).ravel(), (i * m + (j + 1) % m).ravel()
    return vertices, np.concatenate([np.stack([a, c, b], 1), np.stack([a, d, c], 1)])


def icosphere(level):
    p = (1 + 5 ** 0.5) / 2
    vertices = [np.array(c, float) / np.linalg.norm(c) for c in
                [(-1, p, 0), (1, p, 0), (-1, -p, 0), (1, -p, 0), (0, -1, p), (0, 1, p), (0, -1, -p), (0, 1, -p), (p, 0, -1), (p, 0, 1), (-p, 0, -1), (-p, 0, 1)]]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2), (10, 7, 6), (7, 1, 8),
             (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5), (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(level):
        middle = {}

        def mid(a, b):
            key = (min(a, b), max(a, b))
            if key not in middle:
                v = vertices[a] + vertices[b]
                vertices.append(v / np.linalg.norm(v))
                middle[key] = len(vertices) - 1
            return middle[key]
        faces = [f for a, b, c in faces for x, y, z in [(mid(a, b), mid(b, c), mid(c, a))] for f in ((a, x, z), (b, y, x), (c, z, y), (x, y, z))]
    return np.array(vertices), np.array(faces)


def rigid_motion_fit(vertices, field):
    """The rotation w x p + t closest to the field (least squares): its unit axis and the largest deviation from it
    over the largest vector."""
    A = np.zeros((3 * len(vertices), 6))
    for k in range(3):
        A[:, k] = np.cross(np.eye(3)[k], vertices).ravel()
        A[k::3, 3 + k] = 1
    x = np.linalg.lstsq(A, field.ravel(), rcond=None)[0]
    deviation = np.abs(A @ x - field.ravel()).max() / np.abs(field).max()
    axis = x[:3] / np.linalg.norm(x[:3])
    return np.where(np.abs(axis) < 5e-4, 0.0, axis), deviation  # no -0.000 in the print


def draw(ax, vertices, triangles, field, title):
    a, e = np.radians(-35.0), np.radians(35.0)
    view = np.array([[1, 0, 0], [0, np.cos(e), -np.sin(e)], [0, np.sin(e), np.cos(e)]]) @ \
        np.array([[np.cos(a), -np.sin(a), 0], [np.sin(a), np.cos(a), 0], [0, 0, 1]]) @ np.array([[1, 0, 0], [0, 0, 1], [0, -1, 0]])
    p, f = vertices @ view.T, field @ view.T
    corners = p[triangles]
    normals = np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])
    shade = 0.35 + 0.6 * np.abs(normals[:, 2]) / np.maximum(np.linalg.norm(normals, axis=1), 1e-300)
    order = np.argsort(corners[:, :, 2].mean(axis=1))
    ax.add_collection(PolyCollection(corners[order][:, :, :2], facecolors=np.outer(shade[order], [0.85, 0.82, 0.75]), edgecolors="none"))
    vertex_normals = tanfield.vertex_normals(vertices, triangles) @ view.T
    visible = np.where(vertex_normals[:, 2] > 0)[0][::2]
    size = np.linalg.norm(p.max(axis=0) - p.min(axis=0))
    d = f[visible] / np.abs(f).max() * 0.06 * size
    ax.quiver(p[visible, 0], p[visible, 1], d[:, 0], d[:, 1], color="#b3261e", angles="xy", scale_units="xy", scale=1, width=0.003, zorder=3)
    ax.set_xlim(p[:, 0].min() - 0.05 * size, p[:, 0].max() + 0.05 * size)
    ax.set_ylim(p[:, 1].min() - 0.05 * size, p[:, 1].max() + 0.05 * size)
    ax.set_aspect("equal")
    ax.axis("off")
    ax.set_title(title)


def main():
    image = sys.argv[1] if len(sys.argv) > 1 else "killing_fields.png"
    v = np.linspace(0, 2 * np.pi, 24, endpoint=False)
    z = np.linspace(-1.0, 1.0, 25)
    surfaces = {
        "torus": revolve(np.stack([1 + 0.4 * np.cos(v), 0.4 * np.sin(v)], 1), 60, True),
        "vase": revolve(np.stack([0.6 + 0.25 * np.sin(2.5 * z + 0.5), z], 1), 60, False),
        "sphere": icosphere(3),
    }
    figure, axes = plt.subplots(1, 3, figsize=(15, 5.5), dpi=80)
    for ax, (name, (vertices, triangles)) in zip(axes, surfaces.items()):
        field, killing = tanfield.smoothest(vertices, triangles, energy="killing")
        _, connection = tanfield.smoothest(vertices, triangles, energy="connection")
        axis, deviation = rigid_motion_fit(vertices, field)
        print("%-6s %5d vertices: Killing eigenvalue %.3g (Connection's %.3g); a rotation about (%.3f, %.3f, %.3f) to %.2g"
              % (name, len(vertices), killing, connection, *axis, deviation))
        draw(ax, vertices, triangles, field, "%s: Killing eigenvalue %.2g" % (name, killing))
    figure.tight_layout()
    figure.savefig(image, facecolor="white")
    print("Wrote", image)


if __name__ == "__main__":
    main()
