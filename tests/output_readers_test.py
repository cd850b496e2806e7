#!/usr/bin/python3
"""Reads tanfield's output files with readers we did not write and checks them against the input mesh and
the text output (whose numbers read back to the exact doubles).

usage: output_readers_test.py --reader vtk|meshio TANFIELD WORKDIR

  vtk     the .vtp output through VTK's vtkXMLPolyDataReader: points, triangles, the "field" and "normals"
          arrays (Float64, 3 components, set as the active vectors and normals), exact values, and the cell
          array "index" (Float64, the active cell scalars)
  meshio  the PLY output, binary and ASCII, through meshio: "uchar int" face lists, points, triangles and
          vf_0 vf_1 vf_2, exact values

Both readers also read direction fields (--symmetry 2, 4, 6 and --unit): every direction a unit vector, the N
directions a turn of 2 pi / N apart about the normal and equal to the text output (read with numpy), the .vtp's
"field_1" .. "field_{N-1}", "magnitude", "vertex_index" and field-data "symmetry", the PLY's "comment symmetry N"
and vf_0 .. vf_{3N-1}.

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


SYMMETRIES = (2, 4, 6)


def direction_runs(tanfield, workdir, plain_field, checks):
    """(arguments, N, the text output's directions) of each direction-field run."""
    runs = []
    for args, N in [(('--symmetry', str(N)), N) for N in SYMMETRIES] + [(('--unit',), 1)]:
        run(tanfield, workdir, '--in', 'binary.ply', 'c.txt', *args, '--out', 'directions.txt')
        text = np.loadtxt(os.path.join(workdir, 'directions.txt'))
        checks.true('directions.txt %s: %d numbers per line' % (' '.join(args), 3 * N), text.shape == (len(plain_field), 3 * N))
        runs.append((args, N, text))
    checks.true('directions.txt --unit: the plain field normalised', np.allclose(runs[-1][2], plain_field / np.linalg.norm(plain_field, axis=1)[:, None], rtol=0, atol=1e-14))
    return runs


def check_directions(what, directions, normals, N, checks):
    """Unit directions, turned by 2 pi / N from one another about the normals."""
    d = directions.reshape(len(directions), N, 3)
    checks.true('%s: %d unit directions per vertex' % (what, N), np.allclose(np.linalg.norm(d, axis=2), 1.0, atol=1e-14))
    a = 2.0 * np.pi / N
    for j in range(1, N):
        turned = d[:, j - 1] * np.cos(a) + np.cross(normals, d[:, j - 1]) * np.sin(a)
        checks.true('%s: direction %d is direction %d turned by 2 pi / %d' % (what, j, j - 1, N), np.allclose(turned, d[:, j], atol=1e-12))


def check_vtk_directions(tanfield, workdir, triangles, plain_field, checks):
    from vtkmodules.vtkIOXML import vtkXMLPolyDataReader
    from vtkmodules.util.numpy_support import vtk_to_numpy
    constrained = [0, len(plain_field) - 1]
    for args, N, text in direction_runs(tanfield, workdir, plain_field, checks):
        name = 'directions.vtp %s' % ' '.join(args)
        run(tanfield, workdir, '--in', 'binary.ply', 'c.txt', *args, '--out', 'directions.vtp')
        reader = vtkXMLPolyDataReader()
        reader.SetFileName(os.path.join(workdir, 'directions.vtp'))
        reader.Update()
        checks.true('%s: VTK reports no read error' % name, reader.GetErrorCode() == 0)
        mesh = reader.GetOutput()
        data = mesh.GetPointData()
        names = ['field'] + ['field_%d' % j for j in range(1, N)]
        arrays = [data.GetArray(n) for n in names]
        checks.true('%s: arrays %s' % (name, ' '.join(names)), all(a is not None and a.GetNumberOfComponents() == 3 for a in arrays))
        checks.true('%s: active vectors are "field"' % name, data.GetVectors() is not None and data.GetVectors().GetName() == 'field')
        if not all(a is not None for a in arrays):
            continue
        directions = np.concatenate([vtk_to_numpy(a) for a in arrays], axis=1)
        checks.equal('%s: directions equal the text output' % name, directions, text)
        check_directions(name, directions, vtk_to_numpy(data.GetNormals()), N, checks)
        magnitude = data.GetArray('magnitude')
        checks.true('%s: "magnitude", one value per vertex' % name, magnitude is not None and magnitude.GetNumberOfComponents() == 1)
        if magnitude is not None:
            m = vtk_to_numpy(magnitude)
            if N == 1:
                checks.equal('%s: magnitude is the length of the plain field' % name, m, np.linalg.norm(plain_field, axis=1))
            else:
                checks.true('%s: magnitude 1 at the constraints, in [0, 1] elsewhere' % name, np.allclose(m[constrained], 1.0, atol=1e-14) and np.all((m >= 0) & (m <= 1 + 1e-12)))
        vertex_index = data.GetArray('vertex_index')
        checks.true('%s: "vertex_index", NaN on the boundary, whole multiples of 1/%d inside' % (name, N), vertex_index is not None
                    and np.isnan(vtk_to_numpy(vertex_index)[0]) and np.all(np.isfinite(vtk_to_numpy(vertex_index)[14:14 + 11]))
                    and np.array_equal(vtk_to_numpy(vertex_index)[14:25] * N, np.round(vtk_to_numpy(vertex_index)[14:25] * N)))
        index = vtk_to_numpy(mesh.GetCellData().GetScalars())
        checks.true('%s: cell indices are multiples of 1/%d' % (name, N), len(index) == len(triangles) and np.array_equal(index * N, np.round(index * N)))
        symmetry = mesh.GetFieldData().GetArray('symmetry')
        if N > 1:
            checks.true('%s: field data "symmetry" is %d' % (name, N), symmetry is not None and symmetry.GetNumberOfTuples() == 1 and symmetry.GetValue(0) == N)
        else:
            checks.true('%s: no field data "symmetry"' % name, symmetry is None)


def check_meshio_directions(tanfield, workdir, plain_field, checks):
    import meshio
    for args, N, text in direction_runs(tanfield, workdir, plain_field, checks):
        for source in ('binary.ply', 'ascii.ply'):
            name = 'directions.ply from %s %s' % (source, ' '.join(args))
            run(tanfield, workdir, '--in', source, 'c.txt', *args, '--out', 'directions.ply')
            path = os.path.join(workdir, 'directions.ply')
            with open(path, 'rb') as f:
                head = f.read(2000)
            if N > 1:
                checks.true('%s: header line "comment symmetry %d"' % (name, N), b'\ncomment symmetry %d\n' % N in head)
            else:
                checks.true('%s: no comment' % name, b'comment' not in head)
            mesh = meshio.read(path)
            keys = ['vf_%d' % k for k in range(3 * N)]
            checks.true('%s: vf_0 .. vf_%d' % (name, 3 * N - 1), all(k in mesh.point_data for k in keys) and 'vf_%d' % (3 * N) not in mesh.point_data)
            if all(k in mesh.point_data for k in keys):
                directions = np.stack([mesh.point_data[k] for k in keys], axis=1)
                checks.equal('%s: directions equal the text output' % name, directions, text)
                normals = np.stack([mesh.point_data[k] for k in ('nx', 'ny', 'nz')], axis=1)
                check_directions(name, directions, normals, N, checks)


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
    if args.reader == 'vtk':
        check_vtk_directions(args.tanfield, args.workdir, triangles, field, checks)
    else:
        check_meshio_directions(args.tanfield, args.workdir, field, checks)
    print('%d failed' % checks.failures)
    sys.exit(1 if checks.failures else 0)


if __name__ == '__main__':
    main()
