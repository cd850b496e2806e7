"""What the functions accept (any array-like) and how they refuse what they cannot use."""
import numpy as np
import pytest

import tanfield
from conftest import BUNNY_CONSTRAINTS, BUNNY_PLY, curved_grid, same_bits


@pytest.fixture(scope="module")
def reference(bunny):
    return tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors)


# Each conversion of the bunny's inputs must give the reference field bit for bit.
CONVERSIONS = {
    "lists": lambda v, t, c, x: (v.tolist(), t.tolist(), c.tolist(), x.tolist()),
    "tuples": lambda v, t, c, x: (tuple(map(tuple, v)), tuple(map(tuple, t)), tuple(c), tuple(map(tuple, x))),
    "fortran order": lambda v, t, c, x: (np.asfortranarray(v), np.asfortranarray(t), c, np.asfortranarray(x)),
    "strided views": lambda v, t, c, x: (np.repeat(v, 2, axis=0)[::2], np.hstack([t, t])[:, 3:], np.repeat(c, 2)[::2], np.hstack([x, x])[:, :3]),
    "int32 indices": lambda v, t, c, x: (v, t.astype(np.int32), c.astype(np.int32), x),
    "int64 indices": lambda v, t, c, x: (v, t.astype(np.int64), c.astype(np.int64), x),
    "uint32 indices": lambda v, t, c, x: (v, t.astype(np.uint32), c.astype(np.uint32), x),
    "uint64 indices": lambda v, t, c, x: (v, t.astype(np.uint64), c.astype(np.uint64), x),
    "integer vectors": lambda v, t, c, x: (v, t, c, x.astype(np.int16)),
}


@pytest.mark.parametrize("name", CONVERSIONS)
def test_array_likes_give_the_same_field(bunny, reference, name):
    v, t, c, x = CONVERSIONS[name](bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors)
    assert same_bits(tanfield.solve(v, t, c, x), reference)
    assert same_bits(tanfield.Solver(v, t, c).solve(x), reference)


def test_float32_input_is_widened_exactly(bunny):
    v32, x32 = bunny.vertices.astype(np.float32), (bunny.vectors * 0.7).astype(np.float32)
    expected = tanfield.solve(v32.astype(np.float64), bunny.triangles, bunny.constrained, x32.astype(np.float64))
    assert same_bits(tanfield.solve(v32, bunny.triangles, bunny.constrained, x32), expected)
    assert same_bits(tanfield.Solver(v32, bunny.triangles, bunny.constrained).solve(x32), expected)


def test_inputs_are_not_modified(bunny):
    v, t, c, x = bunny.vertices.copy(), bunny.triangles.copy(), bunny.constrained.copy(), bunny.vectors.copy()
    tanfield.solve(v, t, c, x)
    assert same_bits(v, bunny.vertices) and same_bits(x, bunny.vectors)
    assert np.array_equal(t, bunny.triangles) and np.array_equal(c, bunny.constrained)


def test_a_single_constraint_as_a_list():
    vertices, triangles = curved_grid(5, 4)
    field = tanfield.solve(vertices, triangles, [7], [[1.0, 0.0, 0.0]])
    assert field.shape == (20, 3) and np.all(np.isfinite(field))


def _grid():
    vertices, triangles = curved_grid(5, 4)
    return vertices, triangles, np.array([0, 19]), np.array([[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]])


def _with(**changes):
    vertices, triangles, constrained, vectors = _grid()
    arguments = dict(vertices=vertices, triangles=triangles, constrained=constrained, vectors=vectors)
    for key, change in changes.items():
        arguments[key] = change(arguments[key]) if callable(change) else change
    return arguments


def _nan_at(rows, r):
    rows = np.array(rows, dtype=np.float64)
    rows[r, 1] = np.nan
    return rows


# (arguments of solve, exception, exact message)
BAD_INPUTS = {
    "vertices not (V, 3)": (_with(vertices=lambda v: v[:, :2]), ValueError, "vertices must be an array of shape (N, 3); got shape (20, 2)"),
    "vertices 1-D": (_with(vertices=lambda v: v.ravel()), ValueError, "vertices must be an array of shape (N, 3); got shape (60,)"),
    "vertices of strings": (_with(vertices=lambda v: v.astype(str)), TypeError, "vertices must hold real numbers; got <U32"),
    "triangles not (T, 3)": (_with(triangles=lambda t: t[:, :2]), ValueError, "triangles must be an array of shape (T, 3); got shape (24, 2)"),
    "triangles of floats": (_with(triangles=lambda t: t.astype(np.float64)), TypeError, "triangles must hold integers; got float64"),
    "triangle index too large": (_with(triangles=lambda t: np.vstack([t, [[3, 4, 20]]])), IndexError, "Face 24 has vertex index 20, not below the vertex count 20"),
    "triangle index negative": (_with(triangles=lambda t: np.vstack([t, [[3, -1, 4]]])), IndexError, "Face 24 has a negative vertex index: -1"),
    "constrained 2-D": (_with(constrained=[[0, 19]]), ValueError, "constrained must be a 1-D array of vertex indices; got shape (1, 2)"),
    "constrained of floats": (_with(constrained=[0.0, 19.0]), TypeError, "constrained must hold integers; got float64"),
    "constrained negative": (_with(constrained=[0, -3]), IndexError, "Constraint 1 has a negative vertex index: -3"),
    "constrained out of range": (_with(constrained=[0, 20]), IndexError, "Constrain index 1 out of bounds: 20 >= 20"),
    "no constraint": (_with(constrained=[], vectors=[]), ValueError, "Need at least one constraint vertex"),
    "vectors rows": (_with(vectors=lambda x: x[:1]), ValueError, "Got 1 constraint vector for 2 constrained vertices"),
    "vectors not (K, 3)": (_with(vectors=lambda x: x[:, :2]), ValueError, "vectors must be an array of shape (N, 3); got shape (2, 2)"),
    "vector not finite": (_with(vectors=lambda x: _nan_at(x, 1)), ValueError, "Constraint vector 1 is not finite: (0.0, nan, 0.0)"),
    "position not finite": (_with(vertices=lambda v: _nan_at(v, 6)), ValueError, None),
    "normals rows": (dict(_with(), normals=np.ones((19, 3))), ValueError, "Normals for 19 vertices, the mesh has 20"),
    "normal not finite": (dict(_with(), normals=_nan_at(np.ones((20, 3)), 4)), ValueError, "Normal 4 is not finite: (1.0, nan, 1.0)"),
    "energy name": (dict(_with(), energy="smooth"), ValueError, "Unrecognized energy type: smooth (expected connection, hodge or killing in any case, or 0, 1 or 2)"),
    "energy number": (dict(_with(), energy=3), ValueError, "Unrecognized energy type: 3 (expected connection, hodge or killing in any case, or 0, 1 or 2)"),
    "energy negative": (dict(_with(), energy=-1), ValueError, "Unrecognized energy type: -1 (expected connection, hodge or killing in any case, or 0, 1 or 2)"),
    "energy float": (dict(_with(), energy=1.0), ValueError, "Unrecognized energy type: 1.0 (expected connection, hodge or killing in any case, or 0, 1 or 2)"),
    "samples": (dict(_with(), samples=5), ValueError, "Only quadrature samples in {1,3,6,12,24,32} supported"),
    "samples negative": (dict(_with(), samples=-3), ValueError, "Only quadrature samples in {1,3,6,12,24,32} supported"),
    "samples beyond unsigned int": (dict(_with(), samples=2**40), ValueError, "Only quadrature samples in {1,3,6,12,24,32} supported"),
    "memory_check not a bool": (dict(_with(), memory_check=1), TypeError, "memory_check must be True or False; got 1"),
    "threads negative": (dict(_with(), threads=-1), ValueError, "threads must be 0 (every processor this process may run on) or a positive count; got -1"),
}


@pytest.mark.parametrize("case", BAD_INPUTS)
def test_bad_input_raises_with_its_message(case):
    arguments, error, message = BAD_INPUTS[case]
    with pytest.raises(error) as raised:
        tanfield.solve(**arguments)
    if message is not None:
        assert str(raised.value) == message
    # The Solver checks the same, before or at its construction.
    solver_arguments = {k: v for k, v in arguments.items() if k != "vectors"}
    with pytest.raises(error):
        tanfield.Solver(**solver_arguments).solve(arguments["vectors"])


def test_non_finite_position_is_named():
    vertices, triangles, constrained, vectors = _grid()
    vertices[6, 2] = np.inf
    with pytest.raises(ValueError) as raised:
        tanfield.solve(vertices, triangles, constrained, vectors)
    assert str(raised.value).startswith("Vertex 6 of face ") and str(raised.value).endswith("has a non-finite position: (" + repr(vertices[6, 0]) + ", " + repr(vertices[6, 1]) + ", inf)")


def test_non_finite_position_outside_the_triangles_is_allowed():
    vertices, triangles, constrained, vectors = _grid()
    vertices = np.vstack([vertices, [[np.nan, 0.0, 0.0]]])
    # The lone vertex has no normal (no triangle), so its vector cannot be projected: the command line's warning.
    with pytest.warns(tanfield.TanfieldWarning, match=r"^1 of 21 vertices has a non-finite vector \(degenerate triangles, zero normals or normals opposite to the face winding\)$"):
        field = tanfield.solve(vertices, triangles, [0, 19, 20], np.vstack([vectors, [[1.0, 0.0, 0.0]]]))
    assert np.all(np.isfinite(field[:20])) and np.all(np.isnan(field[20]))


def test_a_free_vertex_in_no_triangle_gets_zero_with_a_warning():
    vertices, triangles, constrained, vectors = _grid()
    reference = tanfield.solve(vertices, triangles, constrained, vectors)
    vertices = np.vstack([vertices, [[5.0, 5.0, 5.0]]])
    with pytest.warns(tanfield.TanfieldWarning, match=r"^1 of 21 vertices lies in no triangle; its vector is zero$"):
        field = tanfield.solve(vertices, triangles, constrained, vectors)
    assert same_bits(field[:20], reference) and np.all(field[20] == 0.0)


def test_factorization_error_for_a_free_vertex_in_only_degenerate_triangles():
    vertices, triangles, constrained, vectors = _grid()
    vertices = np.vstack([vertices, vertices[3:4]])
    triangles = np.vstack([triangles, [[3, 20, 4]]])
    assert issubclass(tanfield.FactorizationError, RuntimeError)
    with pytest.raises(tanfield.FactorizationError) as raised:
        tanfield.solve(vertices, triangles, constrained, vectors)
    assert str(raised.value) == "Failed to factorize system: free vertex 20 lies in no usable triangle (in none, or only in degenerate ones), so nothing determines its vector; constrain or remove it"
    with pytest.raises(tanfield.FactorizationError):
        tanfield.Solver(vertices, triangles, constrained)


def test_messages_are_those_of_the_command_line(cli, tmp_path):
    """The library's messages, raised in Python, read as the command line prints them."""
    vertices, triangles, constrained, vectors = _grid()
    mesh = tmp_path / "grid.ply"
    tanfield.write_ply(mesh, vertices, triangles, None, np.zeros_like(vertices), binary=False)
    out_of_range = tmp_path / "out_of_range.txt"
    out_of_range.write_text("0 1 0 0\n20 0 1 0\n")
    empty = tmp_path / "empty.txt"
    empty.write_text("")
    good = tmp_path / "good.txt"
    good.write_text("0 1 0 0\n19 0 1 0\n")
    bad_face = tmp_path / "bad_face.ply"
    header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty double x\nproperty double y\nproperty double z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
    bad_face.write_text(header + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n")
    not_finite = tmp_path / "not_finite.ply"
    not_finite.write_text(header + "0 0 0\n1 nan 0\n0 1 0\n3 0 1 2\n")
    # A vertex whose only triangle has no area (one in no triangle at all gets a zero vector and a warning).
    lonely = tmp_path / "lonely.ply"
    lonely_vertices, lonely_triangles = np.vstack([vertices, vertices[3:4]]), np.vstack([triangles, [[3, 20, 4]]])
    lonely_normals = np.vstack([tanfield.vertex_normals(vertices, triangles), [[0.0, 0.0, 1.0]]])
    tanfield.write_ply(lonely, lonely_vertices, lonely_triangles, lonely_normals, np.zeros((21, 3)), binary=False)

    cases = [
        (("--in", mesh, out_of_range), dict(constrained=[0, 20]), IndexError),
        (("--in", mesh, empty), dict(constrained=[], vectors=[]), ValueError),
        (("--in", mesh, good, "--energy", 3), dict(energy=3), ValueError),
        (("--in", mesh, good, "--qSamples", 5), dict(samples=5), ValueError),
        (("--in", lonely, good), dict(vertices=lonely_vertices, triangles=lonely_triangles, normals=lonely_normals), tanfield.FactorizationError),
        (("--in", bad_face, good), dict(vertices=[[0, 0, 0], [1, 0, 0], [0, 1, 0]], triangles=[[0, 1, 3]], constrained=[0]), IndexError),
        (("--in", mesh, good, "--energy", "smooth"), dict(energy="smooth"), ValueError),
        (("--in", not_finite, good), dict(vertices=[[0, 0, 0], [1, np.nan, 0], [0, 1, 0]], triangles=[[0, 1, 2]], constrained=[0], vectors=[[1.0, 0.0, 0.0]]), ValueError),
    ]
    for cli_arguments, changes, error in cases:
        arguments = _with(**changes)
        with pytest.raises(error) as raised:
            tanfield.solve(**arguments)
        assert str(raised.value) == cli.error_message(*cli_arguments)


def test_energy_checks_the_field_shape():
    vertices, triangles, _, _ = _grid()
    with pytest.raises(ValueError, match=r"^Field of 19 vectors, the mesh has 20 vertices$"):
        tanfield.energy(vertices, triangles, np.zeros((19, 3)))
    with pytest.raises(ValueError, match=r"^Unrecognized energy type: 7 \(expected connection, hodge or killing in any case, or 0, 1 or 2\)$"):
        tanfield.energy(vertices, triangles, np.zeros((20, 3)), energy=7)
    with pytest.raises(IndexError):
        tanfield.vertex_normals(vertices, [[0, 1, 25]])


def test_part_without_constraints_gets_the_zero_field_and_a_warning():
    """A second copy of the grid, far away and without constraints: zero there, one TanfieldWarning, not a failure."""
    vertices, triangles, constrained, vectors = _grid()
    twice = np.vstack([vertices, vertices + [10.0, 0.0, 0.0]])
    both = np.vstack([triangles, np.asarray(triangles) + len(vertices)])
    alone = tanfield.solve(vertices, triangles, constrained, vectors)
    with pytest.warns(tanfield.TanfieldWarning, match=r"^1 connected component of the mesh \(20 vertices\) without any constraint: the field there is zero$") as caught:
        field = tanfield.solve(twice, both, constrained, vectors)
    assert len(caught) == 1 and caught[0].filename == __file__
    assert np.all(field[20:] == 0) and np.allclose(field[:20], alone, rtol=0, atol=1e-12)
    # As any library warning, it can be made an error.
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error", tanfield.TanfieldWarning)
        with pytest.raises(tanfield.TanfieldWarning):
            tanfield.Solver(twice, both, constrained)
