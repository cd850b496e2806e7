"""Principal curvatures, curvature alignment and crease tangents from Python, against analytic surfaces and the
command line."""
import numpy as np
import pytest

import tanfield
from conftest import same_bits


def cylinder(radius=1.5, segments=48, rings=12):
    """Open cylinder around the z axis, height 2, outward counter-clockwise triangles, exact radial normals."""
    angles = 2.0 * np.pi * np.arange(segments) / segments
    z = np.linspace(-1.0, 1.0, rings + 1)
    a, zz = np.meshgrid(angles, z)
    vertices = np.c_[radius * np.cos(a.ravel()), radius * np.sin(a.ravel()), zz.ravel()]
    normals = np.c_[np.cos(a.ravel()), np.sin(a.ravel()), np.zeros(a.size)]
    j, i = np.meshgrid(np.arange(rings), np.arange(segments), indexing="ij")
    p, q = j * segments + i, j * segments + (i + 1) % segments
    triangles = np.r_[np.c_[p.ravel(), q.ravel(), (q + segments).ravel()], np.c_[p.ravel(), (q + segments).ravel(), (p + segments).ravel()]]
    return vertices, triangles, normals


def cube(n=3):
    """The surface of [-1, 1]^3, each face an n x n grid cut into triangles, outward and counter-clockwise, vertices shared."""
    index, vertices, triangles = {}, [], []

    def vertex(g):
        if g not in index:
            index[g] = len(vertices)
            vertices.append([-1.0 + 2.0 * c / n for c in g])
        return index[g]

    for axis in range(3):
        for high in (False, True):
            u, v = (axis + 1) % 3, (axis + 2) % 3
            if not high:
                u, v = v, u

            def at(i, j):
                g = [0, 0, 0]
                g[axis], g[u], g[v] = (n if high else 0), i, j
                return vertex(tuple(g))

            for i in range(n):
                for j in range(n):
                    triangles += [[at(i, j), at(i + 1, j), at(i + 1, j + 1)], [at(i, j), at(i + 1, j + 1), at(i, j + 1)]]
    return np.array(vertices), np.array(triangles, dtype=np.int64)


def test_principal_curvatures_of_a_cylinder_are_one_over_r_around_and_zero_along():
    vertices, triangles, normals = cylinder()
    k1, k2, d1, d2 = tanfield.principal_curvatures(vertices, triangles, normals)
    assert k1.shape == k2.shape == (len(vertices),) and d1.shape == d2.shape == (len(vertices), 3)
    assert k1.dtype == d1.dtype == np.float64
    np.testing.assert_allclose(k1, 1.0 / 1.5, rtol=2e-3)
    assert np.abs(k2).max() < 1e-12
    around = np.c_[-normals[:, 1], normals[:, 0], np.zeros(len(vertices))]
    assert np.abs(np.abs(np.sum(d1 * around, axis=1)) - 1.0).max() < 1e-14
    assert np.abs(np.abs(d2[:, 2]) - 1.0).max() < 1e-14
    np.testing.assert_allclose(np.cross(d1, d2), normals, atol=1e-15)
    # Halving the edges quarters the error.
    fine = tanfield.principal_curvatures(*cylinder(segments=96, rings=24))[0]
    assert np.abs(fine * 1.5 - 1.0).max() < 0.3 * np.abs(k1 * 1.5 - 1.0).max()


def test_principal_curvatures_scale_inversely_and_take_a_mesh_whole(tmp_path):
    vertices, triangles, normals = cylinder()
    k1, k2, d1, d2 = tanfield.principal_curvatures(vertices, triangles, normals)
    for scale in (1e-8, 1e8):
        s1, s2, e1, _ = tanfield.principal_curvatures(scale * vertices, triangles, normals)
        np.testing.assert_allclose(s1 * scale, k1, rtol=1e-12)
        assert np.abs(s2 * scale).max() < 1e-12
        assert np.abs(np.abs(np.sum(e1 * d1, axis=1)) - 1.0).max() < 1e-12
    tanfield.write_ply(tmp_path / "cylinder.ply", vertices, triangles, normals, np.zeros_like(vertices))
    whole = tanfield.principal_curvatures(tanfield.read_ply(tmp_path / "cylinder.ply"))
    for a, b in zip(whole, (k1, k2, d1, d2)):
        assert same_bits(a, b)
    # A vertex in no triangle has no curvature; without normals the area-weighted ones are used.
    padded = tanfield.principal_curvatures(np.r_[vertices, [[9.0, 9.0, 9.0]]], triangles)
    assert all(np.isnan(a[-1]).all() for a in padded)
    assert not np.isnan(padded[0][:-1]).any()


def test_curvature_alignment_weighs_the_anisotropy():
    vertices, triangles, normals = cylinder()
    indices, directions, weights = tanfield.curvature_alignment(vertices, triangles, normals)
    np.testing.assert_array_equal(indices, np.arange(len(vertices)))
    assert indices.dtype == np.int64 and directions.shape == (len(vertices), 3) and weights.shape == (len(vertices),)
    k1, k2, d1, _ = tanfield.principal_curvatures(vertices, triangles, normals)
    assert same_bits(directions, d1)
    edges = np.unique(np.sort(np.r_[triangles[:, [0, 1]], triangles[:, [1, 2]], triangles[:, [2, 0]]], axis=1), axis=0)
    mean_edge = np.linalg.norm(vertices[edges[:, 0]] - vertices[edges[:, 1]], axis=1).mean()
    np.testing.assert_allclose(weights, mean_edge * (k1 - k2), rtol=1e-13)
    np.testing.assert_allclose(weights, mean_edge / 1.5, rtol=2e-3)
    # Exactly zero on a plane.
    x, y = np.meshgrid(np.linspace(0, 1, 5), np.linspace(0, 1, 5))
    plane = np.c_[x.ravel(), y.ravel(), np.zeros(25)]
    cells = np.arange(20).reshape(4, 5)[:, :4].ravel()
    flat = np.r_[np.c_[cells, cells + 1, cells + 6], np.c_[cells, cells + 6, cells + 5]]
    assert not tanfield.curvature_alignment(plane, flat)[2].any()



@pytest.mark.parametrize("normal_sign", [1.0, -1.0])
def test_curvature_alignment_names_the_direction_of_the_symmetry(normal_sign):
    vertices, triangles, normals = cylinder()
    normals = normal_sign * normals
    default = tanfield.curvature_alignment(vertices, triangles, normals)
    cross = tanfield.curvature_alignment(vertices, triangles, normals, symmetry=4)
    line = tanfield.curvature_alignment(vertices, triangles, normals, symmetry=2)
    assert all(same_bits(a, b) for a, b in zip(default, cross))
    np.testing.assert_array_equal(line[0], default[0])
    assert same_bits(line[2], default[2])
    # A line field follows the axis, whichever way the normals face.
    assert np.abs(line[1][:, 2]).min() > 1 - 1e-10
    # Passed to solve as documented (weights scaled), both fields lie along the axis, as the command line's do.
    for symmetry, (indices, directions, weights) in ((4, cross), (2, line)):
        field = tanfield.solve(vertices, triangles, indices, directions, normals=normals, weights=3.0 * weights, symmetry=symmetry)
        unit = field / np.linalg.norm(field, axis=2, keepdims=True)
        assert np.abs(unit[:, :, 2]).max(axis=1).min() > 1 - 1e-9, symmetry
    for symmetry in (0, 1, 3, 6):
        with pytest.raises(ValueError, match=r"Curvature alignment is for a line field \(symmetry 2\) or a cross field \(symmetry 4\)"):
            tanfield.curvature_alignment(vertices, triangles, normals, symmetry=symmetry)

def test_crease_tangents_of_a_cube_run_along_its_edges():
    vertices, triangles = cube()
    with pytest.warns(tanfield.TanfieldWarning, match=r"Left out 8 crease vertices on three or more crease edges"):
        indices, tangents = tanfield.crease_tangents(vertices, triangles, 45)
    assert indices.dtype == np.int64 and tangents.shape == (24, 3)
    assert np.all(np.diff(indices) > 0)
    # Inside an edge two coordinates are +-1 and the tangent runs along the third.
    on_faces = np.abs(vertices[indices]) == 1.0
    assert np.all(on_faces.sum(axis=1) == 2)
    np.testing.assert_array_equal(np.abs(tangents), (~on_faces).astype(float))
    for degrees in (90, 120.5, 180):
        indices, tangents = tanfield.crease_tangents(vertices, triangles, degrees)
        assert indices.shape == (0,) and tangents.shape == (0, 3)


@pytest.mark.parametrize("degrees, error, message", [
    (-1, ValueError, "Crease angle -1.0: give a number of degrees from 0 to 180 (the angle between the normals of an edge's two triangles)"),
    (180.5, ValueError, "Crease angle 180.5: give a number of degrees from 0 to 180"),
    (np.nan, ValueError, "Crease angle nan: give a number of degrees from 0 to 180"),
    ("sharp", TypeError, "degrees must be a number of degrees from 0 to 180; got 'sharp'"),
    (True, TypeError, "degrees must be a number of degrees from 0 to 180; got True"),
    (None, TypeError, "degrees must be a number of degrees from 0 to 180; got None"),
])
def test_bad_crease_thresholds_are_refused(degrees, error, message):
    vertices, triangles = cube(2)
    with pytest.raises(error) as caught:
        tanfield.crease_tangents(vertices, triangles, degrees)
    assert str(caught.value).startswith(message)


def test_crease_aligned_field_equals_the_command_line(cli, tmp_path):
    vertices, triangles = cube()
    with pytest.warns(tanfield.TanfieldWarning):
        indices, tangents = tanfield.crease_tangents(vertices, triangles, np.float32(45))
    tanfield.write_ply(tmp_path / "cube.ply", vertices, triangles, None, np.zeros_like(vertices))
    # With the normals the file holds, as the command line reads them.
    field = tanfield.solve(tanfield.read_ply(tmp_path / "cube.ply"), indices, tangents)
    result = cli.run("--in", tmp_path / "cube.ply", "--align-creases", "45", "--out", tmp_path / "field.txt")
    assert result.returncode == 0, result.stderr
    assert "Left out 8 crease vertices" in result.stderr
    assert same_bits(np.loadtxt(tmp_path / "field.txt"), field)


def plateau(n=8):
    """Flat at height 1 over [-0.5, 0.5]^2, falling with slope 1 around it on a grid over [-1, 1]^2: the square's rim is
    a crease that turns a right angle at each corner (vertex 20 is the corner at (-0.5, -0.5))."""
    x, y = np.meshgrid(np.linspace(-1, 1, n + 1), np.linspace(-1, 1, n + 1))
    x, y = x.ravel(), y.ravel()
    z = 1 - np.hypot(np.maximum(np.abs(x) - 0.5, 0), np.maximum(np.abs(y) - 0.5, 0))
    j, i = np.meshgrid(np.arange(n), np.arange(n), indexing="ij")
    p = j * (n + 1) + i
    triangles = np.r_[np.c_[p.ravel(), (p + 1).ravel(), (p + n + 2).ravel()], np.c_[p.ravel(), (p + n + 2).ravel(), (p + n + 1).ravel()]]
    return np.c_[x, y, z], triangles


def test_crease_tangents_turn_corners_for_direction_fields():
    vertices, triangles = plateau()
    plain = tanfield.crease_tangents(vertices, triangles, 40)
    cross = tanfield.crease_tangents(vertices, triangles, 40, symmetry=4)
    np.testing.assert_array_equal(cross[0], plain[0])
    assert cross[0][0] == 20
    # The crease arrives at the corner along -x and leaves along +y: a vector field takes the bisector, a cross
    # field the edges' own direction; along the sides both take the side.
    np.testing.assert_allclose(plain[1][0], [-np.sqrt(0.5), np.sqrt(0.5), 0], atol=1e-15)
    np.testing.assert_allclose(cross[1][0], [0, 1, 0], atol=1e-15)
    assert same_bits(cross[1][1], plain[1][1])
    with pytest.warns(tanfield.TanfieldWarning, match=r"Left out 4 crease corners whose two edges lie midway between directions of the 2-direction field \(the first: vertex 20\)"):
        line = tanfield.crease_tangents(vertices, triangles, 40, symmetry=2)
    assert len(line[0]) == 12 and 20 not in line[0]
    with pytest.raises(ValueError, match=r"Unsupported symmetry: 5"):
        tanfield.crease_tangents(vertices, triangles, 40, symmetry=5)
