"""Soft constraints and boundary alignment from Python, against the hard solve and the command line."""
import re

import numpy as np
import pytest

import tanfield
from conftest import BUNNY_CONSTRAINTS, BUNNY_PLY, same_bits


def annulus(inner=0.5, outer=1.0, rings=4, segments=32):
    """Flat annulus (inner=0: a disc with a centre vertex), counter-clockwise triangles; circle j holds
    vertices j*segments ... (after the centre for a disc), vertex i at angle 2 pi i / segments."""
    disc = inner == 0.0
    angles = 2.0 * np.pi * np.arange(segments) / segments
    radii = inner + (outer - inner) * np.arange(1 if disc else 0, rings + 1) / rings
    circles = [np.c_[r * np.cos(angles), r * np.sin(angles), np.zeros(segments)] for r in radii]
    vertices = np.vstack(([[0.0, 0.0, 0.0]] if disc else []) + circles)
    first = 1 if disc else 0
    index = lambda j, i: first + j * segments + i % segments
    triangles = [[0, index(0, i), index(0, i + 1)] for i in range(segments)] if disc else []
    for j in range(len(radii) - 1):
        for i in range(segments):
            triangles += [[index(j, i), index(j + 1, i), index(j + 1, i + 1)], [index(j, i), index(j + 1, i + 1), index(j, i + 1)]]
    return vertices, np.array(triangles, dtype=np.int64)


def test_soft_field_converges_to_the_hard_one_like_one_over_the_weight(bunny):
    hard = tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors)
    differences = [np.abs(tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors, weights=w) - hard).max()
                   for w in (1e2, 1e3, 1e4, 1e5)]
    assert differences[-1] > 0.0
    for before, after in zip(differences, differences[1:]):
        assert after <= 0.105 * before


def test_weights_as_number_list_and_infinity(bunny):
    args = (bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors)
    k = len(bunny.constrained)
    assert same_bits(tanfield.solve(*args, weights=3.0), tanfield.solve(*args, weights=[3.0] * k))
    assert same_bits(tanfield.solve(*args, weights=np.inf), tanfield.solve(*args))
    mixed = np.full(k, 5.0)
    mixed[0] = np.inf
    field = tanfield.solve(*args, weights=mixed)
    hard = tanfield.solve(*args)
    assert same_bits(field[bunny.constrained[0]], hard[bunny.constrained[0]])
    assert not np.array_equal(field[bunny.constrained[1]], hard[bunny.constrained[1]])


def test_soft_resolve_equals_one_shot_and_the_command_line(bunny, cli, tmp_path):
    solver = tanfield.Solver(bunny.vertices, bunny.triangles, bunny.constrained, weights=2.5, energy="killing")
    assert solver.statistics["soft_vertices"] == len(set(bunny.constrained.tolist()))
    assert solver.statistics["constrained_vertices"] == 0
    turned = np.cross(solver.normals[bunny.constrained], bunny.vectors)
    first, second = solver.solve(turned), solver.solve(bunny.vectors)
    assert same_bits(first, tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, turned, weights=2.5, energy="killing"))
    result = cli.run("--in", BUNNY_PLY, BUNNY_CONSTRAINTS, "--soft", "2.5", "--energy", "2", "--out", tmp_path / "field.txt")
    assert result.returncode == 0, result.stderr
    assert same_bits(second, np.loadtxt(tmp_path / "field.txt"))


@pytest.mark.parametrize("weights, error, message", [
    (0.0, ValueError, "Every constrained vertex has weight 0, so nothing holds the field: give a constraint a positive weight (infinity: hard)"),
    ([1.0, -2.0, 1.0, 1.0], ValueError, "Constraint 1 has weight -2: weights must be >= 0 (infinity: hard)"),
    ([1.0, 1.0, 1.0, np.nan], ValueError, "Constraint 3 has weight nan: weights must be >= 0 (infinity: hard)"),
    ([1.0, 1.0], ValueError, "Got 2 weights for 4 constraints"),
    ("heavy", TypeError, "weights must be a number or a sequence of numbers, one per constraint; got 'heavy'"),
    ([[1.0, 1.0], [1.0, 1.0]], TypeError, "weights must be a number or a sequence of numbers, one per constraint"),
])
def test_bad_weights_are_refused(bunny, weights, error, message):
    for call in (lambda: tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors, weights=weights),
                 lambda: tanfield.Solver(bunny.vertices, bunny.triangles, bunny.constrained, weights=weights)):
        with pytest.raises(error) as caught:
            call()
        assert str(caught.value).startswith(message)


@pytest.mark.parametrize("scale", [1.0, 1e-8, 1e8])
def test_boundary_tangents_of_a_flat_disc_are_the_circle_tangents(scale):
    vertices, triangles = annulus(inner=0.0)
    indices, tangents = tanfield.boundary_tangents(scale * vertices, triangles)
    assert indices.dtype == np.int64 and tangents.shape == (32, 3)
    np.testing.assert_array_equal(indices, 1 + 3 * 32 + np.arange(32))
    angles = 2.0 * np.pi * np.arange(32) / 32
    assert np.abs(tangents - np.c_[-np.sin(angles), np.cos(angles), np.zeros(32)]).max() < 1e-15
    # The other winding runs the other way round.
    assert np.abs(tanfield.boundary_tangents(scale * vertices, triangles[:, ::-1])[1] + tangents).max() < 1e-15


def test_boundary_tangents_of_a_closed_mesh_and_of_touching_loops():
    tetrahedron = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=float)
    indices, tangents = tanfield.boundary_tangents(tetrahedron, [[0, 2, 1], [0, 1, 3], [1, 2, 3], [0, 3, 2]])
    assert indices.shape == (0,) and tangents.shape == (0, 3)
    bowtie = [[0, 0, 0], [1, 0, 0], [0, 1, 0], [-1, 0, 0], [0, -1, 0]]
    with pytest.warns(tanfield.TanfieldWarning, match=r"Left out 1 boundary vertex on more than two boundary edges \(the first: vertex 0\)"):
        indices, _ = tanfield.boundary_tangents(bowtie, [[0, 1, 2], [0, 3, 4]])
    np.testing.assert_array_equal(indices, [1, 2, 3, 4])


def test_boundary_aligned_field_of_an_annulus_is_tangent_to_both_circles(cli, tmp_path):
    vertices, triangles = annulus()
    indices, tangents = tanfield.boundary_tangents(vertices, triangles)
    field = tanfield.solve(vertices, triangles, indices, tangents)
    radial = vertices / np.linalg.norm(vertices, axis=1)[:, None]
    around = np.c_[-radial[:, 1], radial[:, 0], np.zeros(len(vertices))]
    inner, outer = np.arange(32), np.arange(128, 160)
    assert np.abs(np.sum(field * radial, axis=1)[np.r_[inner, outer]]).max() < 1e-15
    np.testing.assert_allclose(np.sum(field * around, axis=1)[inner], -1.0, atol=1e-15)
    np.testing.assert_allclose(np.sum(field * around, axis=1)[outer], 1.0, atol=1e-15)
    # The command line without a constraint file gives the same bits.
    tanfield.write_ply(tmp_path / "annulus.ply", vertices, triangles, None, np.zeros_like(vertices))
    result = cli.run("--in", tmp_path / "annulus.ply", "--align-boundary", "--out", tmp_path / "field.txt")
    assert result.returncode == 0, result.stderr
    assert same_bits(np.loadtxt(tmp_path / "field.txt"), field)


def test_too_small_soft_weight_on_a_part_only_penalties_hold_is_reported_with_the_weight_needed():
    # The flat annulus's parallel fields cost no Connection energy: one soft constraint alone holds it.
    vertices, triangles = annulus()
    message = r"oo weakly for the solve to honour them to 1e-06 .*: the weight needs to be at least about ([0-9.e+-]+)$"
    try:
        with pytest.warns(tanfield.TanfieldWarning, match=message) as record:
            tanfield.solve(vertices, triangles, [70], [[1.0, 0.0, 0.0]], weights=1e-15)
        needed = float(re.search(message, str(record[0].message)).group(1))
    except tanfield.FactorizationError as error:  # whether the factorisation still succeeds is up to rounding
        needed = float(re.search(message, str(error)).group(1))
    assert 1e-9 < needed < 1e-5
    field = tanfield.solve(vertices, triangles, [70], [[1.0, 0.0, 0.0]], weights=needed)
    assert np.abs(field - [1.0, 0.0, 0.0]).max() < 1e-6
