#!/usr/bin/env python3
"""Rewrites a binary little-endian benchmark mesh (tanfield_meshgen: double or float x y z nx ny nz, faces
"list uchar int vertex_indices") as ASCII PLY with every coordinate in 17 significant digits ("%.17g"), the
input of the ASCII read benchmark.

    bench/ply_to_ascii.py IN.ply OUT.ply
"""
import struct
import sys


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, 'rb') as f:
        header = []
        while True:
            line = f.readline().decode('ascii').rstrip('\n')
            header.append(line)
            if line == 'end_header':
                break
        vertices = faces = 0
        kind = 'd'
        for line in header:
            words = line.split()
            if words[:2] == ['element', 'vertex']:
                vertices = int(words[2])
            elif words[:2] == ['element', 'face']:
                faces = int(words[2])
            elif words[:2] == ['property', 'float']:
                kind = 'f'
        size = struct.calcsize('<6' + kind)
        with open(target, 'w') as out:
            out.write('\n'.join(line.replace('binary_little_endian', 'ascii') for line in header) + '\n')
            for _ in range(vertices):
                out.write(' '.join('%.17g' % v for v in struct.unpack('<6' + kind, f.read(size))) + '\n')
            for _ in range(faces):
                n = f.read(1)[0]
                out.write('%d %s\n' % (n, ' '.join(str(i) for i in struct.unpack('<%di' % n, f.read(4 * n)))))


if __name__ == '__main__':
    main()
