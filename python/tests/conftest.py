"""Shared fixtures: the bundled bunny, small meshes built here, and the command-line binary.

ctest sets PYTHONPATH to the built module and TANFIELD_BINARY / TANFIELD_EXAMPLES to the built
executable and the examples folder.
"""
import os
import pathlib
import subprocess

import numpy as np
import pytest

import tanfield

SOURCE_DIR = pathlib.Path(os.environ.get("TANFIELD_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
EXAMPLES = pathlib.Path(os.environ.get("TANFIELD_EXAMPLES", SOURCE_DIR / "examples"))
BUNNY_PLY = EXAMPLES / "bunny.ply"
BUNNY_CONSTRAINTS = EXAMPLES / "bunny_constraints.txt"
ENERGIES = ["connection", "hodge", "killing"]


def same_bits(a, b):
    """Equal shapes and equal doubles bit for bit (NaN payloads and signed zeros included)."""
    a, b = np.ascontiguousarray(a, dtype=np.float64), np.ascontiguousarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


class Bunny:
    def __init__(self):
        self.vertices, self.triangles, self.normals = tanfield.read_ply(BUNNY_PLY)
        self.constrained, self.vectors = tanfield.read_constraints(BUNNY_CONSTRAINTS)


@pytest.fixture(scope="session")
def bunny():
    return Bunny()


def curved_grid(n, m, seed=0):
    """An n x m vertex grid on the bump z = 0.3 sin(x) cos(y), two triangles per cell, slightly jittered."""
    rng = np.random.default_rng(seed)
    x, y = np.meshgrid(np.linspace(0.0, 3.0, n), np.linspace(0.0, 2.0, m), indexing="xy")
    x = x + rng.uniform(-0.01, 0.01, x.shape)
    y = y + rng.uniform(-0.01, 0.01, y.shape)
    vertices = np.stack([x.ravel(), y.ravel(), 0.3 * np.sin(x.ravel()) * np.cos(y.ravel())], axis=1)
    j, i = np.meshgrid(np.arange(m - 1), np.arange(n - 1), indexing="ij")
    a = (j * n + i).ravel()
    b, c, d = a + 1, a + n, a + n + 1
    triangles = np.stack([np.stack([a, b, d], axis=1), np.stack([a, d, c], axis=1)], axis=1).reshape(-1, 3)
    return vertices, triangles.astype(np.int64)


class Binary:
    """The built command line."""

    def __init__(self, path):
        self.path = path

    def run(self, *args, cwd=None):
        return subprocess.run([self.path, *map(str, args)], capture_output=True, text=True, cwd=cwd, timeout=120)

    def field(self, mesh, constraints, out, energy=0, samples=3):
        """The text output for the mesh and constraint files, as an (V, 3) array of the exact doubles."""
        result = self.run("--in", mesh, constraints, "--out", out, "--energy", energy, "--qSamples", samples)
        assert result.returncode == 0, result.stderr
        rows = [[float(word) for word in line.split()] for line in pathlib.Path(out).read_text().splitlines()]
        return np.array(rows, dtype=np.float64)

    def error_message(self, *args):
        """The message line of the [ERROR] (or [EXCEPTION]) report of a run that fails."""
        result = self.run(*args)
        assert result.returncode == 1, (result.returncode, result.stderr)
        lines = result.stderr.splitlines()
        start = [i for i, line in enumerate(lines) if line.startswith(("[ERROR]", "[EXCEPTION]"))][-1]
        return lines[start + 2].strip()


@pytest.fixture(scope="session")
def cli():
    path = os.environ.get("TANFIELD_BINARY")
    if not path:
        pytest.skip("TANFIELD_BINARY is not set (ctest sets it to the built command line)")
    return Binary(path)
