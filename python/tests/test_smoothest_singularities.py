"""tanfield.smoothest and tanfield.singularities: the command line's bits, the eigenproblem, Killing fields, indices."""
import numpy as np
import pytest

import tanfield
from conftest import BUNNY_PLY, ENERGIES, curved_grid, same_bits


def torus(n=48, m=20, R=1.0, r=0.4):
    """n x m vertices around the z axis, counter-clockwise triangles, exact outward normals."""
    u, v = np.meshgrid(np.arange(n) * 2 * np.pi / n, np.arange(m) * 2 * np.pi / m, indexing="ij")
    vertices = np.stack([(R + r * np.cos(v)) * np.cos(u), (R + r * np.cos(v)) * np.sin(u), r * np.sin(v)], -1).reshape(-1, 3)
    normals = np.stack([np.cos(v) * np.cos(u), np.cos(v) * np.sin(u), np.sin(v)], -1).reshape(-1, 3)
    i, j = np.meshgrid(np.arange(n), np.arange(m), indexing="ij")
    a, b = (i * m + j).ravel(), (((i + 1) % n) * m + j).ravel()
    c, d = (((i + 1) % n) * m + (j + 1) % m).ravel(), (i * m + (j + 1) % m).ravel()
    triangles = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])
    return vertices, triangles, normals


def vertex_areas(vertices, triangles):
    areas = np.zeros(len(vertices))
    t = np.asarray(triangles)
    cross = np.cross(vertices[t[:, 1]] - vertices[t[:, 0]], vertices[t[:, 2]] - vertices[t[:, 0]])
    np.add.at(areas, t.ravel(), np.repeat(np.linalg.norm(cross, axis=1) / 6, 3))
    return areas


@pytest.mark.parametrize("energy", range(3))
def test_smoothest_equals_command_line_text_output_bit_for_bit(bunny, cli, tmp_path, energy):
    result = cli.run("--in", BUNNY_PLY, "--smoothest", "--energy", energy, "--out", tmp_path / "f.txt")
    assert result.returncode == 0, result.stderr
    expected = np.array([[float(w) for w in line.split()] for line in (tmp_path / "f.txt").read_text().splitlines()])
    field, eigenvalue = tanfield.smoothest(bunny.vertices, bunny.triangles, energy=energy)
    assert same_bits(field, expected)
    assert isinstance(eigenvalue, float)


@pytest.mark.parametrize("energy", ENERGIES)
def test_smoothest_is_the_unit_field_of_least_energy(energy):
    vertices, triangles = curved_grid(14, 11)
    field, eigenvalue = tanfield.smoothest(vertices, triangles, energy=energy, samples=6)
    areas = vertex_areas(vertices, triangles)
    normals = tanfield.vertex_normals(vertices, triangles)
    normals /= np.linalg.norm(normals, axis=1)[:, None]
    assert np.abs(np.sum(field * normals, axis=1)).max() < 1e-14
    assert np.sum(areas * np.sum(field * field, axis=1)) == pytest.approx(areas.sum(), rel=1e-12)
    energy_of = lambda f: tanfield.energy(vertices, triangles, f, energy=energy, samples=6)
    assert eigenvalue == pytest.approx(energy_of(field) / areas.sum(), rel=1e-10)
    # No tangent field has a smaller Rayleigh quotient: random ones and small changes of the result.
    rng = np.random.default_rng(1)
    for scale in (1.0, 1e-3):
        other = field + scale * rng.normal(size=field.shape)
        other -= normals * np.sum(other * normals, axis=1)[:, None]
        assert energy_of(other) / np.sum(areas * np.sum(other * other, axis=1)) > eigenvalue


def test_smoothest_killing_field_of_a_torus_is_its_rotation():
    vertices, triangles, normals = torus()
    field, eigenvalue = tanfield.smoothest(vertices, triangles, normals=normals, energy="killing")
    rotation = np.cross([0.0, 0.0, 1.0], vertices)
    scale = np.sum(field * rotation) / np.sum(rotation * rotation)
    assert scale > 0
    assert np.abs(field - scale * rotation).max() < 0.02 * np.abs(field).max()
    assert eigenvalue < 1e-2 * tanfield.smoothest(vertices, triangles, normals=normals, energy="connection")[1]
    # A torus has no zero-free field of non-zero total index.
    assert np.sum(tanfield.singularities(vertices, triangles, field, normals=normals)) == 0


def test_smoothest_same_bits_for_any_thread_count():
    vertices, triangles, normals = torus()
    one = tanfield.smoothest(vertices, triangles, normals=normals, energy="hodge", threads=1)
    all_ = tanfield.smoothest(vertices, triangles, normals=normals, energy="hodge", threads=0)
    assert same_bits(one[0], all_[0]) and same_bits(one[1], all_[1])


def test_smoothest_rejects_bad_options():
    vertices, triangles = curved_grid(4, 4)
    with pytest.raises(ValueError, match="Unrecognized energy type: curl"):
        tanfield.smoothest(vertices, triangles, energy="curl")
    with pytest.raises(ValueError, match=r"Only quadrature samples in \{1,3,6,12,24,32\} supported"):
        tanfield.smoothest(vertices, triangles, samples=2)
    with pytest.raises(ValueError, match="no triangle of positive area"):
        tanfield.smoothest(vertices * 0, triangles)


def test_singularities_of_a_rotation_a_saddle_and_a_zero_vector():
    vertices, triangles = curved_grid(9, 9)
    vertices[:, 2] = 0
    t = np.asarray(triangles)
    centre = vertices[t[40]].mean(axis=0)
    x, y = vertices[:, 0] - centre[0], vertices[:, 1] - centre[1]
    zero = np.zeros_like(x)
    for field, index in ((np.stack([-y, x, zero], 1), 1.0), (np.stack([x, -y, zero], 1), -1.0)):
        indices = tanfield.singularities(vertices, triangles, field)
        assert indices.dtype == np.float64 and indices.shape == (len(triangles),)
        assert indices[40] == index and np.count_nonzero(indices) == 1
    field = np.stack([-y, x, zero], 1)
    field[t[40, 0]] = 0
    indices = tanfield.singularities(vertices, triangles, field, normals=np.tile([0.0, 0.0, 2.0], (len(vertices), 1)))
    around = np.any(t == t[40, 0], axis=1)
    assert np.isnan(indices[around]).all() and not np.isnan(indices[~around]).any()
    with pytest.raises(ValueError, match="Field of 3 vectors, the mesh has 81 vertices"):
        tanfield.singularities(vertices, triangles, field[:3])
