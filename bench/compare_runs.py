#!/usr/bin/python3
"""Whole runs of the tool beside a previous build on the same meshes, and the output's bytes on one processor
against all of them: the comparison table of docs/benchmarks.md (also written to <data>/compare.md).

usage: bench/compare_runs.py --baseline <previous tanfield binary> [--tool build-bench/tanfield]
           [--data bench/out] [--levels 8 9] [--repeat 3] [--identity-levels 8]

Each mesh is icosphere_<level>.ply of tanfield_meshgen with its 1% constraints, `Connection`, 3 samples, the
default solver, all processors; the tool and the baseline alternate, and each cell is the median of --repeat
runs (stage columns from the same run as the total). The identity check runs the tool under
`taskset -c 0` and on all processors, on the icosphere and noisy meshes of --identity-levels, and compares
the SHA-256 of the two outputs.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_benchmarks import digest, run  # noqa: E402


def median_run(tool, mesh, constraints, output, repeat):
    runs = sorted((run(tool, mesh, constraints, output) for _ in range(repeat)), key=lambda r: r['wall'])
    return runs[len(runs) // 2]


def load():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--tool', default='build-bench/tanfield')
    parser.add_argument('--baseline', required=True)
    parser.add_argument('--data', default='bench/out')
    parser.add_argument('--levels', type=int, nargs='+', default=[8, 9])
    parser.add_argument('--repeat', type=int, default=3)
    parser.add_argument('--identity-levels', type=int, nargs='*', default=[8])
    args = parser.parse_args()

    field = os.path.join(args.data, 'field.ply')
    lines = ['%d processors; load average before: %s' % (os.cpu_count(), load()), '',
             '| mesh | vertices | build | got system (s) | factored (s) | solved (s) | read, write, rest (s) | total (s) | peak memory (GiB) |',
             '|---|---:|---|---:|---:|---:|---:|---:|---:|']
    for level in args.levels:
        mesh = os.path.join(args.data, 'icosphere_%d.ply' % level)
        constraints = os.path.join(args.data, 'icosphere_%d_constraints.txt' % level)
        results = {'previous': [], 'this': []}
        for _ in range(args.repeat):
            results['previous'].append(run(args.baseline, mesh, constraints, field))
            results['this'].append(run(args.tool, mesh, constraints, field))
        for name in ('previous', 'this'):
            rs = sorted(results[name], key=lambda r: r['wall'])
            r = rs[len(rs) // 2]
            lines.append('| icosphere %d | {:,} | %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f |'.format(r['vertices'])
                         % (level, name, r['got'], r['factor'], r['solve'], r['other'], r['wall'], r['rss']))
            print(lines[-1] + '   (totals: %s)' % ', '.join('%.1f' % x['wall'] for x in results[name]), flush=True)

    lines += ['', '| mesh | processors | total (s) | output SHA-256 (first 16) |', '|---|---:|---:|---|']
    same = True
    for level in args.identity_levels:
        for kind in ('icosphere', 'noisy'):
            mesh = os.path.join(args.data, '%s_%d.ply' % (kind, level))
            constraints = os.path.join(args.data, '%s_%d_constraints.txt' % (kind, level))
            one, many = os.path.join(args.data, 'field_one.ply'), os.path.join(args.data, 'field_all.ply')
            r1 = run(args.tool, mesh, constraints, one, cpus='0')
            rn = run(args.tool, mesh, constraints, many)
            same = same and digest(one) == digest(many)
            lines += ['| %s %d | 1 | %.1f | %s |' % (kind, level, r1['wall'], digest(one)),
                      '| %s %d | %d | %.1f | %s |' % (kind, level, os.cpu_count(), rn['wall'], digest(many))]
            print('\n'.join(lines[-2:]), flush=True)
    lines += ['', 'Byte-identical: %s. Load average after: %s' % ('yes' if same else 'NO', load())]

    with open(os.path.join(args.data, 'compare.md'), 'w') as f:
        f.write('\n'.join(lines) + '\n')
    print('\n'.join(lines))


if __name__ == '__main__':
    main()
