"""With the command line's BLAS tiles preloaded (libtanfield_blas), the module gives the command line's bits
on meshes where the tiles matter; without them it gives its own, the same for any thread count."""
import os
import subprocess
import sys

import numpy as np
import pytest

import tanfield
from conftest import curved_grid, same_bits

SCRIPT = """
import sys, numpy as np, tanfield
v, t, n = tanfield.read_ply(sys.argv[1])
c, x = tanfield.read_constraints(sys.argv[2])
fields = [tanfield.solve(v, t, c, x, normals=n, threads=k) for k in (1, 0)]
assert fields[0].tobytes() == fields[1].tobytes()
np.save(sys.argv[3], fields[0])
print(tanfield.tiled_blas)
"""


@pytest.fixture(scope="module")
def grid_files(tmp_path_factory):
    """A grid whose factorisation has BLAS calls large enough to be cut into tiles."""
    folder = tmp_path_factory.mktemp("grid")
    vertices, triangles = curved_grid(180, 180)
    rng = np.random.default_rng(6)
    constrained = rng.choice(len(vertices), 20, replace=False)
    mesh, constraints = folder / "grid.ply", folder / "grid.txt"
    tanfield.write_ply(mesh, vertices, triangles, None, np.zeros_like(vertices))
    constraints.write_text("".join("%d %r %r %r\n" % (i, *rng.uniform(-1.0, 1.0, 3)) for i in constrained))
    return folder, mesh, constraints


def solve_in_python(folder, mesh, constraints, preload=None):
    env = dict(os.environ)
    if preload:
        # After what is preloaded already (a sanitizer's runtime must come first).
        env["LD_PRELOAD"] = ":".join(filter(None, [env.get("LD_PRELOAD"), preload]))
    out = folder / ("preloaded.npy" if preload else "plain.npy")
    result = subprocess.run([sys.executable, "-c", SCRIPT, str(mesh), str(constraints), str(out)],
                            capture_output=True, text=True, env=env, timeout=300)
    assert result.returncode == 0, result.stderr
    return np.load(out), result.stdout.strip() == "True"


def test_preloaded_tiles_give_the_command_line_bits(cli, grid_files):
    library = os.environ.get("TANFIELD_BLAS_LIBRARY")
    if not library:
        pytest.skip("TANFIELD_BLAS_LIBRARY is not set (ctest sets it to the built libtanfield_blas.so)")
    folder, mesh, constraints = grid_files
    expected = cli.field(mesh, constraints, folder / "cli.txt")
    preloaded, tiled = solve_in_python(folder, mesh, constraints, preload=library)
    assert tiled and same_bits(preloaded, expected)
    # The factorisation no longer calls BLAS: without the tiles the bits are the same.
    plain, tiled = solve_in_python(folder, mesh, constraints)
    assert not tiled and not tanfield.tiled_blas
    assert same_bits(plain, expected)
    np.testing.assert_allclose(plain, expected, rtol=0, atol=1e-12)
