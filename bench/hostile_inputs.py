#!/usr/bin/env python3
"""Writes the hostile inputs of the memory and time figures in docs/benchmarks.md ("Hostile input") into OUT_DIR:

  huge_counts.ply     249 bytes, binary: a triangle and a declared count of 100 million faces (read through a pipe)
  ignored_10mb.ply    a 10 MB ASCII file: one triangle and an ignored element of 5 million one-byte records
  header_1mb.ply      a 1 MB header of 33 000 one-record elements, then their records and one triangle
  header_2mb.ply      the same with 2 MB
  long_line.ply       a header with one 100 MB comment line
  c.txt               one constraint on vertex 0

    bench/hostile_inputs.py OUT_DIR
"""
import os
import sys

TRIANGLE_HEADER = 'element vertex 3\nproperty float x\nproperty float y\nproperty float z\n'
TRIANGLE_FACE = 'element face 1\nproperty list uchar int vertex_indices\n'
TRIANGLE_BODY = '0 0 0\n1 0 0\n0 1 0\n'


def many_elements(size):
    lines, body = [], []
    k = 0
    while sum(map(len, lines)) < size:
        lines.append('element e%d 1\nproperty uchar a\n' % k)
        body.append('7\n')
        k += 1
    return ('ply\nformat ascii 1.0\n' + TRIANGLE_HEADER + ''.join(lines) + TRIANGLE_FACE + 'end_header\n' + TRIANGLE_BODY
            + ''.join(body) + '3 0 1 2\n')


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    huge = ('ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n'
            'property float z\nelement face 100000000\nproperty list uchar int vertex_indices\nend_header\n').encode()
    huge += bytes(36) + bytes([3, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0])
    huge += bytes(249 - len(huge))
    with open(os.path.join(out, 'huge_counts.ply'), 'wb') as f:
        f.write(huge)
    records = 5000000
    with open(os.path.join(out, 'ignored_10mb.ply'), 'w') as f:
        f.write('ply\nformat ascii 1.0\n' + TRIANGLE_HEADER + 'element extra %d\nproperty uchar a\n' % records + TRIANGLE_FACE
                + 'end_header\n' + TRIANGLE_BODY)
        f.write('1\n' * records)
        f.write('3 0 1 2\n')
    with open(os.path.join(out, 'header_1mb.ply'), 'w') as f:
        f.write(many_elements(1 << 20))
    with open(os.path.join(out, 'header_2mb.ply'), 'w') as f:
        f.write(many_elements(2 << 20))
    with open(os.path.join(out, 'long_line.ply'), 'w') as f:
        f.write('ply\nformat ascii 1.0\ncomment ' + 'c' * (100 << 20) + '\n' + TRIANGLE_HEADER + TRIANGLE_FACE + 'end_header\n'
                + TRIANGLE_BODY + '3 0 1 2\n')
    with open(os.path.join(out, 'c.txt'), 'w') as f:
        f.write('0 1 0 0\n')


if __name__ == '__main__':
    main()
