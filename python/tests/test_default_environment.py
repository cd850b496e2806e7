"""The module gives the command line's bits in the host's default environment, with no variable set, and in
environments that would change a BLAS or OpenMP team: the factorisation runs on the library's own threads."""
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
fields = [tanfield.solve(v, t, c, x, normals=n, threads=k) for k in (1, 0)]
assert fields[0].tobytes() == fields[1].tobytes()
np.save(sys.argv[3], fields[0])
"""

# Nothing of the BLAS's or OpenMP's own: what a user's shell gives by default.
DEFAULT = {k: v for k, v in os.environ.items() if not k.startswith(("OPENBLAS_", "OMP_", "GOTO", "MKL_"))}
ENVIRONMENTS = {
    "default": DEFAULT,
    "eight OpenBLAS threads, busy OpenMP": dict(DEFAULT, OPENBLAS_NUM_THREADS="8", OMP_WAIT_POLICY="active"),
    "one OpenBLAS thread": dict(DEFAULT, OPENBLAS_NUM_THREADS="1"),
}


@pytest.fixture(scope="module")
def grid_files(tmp_path_factory):
    """A grid whose factor has supernodes wider than one tile (the top separators)."""
    folder = tmp_path_factory.mktemp("grid")
    vertices, triangles = curved_grid(180, 180)
    rng = np.random.default_rng(6)
    constrained = rng.choice(len(vertices), 20, replace=False)
    mesh, constraints = folder / "grid.ply", folder / "grid.txt"
    tanfield.write_ply(mesh, vertices, triangles, None, np.zeros_like(vertices))
    constraints.write_text("".join("%d %r %r %r\n" % (i, *rng.uniform(-1.0, 1.0, 3)) for i in constrained))
    return folder, mesh, constraints


@pytest.mark.parametrize("name", sorted(ENVIRONMENTS))
def test_the_module_gives_the_command_line_bits_in_any_environment(cli, grid_files, tmp_path, name):
    folder, grid_mesh, grid_constraints = grid_files
    for mesh, constraints in ((BUNNY_PLY, BUNNY_CONSTRAINTS), (grid_mesh, grid_constraints)):
        expected = cli.field(mesh, constraints, tmp_path / "cli.txt")
        out = tmp_path / "module.npy"
        result = subprocess.run([sys.executable, "-c", SCRIPT, str(mesh), str(constraints), str(out)],
                                capture_output=True, text=True, env=ENVIRONMENTS[name], timeout=300)
        assert result.returncode == 0, result.stderr
        assert same_bits(np.load(out), expected), (name, str(mesh))


ROUTE_SCRIPT = """
import ctypes, sys
if len(sys.argv) > 2:
    ctypes.CDLL(sys.argv[2], mode=ctypes.RTLD_GLOBAL)
import tanfield
v, t, n = tanfield.read_ply(sys.argv[1])
print(tanfield.Solver(v, t, [0, 500]).statistics["ordering_route"])
"""


def test_a_libmetis_loaded_through_another_path_keeps_the_concurrent_ordering(tmp_path):
    """A host that loaded libmetis through another path (a symlink here, /lib against /usr/lib on a merged
    /usr) holds the same file: the ordering's METIS calls take the same route as in a plain process."""
    with open("/proc/self/maps") as maps:
        libmetis = next(line.split()[-1] for line in maps if "libmetis" in line.split()[-1])
    alias = tmp_path / "libmetis-alias.so.5"
    alias.symlink_to(libmetis)
    routes = []
    for extra in ([], [str(alias)]):
        result = subprocess.run([sys.executable, "-c", ROUTE_SCRIPT, str(BUNNY_PLY), *extra],
                                capture_output=True, text=True, env=DEFAULT, timeout=300)
        assert result.returncode == 0, result.stderr
        routes.append(result.stdout.strip())
    assert routes[0].startswith(("concurrent, on the library's private copy of METIS (", "one at a time, on the process's METIS: ")), routes[0]
    assert routes[1] == routes[0]
