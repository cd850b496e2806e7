"""Small meshes and fields for the viewer tests, and writers of tanfield's result forms (numpy only): PLY with
vf_0 .. vf_{3N-1} (and the header comment "symmetry N" for N > 1), VTK XML PolyData with "field", "field_1" ..
"field_{N-1}", "normals", "magnitude", "vertex_index", the cell array "index" and the field data "symmetry", and
the text output (3 N numbers per line)."""
import numpy as np


def disk(rings=6, sectors=16, radius=1.0):
    """A flat disk in the z = 0 plane: a centre vertex (index 0) and rings of sectors vertices, counter-clockwise
    seen from +z. Returns positions (V x 3), triangles (F x 3)."""
    points = [(0.0, 0.0, 0.0)]
    for r in range(1, rings + 1):
        for s in range(sectors):
            a = 2 * np.pi * s / sectors
            points.append((radius * r / rings * np.cos(a), radius * r / rings * np.sin(a), 0.0))
    triangles = [(0, 1 + s, 1 + (s + 1) % sectors) for s in range(sectors)]
    for r in range(1, rings):
        inner, outer = 1 + (r - 1) * sectors, 1 + r * sectors
        for s in range(sectors):
            a, b = inner + s, inner + (s + 1) % sectors
            c, d = outer + s, outer + (s + 1) % sectors
            triangles += [(a, c, d), (a, d, b)]
    return np.array(points), np.array(triangles, dtype=np.int64)


def sphere(rings=12, sectors=20):
    """A closed unit sphere of latitude rings with a vertex at each pole (0: north, 1: south), outward-wound.
    Returns positions (V x 3), triangles (F x 3)."""
    points = [(0.0, 0.0, 1.0), (0.0, 0.0, -1.0)]
    for r in range(1, rings):
        theta = np.pi * r / rings
        for s in range(sectors):
            phi = 2 * np.pi * (s + 0.5 * (r % 2)) / sectors
            points.append((np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), np.cos(theta)))

    def at(r, s):
        return 2 + (r - 1) * sectors + s % sectors
    triangles = [(0, at(1, s), at(1, s + 1)) for s in range(sectors)]
    triangles += [(1, at(rings - 1, s + 1), at(rings - 1, s)) for s in range(sectors)]
    for r in range(1, rings - 1):
        for s in range(sectors):
            # Odd rings are turned by half a sector: the strip's diagonals follow.
            a, b, c, d = at(r, s), at(r, s + 1), at(r + 1, s), at(r + 1, s + 1)
            triangles += [(a, c, d), (a, d, b)] if r % 2 == 0 else [(a, c, b), (b, c, d)]
    return np.array(points), np.array(triangles, dtype=np.int64)


def winding_field(positions, symmetry, turns, centre=(0.0, 0.0)):
    """An N-field in the z = 0 plane whose directions turn by `turns` (a multiple of 1/N) around the centre: the
    representative at angle 2 pi turns phi for the polar angle phi about the centre, the others turned by 2 pi / N;
    zero where a vertex is at the centre. V x N x 3."""
    d = positions[:, :2] - np.asarray(centre)
    phi = np.arctan2(d[:, 1], d[:, 0])
    theta = turns * phi
    directions = np.zeros((len(positions), symmetry, 3))
    for k in range(symmetry):
        a = theta + 2 * np.pi * k / symmetry
        directions[:, k, 0], directions[:, k, 1] = np.cos(a), np.sin(a)
    directions[np.linalg.norm(d, axis=1) < 1e-12] = 0.0
    return directions


def box(nx=8, ny=4, nz=6, size=(2.0, 0.5, 1.5)):
    """A closed axis-aligned box, its six faces gridded, outward-wound; the top face is y = size[1] / 2."""
    sx, sy, sz = size
    points, triangles = [], []

    def face(origin, u, v, nu, nv):
        start = len(points)
        for j in range(nv + 1):
            for i in range(nu + 1):
                points.append(np.asarray(origin) + np.asarray(u) * i / nu + np.asarray(v) * j / nv)
        for j in range(nv):
            for i in range(nu):
                a = start + j * (nu + 1) + i
                triangles.extend([(a, a + 1, a + nu + 2), (a, a + nu + 2, a + nu + 1)])
    hx, hy, hz = sx / 2, sy / 2, sz / 2
    face((-hx, hy, hz), (sx, 0, 0), (0, 0, -sz), nx, nz)     # top, +y
    face((-hx, -hy, -hz), (sx, 0, 0), (0, 0, sz), nx, nz)    # bottom, -y
    face((-hx, -hy, hz), (sx, 0, 0), (0, sy, 0), nx, ny)     # front, +z
    face((hx, -hy, -hz), (-sx, 0, 0), (0, sy, 0), nx, ny)    # back, -z
    face((hx, -hy, hz), (0, 0, -sz), (0, sy, 0), nz, ny)     # right, +x
    face((-hx, -hy, -hz), (0, 0, sz), (0, sy, 0), nz, ny)    # left, -x
    return np.array(points, float), np.array(triangles, dtype=np.int64)


def write_ply(path, positions, normals, triangles, directions):
    """tanfield's binary PLY result; directions V x 3 (a vector field) or V x N x 3."""
    d = np.asarray(directions, float)
    if d.ndim == 2:
        d = d[:, None, :]
    n = d.shape[1]
    header = ['ply', 'format binary_little_endian 1.0'] + (['comment symmetry %d' % n] if n > 1 else [])
    header += ['element vertex %d' % len(positions)]
    header += ['property double %s' % p for p in ('x', 'y', 'z', 'nx', 'ny', 'nz')]
    header += ['property double vf_%d' % k for k in range(3 * n)]
    header += ['element face %d' % len(triangles), 'property list uchar int vertex_indices', 'end_header']
    rows = np.concatenate([positions, normals, d.reshape(len(positions), -1)], axis=1).astype('<f8')
    face = np.zeros(len(triangles), dtype=[('n', 'u1'), ('i', '<i4', 3)])
    face['n'], face['i'] = 3, triangles
    with open(path, 'wb') as f:
        f.write(('\n'.join(header) + '\n').encode('ascii'))
        f.write(rows.tobytes())
        f.write(face.tobytes())


def write_vtp(path, positions, normals, triangles, directions, magnitude=None, index=None, vertex_index=None):
    """tanfield's .vtp result, ASCII arrays: "field" (direction 0) and "field_1" .. for N > 1 with the field data
    "symmetry", "normals", "magnitude" and "vertex_index" when given, the cell array "index" when given."""
    d = np.asarray(directions, float)
    if d.ndim == 2:
        d = d[:, None, :]
    n = d.shape[1]

    def array(name, values, kind='Float64', components=1):
        text = ' '.join(repr(float(v)) if kind.startswith('Float') else str(int(v)) for v in np.asarray(values).ravel())
        return ('<DataArray type="%s" Name="%s" NumberOfComponents="%d" format="ascii">%s</DataArray>'
                % (kind, name, components, text))
    point = [array('field', d[:, 0], components=3)] + [array('field_%d' % k, d[:, k], components=3) for k in range(1, n)]
    point.append(array('normals', normals, components=3))
    if magnitude is not None:
        point.append(array('magnitude', magnitude))
    if vertex_index is not None:
        point.append(array('vertex_index', vertex_index))
    cells = [array('index', index)] if index is not None else []
    field_data = '<FieldData>%s</FieldData>' % array('symmetry', [n], 'Int32') if n > 1 else ''
    text = ('<?xml version="1.0"?>\n<VTKFile type="PolyData" version="0.1" byte_order="LittleEndian"><PolyData>%s'
            '<Piece NumberOfPoints="%d" NumberOfPolys="%d"><Points>%s</Points>'
            '<PointData Vectors="field" Normals="normals">%s</PointData><CellData Scalars="index">%s</CellData>'
            '<Polys>%s%s</Polys></Piece></PolyData></VTKFile>\n' %
            (field_data, len(positions), len(triangles), array('Points', positions, components=3), ''.join(point), ''.join(cells),
             array('connectivity', triangles.ravel(), 'Int64'), array('offsets', 3 * np.arange(1, len(triangles) + 1), 'Int64')))
    with open(path, 'w') as f:
        f.write(text)


def write_text(path, directions):
    d = np.asarray(directions, float)
    np.savetxt(path, d.reshape(len(d), -1), fmt='%.17g')


def write_mesh(path, positions, triangles):
    """A plain binary PLY mesh (for the text output's --mesh)."""
    face = np.zeros(len(triangles), dtype=[('n', 'u1'), ('i', '<i4', 3)])
    face['n'], face['i'] = 3, triangles
    with open(path, 'wb') as f:
        f.write(('ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty double x\nproperty double y\n'
                 'property double z\nelement face %d\nproperty list uchar int vertex_indices\nend_header\n'
                 % (len(positions), len(triangles))).encode('ascii'))
        f.write(np.asarray(positions, '<f8').tobytes())
        f.write(face.tobytes())
