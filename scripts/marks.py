"""The singularity marks shared by scripts/render, scripts/view and scripts/glyphs: which triangles and vertices
are marked, their colours, and the legend's words. numpy only.

A triangle of non-zero index is marked with a dot, a vertex where the field is zero and winds around its
one-ring with a ring-shaped mark: red for a positive index, blue for a negative one. Indices are in turns; an
N-field's are multiples of 1/N and are named as fractions (+1/4).
"""
from fractions import Fraction

import numpy as np

POSITIVE, NEGATIVE = np.array([0.85, 0.1, 0.1]), np.array([0.1, 0.35, 0.9])
KINDS = {'triangle': 'dot: a triangle', 'vertex': 'ring: a vertex where the field is zero'}


def singular(index):
    """Positions of the finite, non-zero values."""
    index = np.asarray(index, float)
    return np.where(np.isfinite(index) & (index != 0))[0]


def colour(value):
    return POSITIVE if value > 0 else NEGATIVE


def name(value, symmetry, minus='\u2212'):
    """An index in turns as a signed fraction of the field's unit 1/N: +1, \u22121, +1/4, +1/2."""
    f = Fraction(int(round(value * symmetry)), symmetry)
    return ('+' if f > 0 else minus if f < 0 else '') + str(abs(f))


def legend(triangle_index, vertex_index, symmetry, minus='\u2212'):
    """Legend rows (kind, value, count, text) for every index value of the marked triangles and vertices, the
    positive ones first, largest first within a sign."""
    rows = []
    for kind, index in (('triangle', triangle_index), ('vertex', vertex_index)):
        values = np.asarray(index, float)[singular(index)]
        for value in sorted(set(values.tolist()), key=lambda v: (v < 0, -abs(v))):
            count = int((values == value).sum())
            rows.append((kind, value, count, '%s of index %s (%d)' % (KINDS[kind], name(value, symmetry, minus), count)))
    return rows


def summary(triangle_index, vertex_index):
    """'3 singular triangles (2 positive, 1 negative), 1 singular vertex (0 positive, 1 negative)'."""
    parts = []
    for kind, index in (('triangle', triangle_index), ('vertex', vertex_index)):
        values = np.asarray(index, float)[singular(index)]
        plural = kind if len(values) == 1 else {'triangle': 'triangles', 'vertex': 'vertices'}[kind]
        parts.append('%d singular %s (%d positive, %d negative)' % (len(values), plural, (values > 0).sum(), (values < 0).sum()))
    return ', '.join(parts)
