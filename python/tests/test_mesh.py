"""tanfield.Mesh: what read_ply returns, passed on whole, gives the command line's field and file."""
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import tanfield
from conftest import BUNNY_CONSTRAINTS, SOURCE_DIR, same_bits


def write_ascii_ply(path, vertices, triangles, normals):
    """A PLY with x y z nx ny nz in the shortest text that reads back to the same doubles."""
    lines = ["ply", "format ascii 1.0", "element vertex %d" % len(vertices)]
    lines += ["property double %s" % p for p in ("x", "y", "z", "nx", "ny", "nz")]
    lines += ["element face %d" % len(triangles), "property list uchar int vertex_indices", "end_header"]
    lines += [" ".join(repr(float(x)) for x in (*p, *n)) for p, n in zip(vertices, normals)]
    lines += ["3 %d %d %d" % tuple(t) for t in triangles]
    path.write_text("\n".join(lines) + "\n")


@pytest.fixture(scope="module")
def bunny_with_normals(tmp_path_factory, bunny):
    """The bunny with normals of its own: the area-weighted ones turned by up to about 15 degrees, so a solve
    that ignores them gives another field."""
    rng = np.random.default_rng(0)
    normals = tanfield.vertex_normals(bunny.vertices, bunny.triangles)
    normals = normals + 0.25 * np.linalg.norm(normals, axis=1, keepdims=True) * rng.uniform(-1, 1, normals.shape)
    folder = tmp_path_factory.mktemp("readme") / "examples"
    folder.mkdir()
    write_ascii_ply(folder / "bunny.ply", bunny.vertices, bunny.triangles, normals)
    (folder / "bunny_constraints.txt").write_text(BUNNY_CONSTRAINTS.read_text())
    return folder


def readme_python_example():
    readme = (SOURCE_DIR / "README.md").read_text()
    section = readme[readme.index("## Use from Python"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_readme_example_writes_the_command_lines_file(bunny_with_normals, cli):
    """The README's Python example, run as written beside a bunny.ply that has normals, writes the same bytes
    as the command line."""
    cwd = bunny_with_normals.parent
    example = readme_python_example()
    written = re.search(r'write_ply\("([^"]+)"', example).group(1)
    run = subprocess.run([sys.executable, "-c", example], cwd=cwd, capture_output=True, text=True, timeout=120, env=os.environ)
    assert run.returncode == 0, run.stderr
    result = cli.run("--in", "examples/bunny.ply", "examples/bunny_constraints.txt", "--out", "cli.ply", cwd=cwd)
    assert result.returncode == 0, result.stderr
    assert (cwd / written).read_bytes() == (cwd / "cli.ply").read_bytes()


def test_mesh_form_uses_the_files_normals(bunny_with_normals, cli, tmp_path):
    """solve, Solver and energy on the Mesh equal the array form given the file's normals, and the command line;
    without the normals the field differs (the fixture's normals matter)."""
    mesh = tanfield.read_ply(bunny_with_normals / "bunny.ply")
    constrained, vectors = tanfield.read_constraints(bunny_with_normals / "bunny_constraints.txt")
    assert mesh.normals is not None and not mesh.binary
    expected = cli.field(bunny_with_normals / "bunny.ply", bunny_with_normals / "bunny_constraints.txt", tmp_path / "f.txt", energy=2)
    field = tanfield.solve(mesh, constrained, vectors, energy="killing")
    assert same_bits(field, expected)
    assert same_bits(tanfield.Solver(mesh, constrained, energy=2).solve(vectors), expected)
    assert same_bits(field, tanfield.solve(mesh.vertices, mesh.triangles, constrained, vectors, normals=mesh.normals, energy=2))
    assert not np.allclose(tanfield.solve(mesh.vertices, mesh.triangles, constrained, vectors, energy=2), expected, atol=1e-6)
    assert tanfield.energy(mesh, field, energy=2) == tanfield.energy(mesh.vertices, mesh.triangles, field, normals=mesh.normals, energy=2)
    assert tanfield.energy(mesh, field, energy=2) != tanfield.energy(mesh.vertices, mesh.triangles, field, energy=2)


def test_write_ply_keeps_the_encoding_read(bunny, cli, tmp_path):
    """A binary file's mesh is written back in binary, as the command line does; binary= overrides it."""
    source = tmp_path / "binary.ply"
    tanfield.write_ply(source, bunny.vertices, bunny.triangles, None, np.zeros((len(bunny.vertices), 3)))
    mesh = tanfield.read_ply(source)
    assert mesh.binary
    assert cli.run("--in", source, BUNNY_CONSTRAINTS, "--out", tmp_path / "cli.ply").returncode == 0
    field = tanfield.solve(mesh, bunny.constrained, bunny.vectors)
    tanfield.write_ply(tmp_path / "mine.ply", mesh, field)
    assert (tmp_path / "mine.ply").read_bytes() == (tmp_path / "cli.ply").read_bytes()
    tanfield.write_ply(tmp_path / "ascii.ply", mesh, field, binary=False)
    assert b"format ascii" in (tmp_path / "ascii.ply").read_bytes()[:40]


def test_mesh_unpacks_and_checks_its_arrays(bunny):
    mesh = tanfield.read_ply(SOURCE_DIR / "examples" / "bunny.ply")
    vertices, triangles, normals = mesh
    assert vertices is mesh.vertices and triangles is mesh[1] and normals is None and len(mesh) == 3
    assert "1839 vertices" in repr(mesh)
    made = tanfield.Mesh(bunny.vertices.tolist(), bunny.triangles.astype(np.int64))
    assert made.vertices.dtype == np.float64 and made.triangles.dtype == np.uint32 and made.binary
    assert same_bits(tanfield.solve(made, bunny.constrained, bunny.vectors), tanfield.solve(mesh, bunny.constrained, bunny.vectors))
    with pytest.raises(ValueError, match="normals for"):
        tanfield.Mesh(bunny.vertices, bunny.triangles, normals=np.ones((3, 3)))
    with pytest.raises(IndexError):
        tanfield.Mesh(bunny.vertices[:10], bunny.triangles)
    with pytest.raises(ValueError):
        tanfield.Mesh(bunny.vertices[:, :2], bunny.triangles)
