"""The first view of scripts/render and scripts/view, taken from the mesh's shape: which axis is up, which side
the camera looks at, and from how high. numpy only.

The up axis is y (the convention of scanned models, the bunny's) unless the shape says z: z much the longest of
the bounding box's sides (1.5 times each other one: a figure standing on z) or much the thinnest (under half the
next: a plate or a part lying flat on z). A model much thinner along its up axis than across (under half) is seen
from higher up, as its broad face is what there is to see. Around the up axis, azimuth 0 looks across the
model's narrowest horizontal spread (the horizontal principal axis of least spread of its surface), so that the
camera faces its broad side.
"""
import numpy as np

AXES = {'x': 0, 'y': 1, 'z': 2}
DEFAULT_AZIMUTH = -30.0
DEFAULT_ELEVATION = 15.0
# For models thinner along the up axis than half their width.
FLAT_ELEVATION = 40.0


def parse_up(text):
    """'x', 'y', 'z' with an optional sign: the unit vector; ValueError for anything else."""
    t = text.strip().lower()
    sign = -1.0 if t.startswith('-') else 1.0
    t = t.lstrip('+-')
    if t not in AXES:
        raise ValueError('--up wants x, y or z, optionally signed (-z): %s' % text)
    up = np.zeros(3)
    up[AXES[t]] = sign
    return up


def joined_values(argv, options):
    """argv with "--option X" joined into "--option=X" for the options given, so that a value starting with a minus
    (--view -1,0,0, --up -z) is not taken for an option."""
    out = []
    for word in argv:
        if out and out[-1] in options:
            out[-1] = out[-1] + '=' + word
        else:
            out.append(word)
    return out


def extents(positions):
    finite = positions[np.all(np.isfinite(positions), axis=1)]
    if not len(finite):
        return np.zeros(3)
    return finite.max(axis=0) - finite.min(axis=0)


def up_axis(positions):
    """The up axis from the bounding box, as the module's text says: (unit vector, why)."""
    e = extents(positions)
    up = np.zeros(3)
    others = e[[0, 1]]
    if e[2] >= 1.5 * others.max() and e[2] > 0:
        up[2] = 1.0
        return up, 'z (the longest side)'
    middle = np.sort(e)[1]
    if e[2] < 0.5 * middle and e[2] <= e[:2].min():
        up[2] = 1.0
        return up, 'z (the thinnest side)'
    up[1] = 1.0
    return up, 'y'


def flat_along(positions, up):
    """True when the model is under half as thick along up as its smallest width across."""
    e = extents(positions)
    k = int(np.argmax(np.abs(up)))
    across = np.delete(e, k)
    return e[k] < 0.5 * across.min()


def horizontal_axes(positions, triangles, up):
    """Two unit vectors across up: (right at azimuth 0, toward the camera at azimuth 0). The second is the
    horizontal principal axis of least spread of the surface (area-weighted triangle centres, or the vertices
    when there are no triangles), signed so that its largest component is positive."""
    points = positions[np.all(np.isfinite(positions), axis=1)]
    weights = np.ones(len(points))
    if len(triangles):
        p = positions[triangles]
        area = np.linalg.norm(np.cross(p[:, 1] - p[:, 0], p[:, 2] - p[:, 0]), axis=1)
        good = np.isfinite(area) & (area > 0)
        if good.any():
            points, weights = p[good].mean(axis=1), area[good]
    # An orthonormal pair across up, then the principal axes of the spread in that plane.
    helper = np.eye(3)[int(np.argmin(np.abs(up)))]
    a = np.cross(up, helper)
    a /= np.linalg.norm(a)
    b = np.cross(up, a)
    toward = b
    if len(points) > 1 and weights.sum() > 0:
        centre = (points * weights[:, None]).sum(axis=0) / weights.sum()
        q = np.stack([(points - centre) @ a, (points - centre) @ b], axis=1)
        cov = (q * weights[:, None]).T @ q / weights.sum()
        values, vectors = np.linalg.eigh(cov)
        if np.all(np.isfinite(values)) and values[1] > values[0] * (1 + 1e-6):
            toward = vectors[0, 0] * a + vectors[1, 0] * b
    toward = toward / np.linalg.norm(toward)
    if toward[int(np.argmax(np.abs(toward)))] < 0:
        toward = -toward
    right = np.cross(up, toward)
    return right / np.linalg.norm(right), toward


def camera(positions, triangles, azimuth=None, elevation=None, view=None, up=None):
    """Rows: image right, image up, toward the camera (unit, right-handed), and the up axis' description.
    view (a direction the camera looks in) replaces azimuth and elevation; up (a unit vector) the shape's."""
    reason = 'given'
    if up is None:
        up, reason = up_axis(positions)
    if view is not None:
        back = -np.asarray(view, float) / np.linalg.norm(view)
        if abs(back @ up) > 0.99:
            # Looking along the up axis: the image's up is the horizontal axis the camera would face.
            image_up = horizontal_axes(positions, triangles, up)[1] * (-np.sign(back @ up) or 1.0)
        else:
            image_up = up - (back @ up) * back
        image_up /= np.linalg.norm(image_up)
        right = np.cross(image_up, back)
        return np.stack([right, image_up, back]), reason
    if azimuth is None:
        azimuth = DEFAULT_AZIMUTH
    if elevation is None:
        elevation = FLAT_ELEVATION if flat_along(positions, up) else DEFAULT_ELEVATION
    right0, toward0 = horizontal_axes(positions, triangles, up)
    a, e = np.radians(azimuth), np.radians(elevation)
    # Turned by the azimuth about up, then raised by the elevation (the camera above, looking down).
    right = np.cos(a) * right0 + np.sin(a) * toward0
    back = np.cos(a) * toward0 - np.sin(a) * right0
    image_up = np.cos(e) * up - np.sin(e) * back
    back = np.sin(e) * up + np.cos(e) * back
    return np.stack([right, image_up, back]), reason
