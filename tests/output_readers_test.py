#!/usr/bin/python3
"""Reads tanfield's output files with readers we did not write and checks them against the input mesh and
the text output (whose numbers read back to the exact doubles).

usage: output_readers_test.py --reader vtk|meshio TANFIELD WORKDIR

  vtk     the .vtp output through VTK's vtkXMLPolyDataReader: points, triangles, the "field" and "normals"
          arrays (Float64, 3 components, set as the active vectors and normals), exact values, and the cell
          array "index" (Float64, the active cell scalars)
  meshio  the PLY output, binary and ASCII, through meshio: "uchar int" face lists, points, triangles and
          vf_0 vf_1 vf_2, exact values

Exits 77 (a skip for ctest) when the reader's Python module is not installed.
"""
import argparse
import os
import struct
import subprocess
import sys

import numpy as np

SKIP = 77


def make_mesh():
    """A bumpy 13 x 11 grid with jittered coordinates (full 53-bit doubles) and both diagonals' orientations."""
    rng = np.random.default_rng(7)
    nx, ny = 13, 11
    x, y = np.meshgrid(np.linspace(-1.0, 1.0, nx), np.linspace(-0.8, 0.8, ny), indexing='xy')
    x = x + rng.uniform(-0.02, 0.02, x.shape)
    y = y + rng.uniform(-0.02, 0.02, y.shape)
    z = 0.3 * np.sin(2.0 * x) * np.cos(3.0 * y) + rng.uniform(-0.01, 0.01, x.shape)
    positions = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)
    triangles = []
    for j in range(ny - 1):
        for i in range(nx - 1):
            a, b, c, d = j * nx + i, j * nx + i + 1, (j + 1) * nx + i, (j + 1) * nx + i + 1
            triangles += [(a, b, d), (a, d, c)] if (i + j) % 2 else [(a, b, c), (b, d, c)]
    return positions, np.array(triangles, dtype=np.int64)


def write_input(path, positions, triangles, binary):
    header = ['ply', 'format binary_little_endian 1.0' if binary else 'format ascii 1.0', 'element vertex %d' % len(positions),
              'property double x', 'property double y', 'property double z', 'element face %d' % len(triangles),
              'property list int uint vertex_indices', 'end_header']
    with open(path, 'wb') as f:
        f.write(('\n'.join(header) + '\n').encode('ascii'))
        if binary:
            f.write(positions.astype('<f8').tobytes())
            for t in triangles:
                f.write(struct.pack('<i3I', 3, *t))
        else:
            f.write(''.join('%r %r %r\n' % tuple(p) for p in positions.tolist()).encode('ascii'))
            f.write(''.join('3 %d %d %d\n' % tuple(t) for t in triangles.tolist()).encode('ascii'))


def run(tanfield, workdir, *args):
    result = subprocess.run([tanfield, *args], cwd=workdir, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit('tanfield %s failed (%d): %s' % (' '.join(args), result.returncode, result.stderr))


class Checks:
    def __init__(self):
        self.failures = 0

    def equal(self, what, got, expected):
        got, expected = np.asarray(got), np.asarray(expected)
        if got.shape != expected.shape:
            print('FAIL %s: shape %s, expected %s' % (what, got.shape, expected.shape))
            self.failures += 1
        elif not np.array_equal(got, expected):
            bad = np.argwhere(got != expected)
            print('FAIL %s: %d entries differ, first at %s: %r != %r' % (what, len(bad), bad[0], got[tuple(bad[0])], expected[tuple(bad[0])]))
            self.failures += 1
        else:
            print('ok   %s' % what)

    def true(self, what, condition):
        print(('ok   %s' if condition else 'FAIL %s') % what)
        self.failures += 0 if condition else 1


def check_vtk(tanfield, workdir, positions, triangles, field, checks):
    try:
        from vtkmodules.vtkIOXML import vtkXMLPolyDataReader
        from vtkmodules.util.numpy_support import vtk_to_numpy
    except ImportError:
        print('SKIP: the Python module vtk is not installed (Debian package python3-vtk9)')
        sys.exit(SKIP)
    # The ending is recognised in any case; the name is kept as given.
    for name in ('field.vtp', 'FIELD.Vtp'):
        run(tanfield, workdir, '--in', 'binary.ply', 'c.txt', '--out', name)
        path = os.path.join(workdir, name)
        checks.true('%s written under its own name' % name, os.path.exists(path))
        reader = vtkXMLPolyDataReader()
        reader.SetFileName(path)
        reader.Update()
        checks.true('%s: VTK reports no read error' % name, reader.GetErrorCode() == 0)
        mesh = reader.GetOutput()
        checks.equal('%s: points' % name, vtk_to_numpy(mesh.GetPoints().GetData()), positions)
        polys = mesh.GetPolys()
        checks.equal('%s: polygon offsets' % name, vtk_to_numpy(polys.GetOffsetsArray()), 3 * np.arange(len(triangles) + 1))
        checks.equal('%s: triangles' % name, vtk_to_numpy(polys.GetConnectivityArray()).reshape(-1, 3), triangles)
        data = mesh.GetPointData()
        vectors, normals = data.GetVectors(), data.GetNormals()
        checks.true('%s: active vectors are "field"' % name, vectors is not None and vectors.GetName() == 'field')
        checks.true('%s: active normals are "normals"' % name, normals is not None and normals.GetName() == 'normals')
        for array in (vectors, normals):
            if array is not None:
                checks.true('%s: %s is Float64 with 3 components' % (name, array.GetName()),
                            array.GetDataTypeAsString() == 'double' and array.GetNumberOfComponents() == 3)
        if vectors is not None:
            checks.equal('%s: field equals the text output' % name, vtk_to_numpy(vectors), field)
        if normals is not None:
            n = vtk_to_numpy(normals)
            checks.true('%s: normals are unit vectors' % name, np.allclose(np.linalg.norm(n, axis=1), 1.0, atol=1e-14))
        index = mesh.GetCellData().GetScalars()
        checks.true('%s: active cell scalars are "index", Float64, one per triangle' % name,
                    index is not None and index.GetName() == 'index' and index.GetDataTypeAsString() == 'double'
                    and index.GetNumberOfComponents() == 1 and index.GetNumberOfTuples() == len(triangles))
        if index is not None:
            values = vtk_to_numpy(index)
            checks.true('%s: the indices are whole numbers' % name, np.all(np.isfinite(values)) and np.array_equal(values, np.round(values)))


def check_meshio(tanfield, workdir, positions, triangles, field, checks):
    try:
        import meshio
    except ImportError:
        print('SKIP: the Python module meshio is not installed (Debian package python3-meshio)')
        sys.exit(SKIP)
    for source, name, fmt in (('binary.ply', 'binary_out.ply', b'format binary_little_endian 1.0\n'), ('ascii.ply', 'ascii_out.ply', b'format ascii 1.0\n')):
        run(tanfield, workdir, '--in', source, 'c.txt', '--out', name)
        path = os.path.join(workdir, name)
        with open(path, 'rb') as f:
            head = f.read(1000)
        checks.true('%s: %s' % (name, fmt.decode().strip()), fmt in head)
        checks.true('%s: face list is "uchar int"' % name, b'\nproperty list uchar int vertex_indices\n' in head)
        mesh = meshio.read(path)
        checks.equal('%s: points' % name, mesh.points, positions)
        cells = [block.data for block in mesh.cells if block.type == 'triangle']
        checks.equal('%s: triangles' % name, np.concatenate(cells) if cells else np.zeros((0, 3)), triangles)
        checks.true('%s: vf_0 vf_1 vf_2 present' % name, all(k in mesh.point_data for k in ('vf_0', 'vf_1', 'vf_2')))
        if all(k in mesh.point_data for k in ('vf_0', 'vf_1', 'vf_2')):
            checks.equal('%s: vf_0 vf_1 vf_2 equal the text output' % name, np.stack([mesh.point_data['vf_%d' % k] for k in range(3)], axis=1), field)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--reader', choices=('vtk', 'meshio'), required=True)
    parser.add_argument('tanfield')
    parser.add_argument('workdir')
    args = parser.parse_args()
    args.tanfield = os.path.abspath(args.tanfield)
    os.makedirs(args.workdir, exist_ok=True)

    positions, triangles = make_mesh()
    write_input(os.path.join(args.workdir, 'binary.ply'), positions, triangles, True)
    write_input(os.path.join(args.workdir, 'ascii.ply'), positions, triangles, False)
    with open(os.path.join(args.workdir, 'c.txt'), 'w') as f:
        f.write('0 1 0.5 0\n%d 0 1 0.25\n' % (len(positions) - 1))
    run(args.tanfield, args.workdir, '--in', 'binary.ply', 'c.txt', '--out', 'field.txt')
    field = np.loadtxt(os.path.join(args.workdir, 'field.txt'))
    checks = Checks()
    checks.true('the field is not all zero', np.abs(field).max() > 0.1)
    (check_vtk if args.reader == 'vtk' else check_meshio)(args.tanfield, args.workdir, positions, triangles, field, checks)
    print('%d failed' % checks.failures)
    sys.exit(1 if checks.failures else 0)


if __name__ == '__main__':
    main()
