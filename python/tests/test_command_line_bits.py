"""The module gives the command line's output bits on the bunny (one METIS call orders it) and on a patch large
enough for the parallel ordering's separators, each solve in a fresh interpreter."""
import os
import subprocess
import sys

import numpy as np
import pytest

import tanfield
from conftest import BUNNY_CONSTRAINTS, BUNNY_PLY, curved_grid, same_bits

SCRIPT = """
import sys, numpy as np, tanfield
v, t, n = tanfield.read_ply(sys.argv[1])
c, x = tanfield.read_constraints(sys.argv[2])
np.save(sys.argv[3], tanfield.solve(v, t, c, x, normals=n))
"""

# What a host may have set for the BLAS and OpenMP below the library (ctest sets some for the other tests).
BLAS_VARIABLES = ("OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS", "OMP_WAIT_POLICY", "OMP_DYNAMIC", "OMP_MAX_ACTIVE_LEVELS")


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs")
    # 90,000 vertices, every hundredth constrained: more free vertices than one METIS call orders.
    vertices, triangles = curved_grid(300, 300)
    rng = np.random.default_rng(17)
    mesh, constraints = folder / "patch.ply", folder / "patch.txt"
    tanfield.write_ply(mesh, vertices, triangles, None, np.zeros_like(vertices))
    constraints.write_text("".join("%d %r %r %r\n" % (i, *rng.uniform(-1.0, 1.0, 3)) for i in range(0, len(vertices), 100)))
    return folder, [(BUNNY_PLY, BUNNY_CONSTRAINTS), (mesh, constraints)]


def solve_in_python(folder, mesh, constraints, env):
    out = folder / "field.npy"
    result = subprocess.run([sys.executable, "-c", SCRIPT, str(mesh), str(constraints), str(out)],
                            capture_output=True, text=True, env=env, timeout=300)
    assert result.returncode == 0, result.stderr
    return np.load(out)


def test_patch_takes_the_parallel_ordering(inputs):
    folder, meshes = inputs
    vertices, _, _ = tanfield.read_ply(meshes[1][0])
    constrained, _ = tanfield.read_constraints(meshes[1][1])
    # Twice the parts of 40,000 vertices the ordering cuts down to.
    assert len(vertices) - len(constrained) >= 80000


def test_default_environment_gives_the_command_line_bits(cli, inputs):
    folder, meshes = inputs
    env = {k: v for k, v in os.environ.items() if k not in BLAS_VARIABLES}
    for mesh, constraints in meshes:
        field = solve_in_python(folder, mesh, constraints, env)
        assert same_bits(field, cli.field(mesh, constraints, folder / "cli.txt")), mesh
