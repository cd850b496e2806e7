"""Files: PLY meshes and constraint files read and written as the command line does, and their failures."""
import os
import pathlib

import numpy as np
import pytest

import tanfield
from conftest import BUNNY_CONSTRAINTS, BUNNY_PLY, same_bits


def ply_header(path):
    """The header lines of a PLY file and the byte offset of its data."""
    data = pathlib.Path(path).read_bytes()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    return data[:end].decode("ascii").splitlines(), data, end


def test_read_ply_of_the_bunny(bunny):
    assert bunny.vertices.shape == (1839, 3) and bunny.vertices.dtype == np.float64
    assert bunny.triangles.shape == (3674, 3) and bunny.triangles.dtype == np.uint32
    assert bunny.normals is None
    # The same numbers numpy reads from the ASCII file.
    lines, _, _ = ply_header(BUNNY_PLY)
    text = np.loadtxt(BUNNY_PLY, skiprows=len(lines), max_rows=1839)
    faces = np.loadtxt(BUNNY_PLY, skiprows=len(lines) + 1839, dtype=np.int64)
    assert same_bits(bunny.vertices, text)
    assert np.all(faces[:, 0] == 3) and np.array_equal(bunny.triangles, faces[:, 1:])


def test_read_constraints_of_the_bunny(bunny):
    assert bunny.constrained.dtype == np.int64 and bunny.constrained.tolist() == [746, 896, 1043, 239]
    assert same_bits(bunny.vectors, np.tile([0.0, 1.0, 0.0], (4, 1)))


@pytest.mark.parametrize("binary", [True, False])
def test_write_ply_reads_back(bunny, tmp_path, binary):
    rng = np.random.default_rng(3)
    field = rng.normal(size=bunny.vertices.shape) * 10.0 ** rng.integers(-8, 8, size=bunny.vertices.shape)
    normals = rng.normal(size=bunny.vertices.shape)
    path = tmp_path / "field.ply"
    tanfield.write_ply(path, bunny.vertices, bunny.triangles, normals, field, binary=binary)

    vertices, triangles, read_normals = tanfield.read_ply(path)
    assert same_bits(vertices, bunny.vertices) and np.array_equal(triangles, bunny.triangles)
    assert read_normals is not None and same_bits(read_normals, normals)

    # The field, read with numpy from the file as documented: nine doubles per vertex, x y z nx ny nz vf_0 vf_1 vf_2.
    lines, data, start = ply_header(path)
    assert [line for line in lines if line.startswith("property")][:9] == ["property double " + p for p in ("x", "y", "z", "nx", "ny", "nz", "vf_0", "vf_1", "vf_2")]
    if binary:
        assert "format binary_little_endian 1.0" in lines
        records = np.frombuffer(data, dtype="<f8", count=9 * 1839, offset=start).reshape(1839, 9)
    else:
        assert "format ascii 1.0" in lines
        records = np.loadtxt(path, skiprows=len(lines), max_rows=1839)
    assert same_bits(records[:, :3], bunny.vertices)
    assert same_bits(records[:, 3:6], normals)
    assert same_bits(records[:, 6:9], field)


def test_write_ply_without_normals_writes_the_solver_normals(bunny, tmp_path):
    path = tmp_path / "field.ply"
    field = tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors)
    tanfield.write_ply(str(path), bunny.vertices, bunny.triangles, None, field)
    _, _, normals = tanfield.read_ply(str(path))
    assert same_bits(normals, tanfield.Solver(bunny.vertices, bunny.triangles, bunny.constrained).normals)


def test_read_solve_write_gives_the_command_line_output_file(bunny, cli, tmp_path):
    """What the command line does, done in Python: the same bytes, for an ASCII and a binary input."""
    binary_input = tmp_path / "binary.ply"
    tanfield.write_ply(binary_input, bunny.vertices, bunny.triangles, None, np.zeros_like(bunny.vertices), binary=True)
    for source, binary in ((BUNNY_PLY, False), (binary_input, True)):
        result = cli.run("--in", source, BUNNY_CONSTRAINTS, "--out", tmp_path / "cli.ply")
        assert result.returncode == 0, result.stderr
        vertices, triangles, normals = tanfield.read_ply(source)
        constrained, vectors = tanfield.read_constraints(BUNNY_CONSTRAINTS)
        solver = tanfield.Solver(vertices, triangles, constrained, normals=normals)
        tanfield.write_ply(tmp_path / "python.ply", vertices, triangles, solver.normals, solver.solve(vectors), binary=binary)
        assert (tmp_path / "python.ply").read_bytes() == (tmp_path / "cli.ply").read_bytes()


def test_missing_files_raise_file_not_found(tmp_path):
    missing = tmp_path / "missing.ply"
    with pytest.raises(FileNotFoundError) as raised:
        tanfield.read_ply(missing)
    assert raised.value.filename == str(missing) and raised.value.strerror == "Failed to open file for reading"
    # Names are opened as given; ".ply" is tried only for a missing name without that ending.
    (tmp_path / "mesh").write_bytes(BUNNY_PLY.read_bytes())
    assert tanfield.read_ply(tmp_path / "mesh")[0].shape == (1839, 3)
    assert tanfield.read_ply(BUNNY_PLY.with_suffix(""))[0].shape == (1839, 3)
    with pytest.raises(FileNotFoundError) as raised:
        tanfield.read_ply(tmp_path / "nothing.PLY")
    assert raised.value.filename == str(tmp_path / "nothing.PLY")
    with pytest.raises(FileNotFoundError) as raised:
        tanfield.read_constraints(tmp_path / "missing.txt")
    assert raised.value.filename == str(tmp_path / "missing.txt")


def test_unwritable_file_raises_os_error(bunny, tmp_path):
    target = tmp_path / "no" / "such" / "folder" / "field.ply"
    with pytest.raises(OSError) as raised:
        tanfield.write_ply(target, bunny.vertices, bunny.triangles, None, np.zeros_like(bunny.vertices))
    assert str(raised.value) == "Failed to open file for writing: " + str(target) + " (No such file or directory)"


@pytest.mark.parametrize("name", ["field", "field.PLY", "field.ply", "field.txt"])
@pytest.mark.parametrize("binary", [True, False])
def test_write_ply_writes_the_name_given(bunny, tmp_path, name, binary):
    tanfield.write_ply(tmp_path / name, bunny.vertices, bunny.triangles, None, np.zeros_like(bunny.vertices), binary=binary)
    assert sorted(p.name for p in tmp_path.iterdir()) == [name]
    assert len(tanfield.read_ply(tmp_path / name).vertices) == len(bunny.vertices)


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
def test_write_ply_to_a_full_device_raises_os_error(bunny):
    with pytest.raises(OSError) as raised:
        tanfield.write_ply("/dev/full", bunny.vertices, bunny.triangles, None, np.zeros_like(bunny.vertices))
    assert str(raised.value) == "Failed to write file: /dev/full (No space left on device)"
    assert not os.path.exists("/dev/full.ply")


@pytest.mark.parametrize("body, message", [
    ("4 0 1 2 3\n", "Face 0 has 4 corners, not 3; tanfield reads triangle meshes only: triangulate the mesh first (MeshLab: Filters > Polygonal and Quad Mesh > Turn into a Pure-Triangular mesh; Blender: Edit Mode, Face > Triangulate Faces)"),
    ("3 0 1 7\n", "Face 0 has vertex index 7, not below the vertex count 4"),
])
def test_bad_ply_content_raises_value_error_with_the_readers_message(tmp_path, body, message):
    path = tmp_path / "bad.ply"
    header = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
    path.write_text(header + "0 0 0\n1 0 0\n1 1 0\n0 1 0\n" + body)
    with pytest.raises(ValueError) as raised:
        tanfield.read_ply(path)
    assert str(raised.value) == message


def test_write_ply_checks_its_arrays(bunny, tmp_path):
    zeros = np.zeros_like(bunny.vertices)
    with pytest.raises(ValueError, match=r"^Got 1839 vertices, 1839 normals and 1838 field vectors$"):
        tanfield.write_ply(tmp_path / "x.ply", bunny.vertices, bunny.triangles, zeros, zeros[1:])
    with pytest.raises(IndexError, match=r"^Face 0 has a negative vertex index: -2$"):
        tanfield.write_ply(tmp_path / "x.ply", bunny.vertices, [[0, -2, 1]], None, zeros)
    assert not (tmp_path / "x.ply").exists()


def test_constraint_file_errors_name_the_file_line_and_word(tmp_path):
    path = tmp_path / "constraints.txt"
    path.write_text("# index x y z\n3 1 0 0\n5 0 1 0\n7 zero 0 0\n")
    with pytest.raises(ValueError) as raised:
        tanfield.read_constraints(path)
    assert str(raised.value) == str(path) + ', line 4: "zero" is not a number (a record is a vertex index and three numbers, on one line; a line may hold several records; lines starting with # are comments)'
    path.write_text("3 1 0 0\n5 0 inf 0\n")
    with pytest.raises(ValueError, match=r", line 2: constraint 1 has a component that is not finite: inf$"):
        tanfield.read_constraints(path)
    # Comments are skipped, the records kept.
    path.write_text("# header\n3 1 0 0\n  # 9 9 9 9\n5 0 1 0\n")
    indices, vectors = tanfield.read_constraints(path)
    assert indices.tolist() == [3, 5] and same_bits(vectors, [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]])
    with pytest.raises(OSError, match=r"\(Is a directory\)$"):
        tanfield.read_constraints(tmp_path)


@pytest.mark.parametrize("text, message", [
    ("746 0 1\n896 0 1 0 0\n", ', line 1: the line holds 3 numbers ("746 0 1"), which do not make whole records: constraint 0 has 3 of its 4 numbers there'),
    ("0 1 0 0 5 1 0\n", ', line 1: the line holds 7 numbers ("0 1 0 0 5 1 0"), which do not make whole records: constraint 1 has 3 of its 4 numbers there'),
    ("0 1 0 0\n7 0", ', line 2: the line holds 2 numbers ("7 0"), which do not make whole records: constraint 1 has 2 of its 4 numbers there'),
])
def test_constraint_records_follow_lines(tmp_path, text, message):
    path = tmp_path / "c.txt"
    path.write_text(text)
    with pytest.raises(ValueError) as raised:
        tanfield.read_constraints(path)
    assert str(raised.value).startswith(str(path) + message)


def test_constraint_file_with_a_byte_order_mark_and_whole_records_per_line(tmp_path):
    path = tmp_path / "c.txt"
    path.write_bytes(b"\xef\xbb\xbf0 1 0 0   5 0 1 0\r\n7 0 0 1\r\n")
    indices, vectors = tanfield.read_constraints(path)
    assert indices.tolist() == [0, 5, 7] and same_bits(vectors, [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]])


def test_paths_as_str_bytes_and_pathlib(tmp_path):
    path = tmp_path / "c.txt"
    path.write_text("1 0 0 1\n")
    for p in (path, str(path), bytes(path)):
        indices, vectors = tanfield.read_constraints(p)
        assert indices.tolist() == [1]
