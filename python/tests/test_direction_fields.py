"""N-direction fields from Python: symmetry= on solve, Solver, smoothest, singularities and vertex_singularities."""
import numpy as np
import pytest

import tanfield
from conftest import BUNNY_PLY, curved_grid, same_bits

SYMMETRIES = [2, 3, 4, 6]


def turned(normals, d, angle):
    return d * np.cos(angle) + np.cross(normals, d) * np.sin(angle)


@pytest.mark.parametrize("symmetry", SYMMETRIES)
def test_solve_gives_n_directions_a_turn_apart_and_keeps_the_constraints(symmetry):
    vertices, triangles = curved_grid(12, 9)
    constrained = [3, 50, 90]
    vectors = np.array([[1.0, 0.2, 0.0], [0.0, 2.0, 0.1], [-1.0, 1.0, 0.0]])
    solver = tanfield.Solver(vertices, triangles, constrained, symmetry=symmetry)
    field = solver.solve(vectors)
    assert field.shape == (len(vertices), symmetry, 3)
    n = solver.normals
    for j in range(1, symmetry):
        assert np.allclose(field[:, j], turned(n, field[:, 0], 2 * np.pi * j / symmetry), atol=1e-12)
    magnitude = np.linalg.norm(field, axis=2)
    assert np.allclose(magnitude, magnitude[:, :1], atol=1e-14)
    assert np.all(magnitude <= 1 + 1e-12) and np.allclose(magnitude[constrained, 0], 1.0, atol=1e-14)
    for i, v in enumerate(constrained):
        given = vectors[i] - n[v] * (n[v] @ vectors[i])
        given /= np.linalg.norm(given)
        assert np.min(np.linalg.norm(field[v] - given, axis=1)) < 1e-13
    assert same_bits(field, tanfield.solve(vertices, triangles, constrained, vectors, symmetry=symmetry))


def test_symmetry_one_is_the_vector_field():
    vertices, triangles = curved_grid(8, 6)
    vectors = np.array([[1.0, 0.0, 0.0]])
    assert same_bits(tanfield.solve(vertices, triangles, [5], vectors, symmetry=1), tanfield.solve(vertices, triangles, [5], vectors))


def test_smoothest_cross_field_equals_the_command_line(cli, tmp_path):
    result = cli.run("--in", BUNNY_PLY, "--smoothest", "--symmetry", 4, "--out", tmp_path / "f.txt")
    assert result.returncode == 0, result.stderr
    expected = np.array([[float(w) for w in line.split()] for line in (tmp_path / "f.txt").read_text().splitlines()])
    mesh = tanfield.read_ply(BUNNY_PLY)
    field, eigenvalue = tanfield.smoothest(mesh.vertices, mesh.triangles, normals=mesh.normals, symmetry=4)
    assert field.shape == (len(mesh.vertices), 4, 3) and eigenvalue > 0
    # The eigenvalue is the field's energy over the area, and any of the four directions names the field.
    t = mesh.triangles
    area = np.linalg.norm(np.cross(mesh.vertices[t[:, 1]] - mesh.vertices[t[:, 0]], mesh.vertices[t[:, 2]] - mesh.vertices[t[:, 0]]), axis=1).sum() / 2
    for j in (0, 3):
        assert abs(tanfield.energy(mesh.vertices, mesh.triangles, field[:, j:], normals=mesh.normals, symmetry=4) / area - eigenvalue) < 1e-8 * eigenvalue
    magnitude = np.linalg.norm(field, axis=2, keepdims=True)
    unit = np.where(magnitude > 0, field / np.where(magnitude > 0, magnitude, 1), 0)
    assert np.allclose(unit.reshape(len(field), 12), expected, rtol=0, atol=1e-15)


@pytest.mark.parametrize("symmetry", [2, 4, 6])
def test_singularities_of_a_torus_field_are_multiples_of_one_over_n_summing_to_zero(symmetry):
    n, m = 40, 16
    u, v = np.meshgrid(np.arange(n) * 2 * np.pi / n, np.arange(m) * 2 * np.pi / m, indexing="ij")
    vertices = np.stack([(1 + 0.4 * np.cos(v)) * np.cos(u), (1 + 0.4 * np.cos(v)) * np.sin(u), 0.4 * np.sin(v)], -1).reshape(-1, 3)
    normals = np.stack([np.cos(v) * np.cos(u), np.cos(v) * np.sin(u), np.sin(v)], -1).reshape(-1, 3)
    i, j = np.meshgrid(np.arange(n), np.arange(m), indexing="ij")
    a, b = (i * m + j).ravel(), (((i + 1) % n) * m + j).ravel()
    c, d = (((i + 1) % n) * m + (j + 1) % m).ravel(), (i * m + (j + 1) % m).ravel()
    triangles = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])
    field = tanfield.solve(vertices, triangles, [0, 300], [[0.0, 1.0, 0.3], [1.0, 0.0, 0.0]], normals=normals, symmetry=symmetry)
    index = tanfield.singularities(vertices, triangles, field, normals=normals, symmetry=symmetry)
    assert index.shape == (len(triangles),) and np.all(np.isfinite(index))
    assert np.array_equal(index * symmetry, np.round(index * symmetry))
    assert abs(index.sum()) < 1e-12
    # Direction 0 alone, (V, 3), names the same field.
    assert same_bits(index, tanfield.singularities(vertices, triangles, field[:, 0], normals=normals, symmetry=symmetry))


@pytest.mark.parametrize("symmetry,turns", [(1, 1), (2, 1), (4, -1), (6, 1)])
def test_vertex_singularities_mark_a_singularity_on_a_vertex(symmetry, turns):
    # A fan of 10 triangles around vertex 0, with the field zero there and winding turns / N around it.
    angles = np.arange(10) * 2 * np.pi / 10
    vertices = np.concatenate([[[0.0, 0.0, 0.0]], np.stack([np.cos(angles), np.sin(angles), 0 * angles], 1), 2 * np.stack([np.cos(angles), np.sin(angles), 0 * angles], 1)])
    triangles = [[0, 1 + k, 1 + (k + 1) % 10] for k in range(10)]
    triangles += [[1 + k, 11 + k, 11 + (k + 1) % 10] for k in range(10)] + [[1 + k, 11 + (k + 1) % 10, 1 + (k + 1) % 10] for k in range(10)]
    theta = turns * np.arctan2(vertices[:, 1], vertices[:, 0]) / symmetry
    r = np.linalg.norm(vertices, axis=1)
    field = np.stack([r * np.cos(theta), r * np.sin(theta), 0 * r], 1)
    vertex = tanfield.vertex_singularities(vertices, triangles, field, symmetry=symmetry)
    assert vertex[0] == turns / symmetry
    assert np.all(np.isnan(vertex[11:]))
    assert np.all(np.isnan(tanfield.singularities(vertices, triangles, field, symmetry=symmetry)[:10]))


def test_refusals():
    vertices, triangles = curved_grid(5, 5)
    with pytest.raises(ValueError, match="Unsupported symmetry: 5"):
        tanfield.solve(vertices, triangles, [0], [[1.0, 0, 0]], symmetry=5)
    with pytest.raises(ValueError, match="The Killing energy is not defined for symmetry 4"):
        tanfield.smoothest(vertices, triangles, energy="killing", symmetry=4)
    with pytest.raises(TypeError, match="symmetry must be an integer"):
        tanfield.Solver(vertices, triangles, [0], symmetry="4")


def test_boundary_aligned_cross_field_on_a_square_is_the_axis_cross():
    n = 7
    x, y = np.meshgrid(np.linspace(0, 1, n), np.linspace(0, 1, n), indexing="xy")
    vertices = np.stack([x.ravel(), y.ravel(), 0 * x.ravel()], 1)
    j, i = np.meshgrid(np.arange(n - 1), np.arange(n - 1), indexing="ij")
    a = (j * n + i).ravel()
    triangles = np.concatenate([np.stack([a, a + 1, a + n + 1], 1), np.stack([a, a + n + 1, a + n], 1)])
    boundary, tangents = tanfield.boundary_tangents(vertices, triangles, symmetry=4)
    assert len(boundary) == 4 * (n - 1)
    field = tanfield.solve(vertices, triangles, boundary, tangents, symmetry=4)
    # Some direction of every cross is the x axis.
    assert np.max(np.min(np.linalg.norm(field - [1.0, 0.0, 0.0], axis=2), axis=1)) < 1e-10
