"""Reads tanfield's results for scripts/render, scripts/view and scripts/glyphs: a PLY mesh with x y z [nx ny nz]
vf_0 vf_1 vf_2 (an N-field: the header comment "symmetry N" and vf_0 .. vf_{3N-1}), a VTK XML PolyData file (.vtp)
with a 3-component point array (an N-field: "field", "field_1" .. "field_{N-1}" and the field data "symmetry"), or
the text output (one vector per line, or N of them) together with the mesh it was computed on. numpy, and the
tanfield Python module where it is built (build/python) or installed.

Every reader returns a Field: positions (V x 3), normals (V x 3, unit; area-weighted from the triangles when the
file has none), vectors (V x 3, direction 0 of an N-field, or None for a plain mesh), directions (V x N x 3),
symmetry N, magnitude (V, the .vtp's "magnitude" array or the vectors' lengths), triangles (F x 3 int64), index
(F, the cell array "index" of a .vtp, or None) and vertex_index (V, the .vtp's "vertex_index", or None).
Field.singularities() gives the index of every triangle and Field.vertex_singularities() that of every vertex
where the field is zero, in fractions of a turn. Bad input raises FieldError with a message naming the file.
"""
import base64
import os
import re
import sys
import xml.etree.ElementTree as ET

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
SYMMETRIES = (1, 2, 3, 4, 6)


class FieldError(Exception):
    pass


def library():
    """The tanfield Python module: the one on the path (installed, or PYTHONPATH), else the build tree's; None
    when neither is there."""
    try:
        import tanfield
        return tanfield
    except ImportError:
        pass
    built = os.path.join(ROOT, 'build', 'python')
    if os.path.isdir(built) and built not in sys.path:
        sys.path.append(built)
        try:
            import tanfield
            return tanfield
        except ImportError:
            pass
    return None


class Field:
    def __init__(self, positions, normals, vectors, triangles, index=None, directions=None, symmetry=1,
                 magnitude=None, vertex_index=None):
        self.positions, self.normals, self.triangles, self.index = positions, normals, triangles, index
        self.symmetry, self.vertex_index = symmetry, vertex_index
        self.magnitude_array = magnitude
        self.set_directions(vectors if directions is None else directions)

    def set_directions(self, directions):
        """The field's N directions per vertex (V x N x 3, or V x 3 for N = 1); None for a plain mesh."""
        self.computed = {}
        if directions is None:
            self.vectors = self.directions = None
            return
        directions = np.asarray(directions, dtype=float)
        if directions.ndim == 2:
            directions = directions[:, None, :]
        self.directions = directions
        self.symmetry = directions.shape[1]
        self.vectors = directions[:, 0]
        self.computed = {}

    def magnitude(self):
        """The field's magnitude per vertex: the file's (an N-field's before its directions were made unit), or the
        lengths of the vectors."""
        if self.magnitude_array is not None and len(self.magnitude_array) == len(self.positions):
            return self.magnitude_array
        return np.linalg.norm(self.vectors, axis=1)

    def singularities(self):
        """The index of each triangle in turns (F floats, NaN where a corner vector is zero): the file's, or
        computed as tanfield computes it."""
        if self.index is not None and len(self.index) == len(self.triangles):
            return self.index
        if 'triangles' not in self.computed:
            index = module_indices('singularities', self)
            if index is None:
                index = triangle_indices(self.normals, self.triangles, self.vectors, self.symmetry)
            self.computed['triangles'] = index
        return self.computed['triangles']

    def vertex_singularities(self):
        """The index in turns of each vertex where the field is zero (V floats: the winding of the field around
        its one-ring; NaN where that is not defined, on the boundary or next to another zero; 0 at every vertex
        where the field is not zero, whose singularities lie in triangles). From the file's "vertex_index" where
        it has one."""
        if 'vertices' not in self.computed:
            zero = zero_vectors(self.normals, self.vectors)
            result = np.zeros(len(self.positions))
            if self.vertex_index is not None and len(self.vertex_index) == len(self.positions):
                result[zero] = self.vertex_index[zero]
            elif zero.any():
                index = module_indices('vertex_singularities', self)
                result[zero] = index[zero] if index is not None else ring_indices(self.normals, self.triangles, self.vectors, np.where(zero)[0], self.symmetry)
            self.computed['vertices'] = result
        return self.computed['vertices']


def module_indices(name, field):
    """tanfield.singularities or tanfield.vertex_singularities of the field (symmetry= for N > 1), as floats; None
    where the module is not built (or is one without symmetry=), so that the scripts' own rule, the same, is used."""
    module = library()
    if module is None:
        return None
    try:
        function = getattr(module, name)
        if field.symmetry == 1:
            return np.asarray(function(field.positions, field.triangles, field.vectors, field.normals), float)
        return np.asarray(function(field.positions, field.triangles, field.vectors, field.normals, symmetry=field.symmetry), float)
    except (AttributeError, TypeError):
        return None


def dot(a, b):
    return np.einsum('ij,ij->i', a, b)


def rotate(a, b, u):
    """R(a -> b) u row by row for unit a, b: u + K u + K K u / (1 + a.b), K = b a^T - a b^T, as tanfield transports."""
    def k(w):
        return b * dot(a, w)[:, None] - a * dot(b, w)[:, None]
    ku = k(u)
    return u + ku + k(ku) / (1 + dot(a, b))[:, None]


def angle(u, v, n):
    """Signed angle from u to v about n, row by row."""
    return np.arctan2(dot(n, np.cross(u, v)), dot(u, v))


def tangent_parts(normals, vectors):
    """The vectors projected onto their tangent planes, their lengths, and which are zero (not longer than 1e-12
    of the longest, or not finite), as tanfield decides it."""
    n = unit(normals)
    v = vectors - n * dot(n, vectors)[:, None]
    length = np.linalg.norm(v, axis=1)
    finite = np.isfinite(length)
    longest = length[finite].max() if finite.any() else 0.0
    return n, v, ~finite | (length <= 1e-12 * longest) | (longest == 0)


def zero_vectors(normals, vectors):
    return tangent_parts(normals, vectors)[2]


def turning(u, v, n, symmetry):
    """The angle from u to v about n, of an N-field the nearest of v's N turns: in (-pi/N, pi/N]."""
    a = angle(u, v, n)
    if symmetry == 1:
        return a
    step = 2 * np.pi / symmetry
    return a - step * np.round(a / step)


def loop_index(ns, vs, symmetry, centre=None):
    """The index in turns of a field around closed loops of corners (lists of K rows of normals and vectors, one
    row per loop): its turning from corner to corner, each vector carried to the next by the rotation between
    the unit normals, plus that transport's holonomy around the loop, over 2 pi, rounded to 1/N. The holonomy is
    known from the carried vector only up to whole turns; with centre (a normal inside the loop's normals, rows)
    it is taken nearest the solid angle the normals enclose around it, which it equals up to whole turns: that
    is what tells the turn apart around a sharp vertex, whose normals spread over more than half a turn."""
    k = len(ns)
    with np.errstate(invalid='ignore', divide='ignore'):
        carried = [rotate(ns[i], ns[(i + 1) % k], vs[i]) for i in range(k)]
        total = sum(turning(carried[i], vs[(i + 1) % k], ns[(i + 1) % k], symmetry) for i in range(k))
        around = carried[0]
        for i in range(1, k):
            around = rotate(ns[i], ns[(i + 1) % k], around)
        holonomy = angle(vs[0], around, ns[0])
        if centre is not None:
            # The spherical triangles (centre, n_i, n_i+1), each by Van Oosterom and Strackee's formula.
            area = sum(2 * np.arctan2(dot(centre, np.cross(ns[i], ns[(i + 1) % k])),
                                      1 + dot(centre, ns[i]) + dot(ns[i], ns[(i + 1) % k]) + dot(ns[(i + 1) % k], centre))
                       for i in range(k))
            holonomy = holonomy + 2 * np.pi * np.round((area - holonomy) / (2 * np.pi))
        return np.round(symmetry * (total + holonomy) / (2 * np.pi)) / symmetry + 0.0


def triangle_indices(normals, triangles, vectors, symmetry=1):
    """tanfield's singularities (tanfield.singularities, the .vtp's "index"): the index of the loop of each
    triangle's corners, in turns; NaN where a corner's tangent vector is zero or not finite."""
    n, v, zero = tangent_parts(normals, vectors)
    index = loop_index([n[triangles[:, k]] for k in range(3)], [v[triangles[:, k]] for k in range(3)], symmetry)
    index[np.any(zero[triangles], axis=1) | ~np.isfinite(index)] = np.nan
    return index


def ring_indices(normals, triangles, vectors, vertices, symmetry=1):
    """The index in turns of the field around the one-ring of each of the vertices given (the loop of its
    neighbours, in the order of its triangles' winding); NaN where the ring is not one closed loop (a boundary
    or non-manifold vertex) or holds a zero vector."""
    n, v, zero = tangent_parts(normals, vectors)
    result = np.full(len(vertices), np.nan)
    if not len(vertices):
        return result
    wanted = np.full(len(normals), -1, np.int64)
    wanted[vertices] = np.arange(len(vertices))
    # Each triangle at a wanted vertex gives the edge of its link opposite that vertex, in winding order.
    links = {}
    for corner in range(3):
        at = np.where(wanted[triangles[:, corner]] >= 0)[0]
        for t in at:
            links.setdefault(int(triangles[t, corner]), []).append((int(triangles[t, (corner + 1) % 3]), int(triangles[t, (corner + 2) % 3])))
    for vertex, edges in links.items():
        following = dict(edges)
        if len(following) != len(edges):
            continue
        ring = [edges[0][0]]
        while len(ring) <= len(edges):
            nxt = following.get(ring[-1])
            if nxt is None or nxt == ring[0]:
                break
            ring.append(nxt)
        if following.get(ring[-1]) != ring[0] or len(ring) != len(edges) or zero[ring].any():
            continue
        value = loop_index([n[[r]] for r in ring], [v[[r]] for r in ring], symmetry, n[[vertex]])[0]
        result[wanted[vertex]] = value if np.isfinite(value) else np.nan
    return result


PLY_TYPES = {'char': 'i1', 'int8': 'i1', 'uchar': 'u1', 'uint8': 'u1', 'short': 'i2', 'int16': 'i2',
             'ushort': 'u2', 'uint16': 'u2', 'int': 'i4', 'int32': 'i4', 'uint': 'u4', 'uint32': 'u4',
             'float': 'f4', 'float32': 'f4', 'double': 'f8', 'float64': 'f8', 'longlong': 'i8', 'int64': 'i8',
             'ulonglong': 'u8', 'uint64': 'u8'}


def area_weighted_normals(positions, triangles):
    p = positions[triangles]
    cross = np.cross(p[:, 1] - p[:, 0], p[:, 2] - p[:, 0])
    normals = np.zeros_like(positions)
    for k in range(3):
        np.add.at(normals, triangles[:, k], cross)
    return normals


def unit(vectors):
    length = np.linalg.norm(vectors, axis=1, keepdims=True)
    length[length == 0] = 1
    return vectors / length


def check_triangles(path, triangles, count):
    if len(triangles) and (triangles.min() < 0 or triangles.max() >= count):
        raise FieldError('%s: a face names a vertex that does not exist' % path)


def read_ply(path):
    """The vertex and face elements of an ASCII or binary PLY file."""
    with open(path, 'rb') as f:
        data = f.read()
    if not data.startswith(b'ply'):
        raise FieldError('%s is not a PLY file' % path)
    end = re.search(rb'end_header\r?\n', data)
    if not end:
        raise FieldError('%s has no end_header' % path)
    fmt, elements, symmetry = None, [], None
    for number, line in enumerate(data[:end.start()].decode('ascii', 'replace').splitlines()[1:], 2):
        words = line.split()
        if len(words) >= 2 and words[:2] == ['comment', 'symmetry']:
            if len(words) != 3 or words[2] not in [str(n) for n in SYMMETRIES]:
                raise FieldError('%s, header line %d: "%s" names no symmetry tanfield writes (one of %s)' %
                                 (path, number, line.strip(), ', '.join(str(n) for n in SYMMETRIES)))
            symmetry = int(words[2])
        if not words or words[0] in ('comment', 'obj_info'):
            continue
        if words[0] == 'format':
            fmt = words[1]
        elif words[0] == 'element':
            elements.append((words[1], int(words[2]), []))
        elif words[0] == 'property' and elements:
            elements[-1][2].append(words[1:])
    if fmt not in ('ascii', 'binary_little_endian', 'binary_big_endian'):
        raise FieldError('%s: unknown PLY format %s' % (path, fmt))
    body = data[end.end():]
    columns, faces = {}, None
    if fmt == 'ascii':
        tokens = body.split()
        pos = 0
        for name, count, props in elements:
            if all(p[0] != 'list' for p in props):
                block = np.array(tokens[pos:pos + count * len(props)], dtype=float).reshape(count, len(props))
                pos += count * len(props)
                if name == 'vertex':
                    columns = {p[-1]: block[:, i] for i, p in enumerate(props)}
            elif name == 'face' and len(props) == 1 and count and int(tokens[pos]) == 3 and \
                    len(tokens) >= pos + 4 * count and np.all(np.array(tokens[pos:pos + 4 * count:4], dtype=np.int64) == 3):
                faces = np.array(tokens[pos:pos + 4 * count], dtype=np.int64).reshape(count, 4)[:, 1:]
                pos += 4 * count
            else:
                rows = []
                for _ in range(count):
                    row = []
                    for p in props:
                        if p[0] == 'list':
                            n = int(tokens[pos]); pos += 1
                            row.append([int(float(t)) for t in tokens[pos:pos + n]]); pos += n
                        else:
                            row.append(float(tokens[pos])); pos += 1
                    rows.append(row)
                faces = collect(path, name, props, rows, columns, faces)
    else:
        order = '<' if fmt == 'binary_little_endian' else '>'
        pos = 0
        for name, count, props in elements:
            if all(p[0] != 'list' for p in props):
                dtype = np.dtype([(p[-1], order + PLY_TYPES[p[0]]) for p in props])
                block = np.frombuffer(body, dtype=dtype, count=count, offset=pos)
                pos += count * dtype.itemsize
                if name == 'vertex':
                    columns = {p[-1]: block[p[-1]].astype(float) for p in props}
                continue
            if name == 'face' and len(props) == 1:
                ct, it = order + PLY_TYPES[props[0][1]], order + PLY_TYPES[props[0][2]]
                dtype = np.dtype([('n', ct), ('i', it, (3,))])
                if count and len(body) >= pos + count * dtype.itemsize:
                    block = np.frombuffer(body, dtype=dtype, count=count, offset=pos)
                    if np.all(block['n'] == 3):
                        faces = block['i'].astype(np.int64)
                        pos += count * dtype.itemsize
                        continue
            rows = []
            for _ in range(count):
                row = []
                for p in props:
                    if p[0] == 'list':
                        ct, it = order + PLY_TYPES[p[1]], order + PLY_TYPES[p[2]]
                        n = int(np.frombuffer(body, ct, 1, pos)[0]); pos += np.dtype(ct).itemsize
                        row.append(np.frombuffer(body, it, n, pos).astype(np.int64).tolist()); pos += n * np.dtype(it).itemsize
                    else:
                        t = order + PLY_TYPES[p[0]]
                        row.append(float(np.frombuffer(body, t, 1, pos)[0])); pos += np.dtype(t).itemsize
                rows.append(row)
            faces = collect(path, name, props, rows, columns, faces)

    def take(*names):
        return np.stack([columns[n] for n in names], axis=1) if all(n in columns for n in names) else None

    positions = take('x', 'y', 'z')
    if positions is None:
        raise FieldError('%s: the vertices have no x y z' % path)
    triangles = faces if faces is not None else np.zeros((0, 3), np.int64)
    check_triangles(path, triangles, len(positions))
    normals = take('nx', 'ny', 'nz')
    if normals is None:
        normals = area_weighted_normals(positions, triangles)
    n = symmetry or 1
    directions = [take('vf_%d' % (3 * k), 'vf_%d' % (3 * k + 1), 'vf_%d' % (3 * k + 2)) for k in range(n)]
    if symmetry and any(d is None for d in directions):
        raise FieldError('%s: the header says symmetry %d, so the vertices need vf_0 .. vf_%d' % (path, n, 3 * n - 1))
    return Field(positions, unit(normals), None, triangles,
                 directions=None if directions[0] is None else np.stack(directions, axis=1))


def collect(path, name, props, rows, columns, faces):
    """Takes the vertex columns or the faces out of records read one by one; returns the faces."""
    if name == 'vertex':
        for i, p in enumerate(props):
            if p[0] != 'list':
                columns[p[-1]] = np.array([r[i] for r in rows], dtype=float)
    elif name == 'face':
        index = [p[-1] for p in props].index(list_name(props))
        return rows_to_triangles(path, [r[index] for r in rows])
    return faces


def list_name(props):
    for p in props:
        if p[0] == 'list' and p[-1] in ('vertex_indices', 'vertex_index'):
            return p[-1]
    raise FieldError('the face element has no vertex_indices list')


def rows_to_triangles(path, polygons):
    """Polygons as triangle fans."""
    triangles = [(poly[0], poly[k], poly[k + 1]) for poly in polygons for k in range(1, len(poly) - 1)]
    return np.array(triangles, dtype=np.int64).reshape(-1, 3)


VTK_TYPES = {'Int8': 'i1', 'UInt8': 'u1', 'Int16': 'i2', 'UInt16': 'u2', 'Int32': 'i4', 'UInt32': 'u4',
             'Int64': 'i8', 'UInt64': 'u8', 'Float32': 'f4', 'Float64': 'f8'}


def read_vtp(path):
    """A VTK XML PolyData file, uncompressed: inline ascii or base64 arrays, or appended raw or base64 data."""
    with open(path, 'rb') as f:
        data = f.read()
    appended = b''
    start = data.find(b'<AppendedData')
    encoding = None
    if start >= 0:
        open_end = data.index(b'>', start) + 1
        close = data.rindex(b'</AppendedData>')
        encoding = re.search(rb'encoding="(\w+)"', data[start:open_end]).group(1).decode()
        raw = data[open_end:close]
        appended = raw[raw.index(b'_') + 1:]
        data = data[:open_end] + data[close:]
    try:
        root = ET.fromstring(data.decode('utf-8', 'replace'))
    except ET.ParseError as e:
        raise FieldError('%s is not a VTK XML file: %s' % (path, e))
    if root.tag != 'VTKFile' or root.get('type') != 'PolyData':
        raise FieldError('%s is not a VTK PolyData file' % path)
    if root.get('compressor'):
        raise FieldError('%s is compressed (%s); save it uncompressed' % (path, root.get('compressor')))
    order = '>' if root.get('byte_order') == 'BigEndian' else '<'
    header = np.dtype(order + VTK_TYPES[root.get('header_type', 'UInt32')])
    if encoding == 'base64':
        appended = appended.strip()

    def array(node):
        dtype = np.dtype(order + VTK_TYPES[node.get('type')])
        fmt = node.get('format')
        if fmt == 'ascii':
            values = np.array(node.text.split(), dtype=dtype)
        elif fmt == 'binary':
            blob = base64.b64decode(''.join(node.text.split()))
            size = int(np.frombuffer(blob, header, 1)[0])
            values = np.frombuffer(blob, dtype, size // dtype.itemsize, header.itemsize)
        elif fmt == 'appended':
            offset = int(node.get('offset'))
            if encoding == 'raw':
                size = int(np.frombuffer(appended, header, 1, offset)[0])
                values = np.frombuffer(appended, dtype, size // dtype.itemsize, offset + header.itemsize)
            else:
                head = base64.b64decode(appended[offset:offset + 4 * ((header.itemsize + 2) // 3)])
                size = int(np.frombuffer(head, header, 1)[0])
                blob = base64.b64decode(appended[offset:offset + 4 * ((header.itemsize + size + 2) // 3)])
                values = np.frombuffer(blob, dtype, size // dtype.itemsize, header.itemsize)
        else:
            raise FieldError('%s: unknown DataArray format %s' % (path, fmt))
        components = int(node.get('NumberOfComponents', '1'))
        return values.reshape(-1, components) if components > 1 else values

    piece = root.find('PolyData/Piece')
    if piece is None:
        raise FieldError('%s has no PolyData piece' % path)
    positions = array(piece.find('Points/DataArray')).astype(float).reshape(-1, 3)
    polys = piece.find('Polys')
    triangles = np.zeros((0, 3), np.int64)
    if polys is not None:
        arrays = {a.get('Name'): a for a in polys.findall('DataArray')}
        connectivity = array(arrays['connectivity']).astype(np.int64)
        offsets = array(arrays['offsets']).astype(np.int64)
        if len(offsets) and np.all(np.diff(np.concatenate([[0], offsets])) == 3):
            triangles = connectivity.reshape(-1, 3)
        else:
            starts = np.concatenate([[0], offsets[:-1]])
            triangles = rows_to_triangles(path, [connectivity[s:e].tolist() for s, e in zip(starts, offsets)])
    check_triangles(path, triangles, len(positions))
    point_data = piece.find('PointData')
    named = {a.get('Name'): a for a in point_data.findall('DataArray')} if point_data is not None else {}

    def pick(active, *fallbacks):
        for name in ([point_data.get(active)] if point_data is not None else []) + list(fallbacks):
            if name in named and int(named[name].get('NumberOfComponents', '1')) == 3:
                return array(named[name]).astype(float)
        return None

    symmetry = 1
    field_data = root.find('PolyData/FieldData')
    for node in field_data.findall('DataArray') if field_data is not None else []:
        if node.get('Name') == 'symmetry':
            values = array(node)
            if values.size != 1 or int(values.flat[0]) not in SYMMETRIES:
                raise FieldError('%s: the field data "symmetry" is %s, not one of %s' %
                                 (path, values.tolist(), ', '.join(str(n) for n in SYMMETRIES)))
            symmetry = int(values.flat[0])
    vectors = pick('Vectors', 'field') if symmetry == 1 else pick(None, 'field')
    directions = None
    if symmetry > 1:
        directions = [vectors] + [pick(None, 'field_%d' % k) for k in range(1, symmetry)]
        if any(d is None or len(d) != len(positions) for d in directions):
            raise FieldError('%s: symmetry %d needs the 3-component point arrays field and field_1 .. field_%d' % (path, symmetry, symmetry - 1))
        directions = np.stack(directions, axis=1)

    def scalars(name):
        if name in named and int(named[name].get('NumberOfComponents', '1')) == 1:
            values = array(named[name]).astype(float)
            if len(values) == len(positions):
                return values
        return None
    normals = pick('Normals', 'normals', 'Normals')
    if normals is None:
        normals = area_weighted_normals(positions, triangles)
    # tanfield's cell array of singularities, when there is one triangle per cell.
    index = None
    cell_data = piece.find('CellData')
    for node in cell_data.findall('DataArray') if cell_data is not None else []:
        if node.get('Name') == 'index' and int(node.get('NumberOfComponents', '1')) == 1:
            values = array(node).astype(float)
            if len(values) == len(triangles):
                index = values
    return Field(positions, unit(normals), vectors, triangles, index, directions=directions,
                 magnitude=scalars('magnitude'), vertex_index=scalars('vertex_index'))


def read_text(path, count):
    """One line per vertex of 3 N numbers (N directions of an N-field, N one of SYMMETRIES): V x N x 3."""
    try:
        vectors = np.loadtxt(path, dtype=float, ndmin=2)
    except ValueError as e:
        raise FieldError('%s: not a text field of three numbers per line, or 3 N for an N-field (%s)' % (path, e))
    columns = vectors.shape[1] if vectors.ndim == 2 else 0
    if vectors.shape[0] != count or columns % 3 or columns // 3 not in SYMMETRIES:
        raise FieldError('%s has %d lines of %d numbers, the mesh has %d vertices (3 numbers per line, or 3 N for an '
                         'N-field, N one of %s)' % (path, vectors.shape[0], columns, count, ', '.join(str(n) for n in SYMMETRIES)))
    return vectors.reshape(count, columns // 3, 3)


def read_mesh(path):
    extension = os.path.splitext(path)[1].lower()
    if extension == '.vtp':
        return read_vtp(path)
    return read_ply(path)


def read_field(path, mesh=None):
    """The field in path: a .ply or .vtp result, or a text result with the mesh it belongs to."""
    if not os.path.exists(path):
        raise FieldError('%s does not exist' % path)
    extension = os.path.splitext(path)[1].lower()
    if extension in ('.ply', '.vtp'):
        field = read_mesh(path)
        if field.vectors is None:
            raise FieldError('%s carries no field (vf_0 vf_1 vf_2, or a 3-component point array)' % path)
        if mesh:
            raise FieldError('--mesh is only for text output; %s holds its own mesh' % path)
        return field
    if not mesh:
        raise FieldError('%s is text output: name the mesh it belongs to with --mesh' % path)
    if not os.path.exists(mesh):
        raise FieldError('%s does not exist' % mesh)
    field = read_mesh(mesh)
    field.set_directions(read_text(path, len(field.positions)))
    return field
