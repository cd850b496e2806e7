"""read_mesh: OBJ, OFF and STL files built here, read as read_ply reads the same mesh, and as readers we did not
write (meshio, Open3D, VTK, where installed) read the same files."""
import struct

import numpy as np
import pytest

import tanfield

# An octahedron with one vertex pulled out; every coordinate exact in float32 (STL's type).
POSITIONS = np.array([[0, 0, 1.5], [1, 0, 0], [0, 1.25, 0], [-1, 0, 0.125], [0, -1, 0.5], [0.25, 0, -1]])
TRIANGLES = np.array([[0, 1, 2], [0, 2, 3], [0, 3, 4], [0, 4, 1], [5, 2, 1], [5, 3, 2], [5, 4, 3], [5, 1, 4]])


def _obj(normals):
    lines = []
    for v, p in enumerate(POSITIONS):
        lines.append("v %r %r %r" % tuple(p))
        if normals:
            lines.append("vn %r %r %r" % tuple(2 * p))
    for t in TRIANGLES + 1:
        lines.append("f " + " ".join(("%d//%d" % (i, i)) if normals else str(i) for i in t))
    return "\n".join(lines) + "\n"


def _off():
    return "OFF\n%d %d 0\n" % (len(POSITIONS), len(TRIANGLES)) + "".join("%r %r %r\n" % tuple(p) for p in POSITIONS) + "".join("3 %d %d %d\n" % tuple(t) for t in TRIANGLES)


def _stl_ascii():
    text = "solid octahedron\n"
    for t in TRIANGLES:
        text += "facet normal 0 0 0\nouter loop\n" + "".join("vertex %r %r %r\n" % tuple(POSITIONS[c]) for c in t) + "endloop\nendfacet\n"
    return text + "endsolid octahedron\n"


def _stl_binary(header):
    data = header.ljust(80, b" ") + struct.pack("<I", len(TRIANGLES))
    for t in TRIANGLES:
        data += struct.pack("<12fH", 0, 0, 0, *POSITIONS[t].ravel(), 0)
    return data


FILES = {
    "plain.obj": _obj(False),
    "normals.obj": _obj(True),
    "mesh.off": _off(),
    "ascii.stl": _stl_ascii(),
    "binary.stl": _stl_binary(b"made by a test"),
    "solid_header.stl": _stl_binary(b"solid octahedron"),
}


def _write(tmp_path, name):
    path = tmp_path / name
    content = FILES[name]
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    return path


@pytest.mark.parametrize("name", FILES)
def test_read_mesh_gives_the_ply_readers_mesh(tmp_path, name):
    normals = name == "normals.obj"
    ply = tmp_path / "reference.ply"
    header = "ply\nformat ascii 1.0\nelement vertex 6\nproperty double x\nproperty double y\nproperty double z\n"
    header += "property double nx\nproperty double ny\nproperty double nz\n" if normals else ""
    rows = np.hstack([POSITIONS, 2 * POSITIONS]) if normals else POSITIONS
    body = "".join(" ".join(repr(x) for x in row) + "\n" for row in rows) + "".join("3 %d %d %d\n" % tuple(t) for t in TRIANGLES)
    ply.write_text(header + "element face 8\nproperty list uchar int vertex_indices\nend_header\n" + body)
    reference = tanfield.read_ply(ply)
    mesh = tanfield.read_mesh(_write(tmp_path, name))
    assert np.array_equal(mesh.vertices, reference.vertices) and np.array_equal(mesh.triangles, reference.triangles)
    assert (mesh.normals is None) == (reference.normals is None)
    if normals:
        assert np.array_equal(mesh.normals, reference.normals)
    # Every format but ASCII PLY is written back as binary PLY.
    assert mesh.binary and not reference.binary


def test_read_mesh_raises_value_error_naming_the_line(tmp_path):
    path = tmp_path / "quad.obj"
    path.write_text("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n")
    with pytest.raises(ValueError, match=r"quad\.obj, line 5: face 0 has 4 corners, not 3; tanfield reads triangle meshes only: triangulate the mesh first \(MeshLab: "):
        tanfield.read_mesh(path)
    with pytest.raises(FileNotFoundError):
        tanfield.read_mesh(tmp_path / "missing.stl")


def _corners(vertices, triangles):
    """Each triangle's corner positions, (T, 3, 3): the same for any numbering of the vertices."""
    return np.asarray(vertices, dtype=np.float64)[np.asarray(triangles, dtype=np.int64)]


def _meshio(path):
    meshio = pytest.importorskip("meshio")
    m = meshio.read(str(path))
    triangles = np.vstack([block.data for block in m.cells if block.type == "triangle"])
    return m.points, triangles


def _open3d(path):
    o3d = pytest.importorskip("open3d")
    m = o3d.io.read_triangle_mesh(str(path), enable_post_processing=False)
    return np.asarray(m.vertices), np.asarray(m.triangles)


def _vtk(path):
    pytest.importorskip("vtkmodules.vtkIOGeometry")
    from vtkmodules.vtkIOGeometry import vtkOBJReader, vtkSTLReader
    from vtkmodules.util.numpy_support import vtk_to_numpy
    if path.suffix == ".off":
        pytest.skip("VTK has no OFF reader")
    reader = vtkOBJReader() if path.suffix == ".obj" else vtkSTLReader()
    reader.SetFileName(str(path))
    reader.Update()
    polydata = reader.GetOutput()
    cells = vtk_to_numpy(polydata.GetPolys().GetData()).reshape(-1, 4)
    assert np.all(cells[:, 0] == 3)
    return vtk_to_numpy(polydata.GetPoints().GetData()), cells[:, 1:]


READERS = {"meshio": _meshio, "open3d": _open3d, "vtk": _vtk}


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("name", FILES)
def test_readers_we_did_not_write_agree(tmp_path, reader, name):
    path = _write(tmp_path, name)
    vertices, triangles = READERS[reader](path)
    mesh = tanfield.read_mesh(path)
    assert np.array_equal(_corners(vertices, triangles), _corners(mesh.vertices, mesh.triangles))
