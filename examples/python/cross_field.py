#!/usr/bin/python3
"""A cross field on a CAD-like part: a square plate with a round boss, its top rim sharp, its foot a concave fillet.

The crosses are held along the plate's edge (boundary_tangents) and the boss's sharp rim (crease_tangents), both
with symmetry=4 and hard, and drawn softly toward the principal directions where the surface bends one way more
than the other (curvature_alignment, its weights times a factor): on the boss's side and fillet, around the boss
and down its profile. Between the square edge and the round rim the crosses must turn; held by the boundary and
the crease alone they turn partly on the fillet, with the curvature they keep to its directions there and turn on
the flat plate. The two fields are drawn side by side, singular triangles (+1/4 red, -1/4 blue) marked.

usage: examples/python/cross_field.py [image.png] [weight]   (default: cross_field.png here, weight 2)

Needs the module on the path, for example from the source tree after scripts/setup:
    PYTHONPATH=build/python /usr/bin/python3 examples/python/cross_field.py out/cross_field.png
The command line does the same with `tanfield --in part.ply --symmetry 4 --align-boundary --align-creases 40
--align-curvature 2`.
"""
import sys

import matplotlib
import numpy as np

import tanfield

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after choosing the back end)
from matplotlib.collections import LineCollection, PolyCollection  # noqa: E402


def boss_on_plate(segments=64, height=0.35, top=0.35, slope=60.0, fillet=0.2, plate_rings=7):
    """A square plate [-1, 1]^2 with a round boss in its middle: a flat top of radius `top` at `height`, its rim a sharp
    edge, a conical side at `slope` degrees, and a concave fillet of radius `fillet` down to the plate. Rings of
    `segments` vertices around the z axis (the plate's rings blend from the fillet's foot to the square), triangles
    counter-clockwise from above; the plate's square edge is the boundary."""
    s, c = np.sin(np.radians(slope)), np.cos(np.radians(slope))
    # The fillet's centre ( rc , fillet ) is `fillet` away from the side line and from the plate.
    rc = top + (fillet - (fillet - height) * c) / s
    side_end = (rc - fillet * s, fillet - fillet * c)
    profile = [(top * k / 4, height) for k in range(1, 5)]
    profile += [(top + (side_end[0] - top) * k / 3, height + (side_end[1] - height) * k / 3) for k in range(1, 4)]
    start = np.radians(270.0 - slope)
    profile += [(rc + fillet * np.cos(a), fillet + fillet * np.sin(a)) for a in np.linspace(start, np.radians(270.0), 7)[1:]]
    angles = 2 * np.pi * np.arange(segments) / segments
    circle = np.c_[np.cos(angles), np.sin(angles)]
    square = circle / np.abs(circle).max(axis=1)[:, None]
    rings = [np.c_[r * circle, np.full(segments, z)] for r, z in profile]
    rings += [np.c_[(1 - u) * rc * circle + u * square, np.zeros(segments)] for u in np.arange(1, plate_rings + 1) / plate_rings]
    vertices = np.vstack([[[0.0, 0.0, height]]] + rings)
    m = segments
    triangles = [[0, 1 + i, 1 + (i + 1) % m] for i in range(m)]
    for j in range(len(rings) - 1):
        for i in range(m):
            a, b, c_, d = 1 + j * m + i, 1 + (j + 1) * m + i, 1 + (j + 1) * m + (i + 1) % m, 1 + j * m + (i + 1) % m
            triangles += [[a, b, c_], [a, c_, d]]
    return vertices, np.array(triangles)


def view_matrix(azimuth, elevation):
    a, e = np.radians(azimuth), np.radians(elevation)
    turn = np.array([[np.cos(a), -np.sin(a), 0], [np.sin(a), np.cos(a), 0], [0, 0, 1]])
    tilt = np.array([[1, 0, 0], [0, np.sin(e), np.cos(e)], [0, -np.cos(e), np.sin(e)]])
    return tilt @ turn


def draw(ax, vertices, triangles, normals, directions, index, vertex_index, title):
    """The part seen from above, faces back to front, a cross at every other vertex facing the camera."""
    view = view_matrix(-20.0, 55.0)
    p, n = vertices @ view.T, normals @ view.T
    corners = p[triangles]
    face = np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])
    front = face[:, 2] > 0
    shade = 0.4 + 0.55 * np.abs(face[:, 2]) / np.maximum(np.linalg.norm(face, axis=1), 1e-300)
    colours = np.outer(shade, [0.82, 0.8, 0.74])
    colours[index > 0], colours[index < 0] = [0.85, 0.1, 0.1], [0.1, 0.35, 0.9]
    order = [t for t in np.argsort(corners[:, :, 2].mean(axis=1)) if front[t]]
    ax.add_collection(PolyCollection(corners[order][:, :, :2], facecolors=colours[order], edgecolors="none"))
    size = np.linalg.norm(p.max(axis=0) - p.min(axis=0))
    shown = np.where((n[:, 2] > 0.15) & np.isfinite(directions[:, 0, 0]))[0][::3]
    d = directions[shown] @ view.T * (0.011 * size)
    segments = np.concatenate([np.stack([p[shown, :2] - d[:, k, :2], p[shown, :2] + d[:, k, :2]], axis=1) for k in (0, 1)])
    ax.add_collection(LineCollection(segments, colors="#3a3a3a", linewidths=0.8, zorder=3))
    # A singularity on a vertex (the field zero there): a ring, red for a positive index.
    on = np.where(np.nan_to_num(vertex_index) != 0)[0]
    ax.scatter(p[on, 0], p[on, 1], s=140, facecolors="none", edgecolors=["#d91a1a" if vertex_index[v] > 0 else "#1a59e6" for v in on], linewidths=2, zorder=4)
    ax.set_xlim(p[:, 0].min() - 0.05 * size, p[:, 0].max() + 0.05 * size)
    ax.set_ylim(p[:, 1].min() - 0.05 * size, p[:, 1].max() + 0.05 * size)
    ax.set_aspect("equal")
    ax.axis("off")
    ax.set_title(title)


def main():
    image = sys.argv[1] if len(sys.argv) > 1 else "cross_field.png"
    weight = float(sys.argv[2]) if len(sys.argv) > 2 else 2.0
    vertices, triangles = boss_on_plate()
    normals = tanfield.vertex_normals(vertices, triangles)
    normals /= np.linalg.norm(normals, axis=1)[:, None]
    print("boss on a plate: %d vertices, %d triangles" % (len(vertices), len(triangles)))

    # Hard: the plate's square edge and the boss's sharp rim, each the direction of one of the cross's arms.
    boundary, boundary_tangents = tanfield.boundary_tangents(vertices, triangles, symmetry=4)
    creases, crease_tangents = tanfield.crease_tangents(vertices, triangles, 40, symmetry=4)
    hard = np.r_[boundary, creases]
    hard_vectors = np.vstack([boundary_tangents, crease_tangents])
    # Soft: the principal directions where the creases and the boundary leave a vertex free and the surface bends
    # more one way than the other (the weights are zero on the flat plate and top).
    curved, along, anisotropy = tanfield.curvature_alignment(vertices, triangles, normals, symmetry=4)
    free = ~np.isin(curved, hard) & (anisotropy > 0)
    constrained = np.r_[hard, curved[free]]
    vectors = np.vstack([hard_vectors, along[free]])
    weights = np.r_[np.full(len(hard), np.inf), weight * anisotropy[free]]
    print("%d boundary and %d crease vertices (hard), %d soft curvature constraints, weights %.3g to %.3g"
          % (len(boundary), len(creases), free.sum(), weights[len(hard):].min(), weights[len(hard):].max()))

    fields = {
        "boundary and creases": tanfield.solve(vertices, triangles, hard, hard_vectors, normals=normals, symmetry=4),
        "and curvature (weight %g)" % weight: tanfield.solve(vertices, triangles, constrained, vectors, normals=normals, weights=weights, symmetry=4),
    }
    # The boss's side and fillet (off the flat top and plate): how close one arm of each cross is to the way around.
    height = vertices[:, 2]
    side = (height > 1e-9) & (height < height.max() - 1e-9)
    around = np.c_[-vertices[:, 1], vertices[:, 0], np.zeros(len(vertices))]
    around /= np.maximum(np.linalg.norm(around, axis=1), 1e-300)[:, None]
    figure, axes = plt.subplots(1, 2, figsize=(13, 6.5), dpi=80)
    for ax, (name, field) in zip(axes, fields.items()):
        length = np.linalg.norm(field, axis=2, keepdims=True)
        # Where the field is zero (a singularity on a vertex) there is no direction: NaN, not drawn.
        directions = np.divide(field, length, out=np.full(field.shape, np.nan), where=length > 0)
        index = tanfield.singularities(vertices, triangles, field, normals, symmetry=4)
        vertex_index = tanfield.vertex_singularities(vertices, triangles, field, normals, symmetry=4)
        vertex_index[length[:, 0, 0] > 0] = 0
        follows = np.abs(np.einsum("vkc,vc->vk", directions[side], around[side])).max(axis=1)
        values = np.r_[index[np.isfinite(index) & (index != 0)], vertex_index[np.isfinite(vertex_index) & (vertex_index != 0)]]
        counts = [(value, np.sum(values == value)) for value in np.unique(values)]
        where = ["%+g at %d %s" % (value, count, "place" if count == 1 else "places") for value, count in counts]
        print("%-26s on the boss's side and fillet one arm goes around: median %.4f, least %.4f (cos of the angle); "
              "singularities %s" % (name, np.median(follows), follows.min(), ", ".join(where)))
        draw(ax, vertices, triangles, normals, directions, index, vertex_index, name)
    figure.tight_layout()
    figure.savefig(image, facecolor="white")
    print("Wrote", image)


if __name__ == "__main__":
    main()
