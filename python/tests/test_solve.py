"""The solve from Python: the command line's numbers, the Solver's re-solves, the energy it minimises."""
import numpy as np
import pytest

import tanfield
from conftest import BUNNY_CONSTRAINTS, BUNNY_PLY, ENERGIES, curved_grid, same_bits


@pytest.mark.parametrize("energy", [0, 1, 2])
def test_solve_equals_command_line_text_output_bit_for_bit(bunny, cli, tmp_path, energy):
    expected = cli.field(BUNNY_PLY, BUNNY_CONSTRAINTS, tmp_path / "field.txt", energy=energy)
    field = tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors, energy=energy)
    assert field.shape == (1839, 3) and field.dtype == np.float64
    assert same_bits(field, expected)


def test_solve_with_other_samples_equals_command_line(bunny, cli, tmp_path):
    expected = cli.field(BUNNY_PLY, BUNNY_CONSTRAINTS, tmp_path / "field.txt", energy=2, samples=12)
    assert same_bits(tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors, energy=2, samples=12), expected)


@pytest.mark.parametrize("spelling, number", [("connection", 0), ("Hodge", 1), ("KILLING", 2), (np.int64(1), 1), (np.uint8(2), 2)])
def test_energy_names_and_numbers_agree(bunny, spelling, number):
    by_name = tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors, energy=spelling)
    assert same_bits(by_name, tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors, energy=number))


def test_energies_give_different_fields(bunny):
    fields = [tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors, energy=e) for e in ENERGIES]
    assert not np.allclose(fields[0], fields[1]) and not np.allclose(fields[0], fields[2])


@pytest.mark.parametrize("energy", ENERGIES)
def test_solver_resolves_equal_one_shot_solves(bunny, energy):
    rng = np.random.default_rng(1)
    other = rng.uniform(-1.0, 1.0, bunny.vectors.shape)
    solver = tanfield.Solver(bunny.vertices, bunny.triangles, bunny.constrained, energy=energy)
    first = solver.solve(bunny.vectors)
    second = solver.solve(other)
    again = solver.solve(bunny.vectors)
    assert same_bits(first, tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors, energy=energy))
    assert same_bits(second, tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, other, energy=energy))
    assert same_bits(again, first)
    assert not np.allclose(first, second)


def test_solver_properties(bunny):
    solver = tanfield.Solver(bunny.vertices, bunny.triangles, [746, 896, 746], energy="hodge", samples=6)
    assert solver.energy == "Hodge" and solver.samples == 6
    assert solver.constrained.tolist() == [746, 896, 746]
    stats = solver.statistics
    assert (stats["vertices"], stats["triangles"]) == (1839, 3674)
    assert stats["constrained_vertices"] == 2 and stats["free_vertices"] == 1837
    assert stats["factor_nonzeros"] > 0 and stats["assembly_seconds"] >= 0
    normals = solver.normals
    assert normals.shape == (1839, 3) and not normals.flags.writeable
    np.testing.assert_allclose(np.linalg.norm(normals, axis=1), 1.0, rtol=1e-15, atol=0)
    with pytest.raises(ValueError):
        normals[0, 0] = 1.0
    # The area-weighted normals, normalised.
    area_weighted = tanfield.vertex_normals(bunny.vertices, bunny.triangles)
    np.testing.assert_allclose(normals, area_weighted / np.linalg.norm(area_weighted, axis=1)[:, None], rtol=0, atol=1e-15)
    assert "1839 vertices" in repr(solver)


def test_field_is_tangent_and_keeps_the_projected_constraints(bunny):
    solver = tanfield.Solver(bunny.vertices, bunny.triangles, bunny.constrained)
    vectors = np.array([[1.0, 2.0, 3.0], [0.0, 1.0, 0.0], [-1.0, 0.5, 0.0], [0.0, 0.0, 1.0]])
    field = solver.solve(vectors)
    n = solver.normals
    assert np.max(np.abs(np.einsum("ij,ij->i", field, n))) < 1e-12 * np.max(np.linalg.norm(field, axis=1))
    c = vectors
    m = n[bunny.constrained]
    projected = c - m * (c[:, 0] * m[:, 0] + c[:, 1] * m[:, 1] + c[:, 2] * m[:, 2])[:, None]
    np.testing.assert_allclose(field[bunny.constrained], projected, rtol=1e-15, atol=1e-15)


def test_later_duplicate_constraint_wins(bunny):
    twice = tanfield.solve(bunny.vertices, bunny.triangles, [746, 896, 746], [[5.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 1.0, 0.0]])
    once = tanfield.solve(bunny.vertices, bunny.triangles, [896, 746], [[0.0, 1.0, 0.0], [0.0, 1.0, 0.0]])
    assert same_bits(twice, once)


def test_given_normals_are_used(bunny):
    area_weighted = tanfield.vertex_normals(bunny.vertices, bunny.triangles)
    default = tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors)
    # The default normals given explicitly (at another length: normalised the same way) give the same field,
    # other directions another one.
    assert same_bits(tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors, normals=4.0 * area_weighted), default)
    unit = area_weighted / np.linalg.norm(area_weighted, axis=1)[:, None]
    tilted = unit + 0.2 * np.roll(unit, 1, axis=1)
    assert not np.allclose(tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors, normals=tilted), default)


@pytest.mark.parametrize("energy", ENERGIES)
def test_solution_minimises_the_energy(energy):
    vertices, triangles = curved_grid(12, 9)
    constrained = np.array([0, 11, 50, 107])
    rng = np.random.default_rng(2)
    vectors = rng.uniform(-1.0, 1.0, (4, 3))
    solver = tanfield.Solver(vertices, triangles, constrained, energy=energy)
    field = solver.solve(vectors)
    n = solver.normals
    e = tanfield.energy(vertices, triangles, field, energy=energy)
    assert e > 0
    free = np.setdiff1d(np.arange(len(vertices)), constrained)
    for _ in range(5):
        # A tangent change at the free vertices keeps the constraints.
        p = np.zeros_like(vertices)
        w = rng.uniform(-1.0, 1.0, (len(free), 3))
        p[free] = w - n[free] * np.einsum("ij,ij->i", w, n[free])[:, None]
        plus = tanfield.energy(vertices, triangles, field + 0.1 * p, energy=energy)
        minus = tanfield.energy(vertices, triangles, field - 0.1 * p, energy=energy)
        step = tanfield.energy(vertices, triangles, 0.1 * p, energy=energy)
        assert plus > e and minus > e and step > 0
        # At the minimiser the first-order term vanishes: E(s + p) - E(s - p) = 4 s^T D p = 0.
        assert abs(plus - minus) < 1e-9 * (e + step)
        # A quadratic form: E(s + p) + E(s - p) = 2 E(s) + 2 E(p).
        assert abs(plus + minus - 2 * e - 2 * step) < 1e-9 * (e + step)
    # The constraint vectors alone, zero elsewhere, is another field with the same constraints.
    spikes = np.zeros_like(vertices)
    spikes[constrained] = field[constrained]
    assert tanfield.energy(vertices, triangles, spikes, energy=energy) > e


def test_energy_of_a_constant_field_on_a_plane_is_zero():
    vertices, triangles = curved_grid(6, 5)
    vertices[:, 2] = 0.0
    field = np.tile([0.3, -0.2, 0.0], (len(vertices), 1))
    varying = field * np.linspace(0.0, 2.0, len(vertices))[:, None]
    for energy in ENERGIES:
        assert abs(tanfield.energy(vertices, triangles, field, energy=energy)) < 1e-12 * tanfield.energy(vertices, triangles, varying, energy=energy)


def test_vertex_normals_are_area_weighted():
    vertices = [[0.0, 0.0, 0.0], [2.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 3.0]]
    triangles = [[0, 1, 2], [0, 3, 1], [0, 0, 1]]
    normals = tanfield.vertex_normals(vertices, triangles)
    # (p1 - p0) x (p2 - p0): (0, 0, 2) for the first triangle, (0, 6, 0) for the second, nothing for the degenerate one.
    np.testing.assert_array_equal(normals, [[0, 6, 2], [0, 6, 2], [0, 0, 2], [0, 6, 0]])
