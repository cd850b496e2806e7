#!/usr/bin/python3
"""Times whole tanfield runs on generated meshes: prints markdown tables (also written to
<data>/tables.md, the source of the tables in docs/benchmarks.md) and draws docs/benchmarks.png.

usage: bench/run_benchmarks.py --baseline <old tanfield binary> [--tool build/tanfield]
           [--meshgen build-bench/bench/tanfield_meshgen] [--data bench/out] [--levels 5 9]
           [--baseline-levels 5 8] [--plot docs/benchmarks.png]

Each run is `tanfield --in mesh constraints --out field.ply --verbose` under /usr/bin/time -v: the
stage times come from the verbose lines ("Got system", "Factored system", "Solved system"), the
rest of the wall time is reading, normalising, checking and writing; peak memory is the maximum
resident set size.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys


def run(tool, mesh, constraints, output, energy=0, samples=3, cpus=None):
    command = ['/usr/bin/time', '-v', tool, '--in', mesh, constraints, '--out', output, '--verbose',
               '--energy', str(energy), '--qSamples', str(samples)]
    if cpus:
        command = ['taskset', '-c', cpus] + command
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit('run failed: %s\n%s' % (' '.join(command), result.stderr))
    stage = {}
    for label, key in (('Got system: ', 'got'), ('Factored system: ', 'factor'), ('Solved system: ', 'solve')):
        m = re.search(re.escape(label) + r'(-?[0-9.]+) \(s\)', result.stdout)
        stage[key] = float(m.group(1))
    m = re.search(r'Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([0-9.]+)', result.stderr)
    wall = int(m.group(1) or 0) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
    rss = int(re.search(r'Maximum resident set size \(kbytes\): (\d+)', result.stderr).group(1)) / 1024.0 / 1024.0
    vertices = int(re.search(r'Vertices / Simplices: (\d+) / (\d+)', result.stdout).group(1))
    stage.update(wall=wall, rss=rss, vertices=vertices, other=wall - stage['got'] - stage['factor'] - stage['solve'])
    return stage


def digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def row(name, r, base=None, baseline_columns=False):
    cells = [name, '{:,}'.format(r['vertices']), '%.1f' % r['got'], '%.1f' % r['factor'], '%.1f' % r['solve'],
             '%.1f' % r['other'], '%.1f' % r['wall'], '%.2f' % r['rss']]
    if base:
        cells += ['%.1f' % base['wall'], '%.2f' % base['rss'], '%.1fx' % (base['wall'] / max(r['wall'], 1e-9))]
    elif baseline_columns:
        cells += ['', '', '']
    return '| ' + ' | '.join(cells) + ' |'


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--tool', default='build/tanfield')
    parser.add_argument('--baseline', required=True)
    parser.add_argument('--meshgen', default='build-bench/bench/tanfield_meshgen')
    parser.add_argument('--data', default='bench/out')
    parser.add_argument('--levels', type=int, nargs=2, default=[5, 9])
    parser.add_argument('--baseline-levels', type=int, nargs=2, default=[5, 8])
    parser.add_argument('--plot', default='docs/benchmarks.png')
    args = parser.parse_args()

    os.makedirs(args.data, exist_ok=True)
    lo, hi = args.levels
    if not all(os.path.exists(os.path.join(args.data, '%s_%d.ply' % (k, l))) for k in ('icosphere', 'torus', 'noisy') for l in range(lo, hi + 1)):
        subprocess.run([args.meshgen, args.data, '--levels', str(lo), str(hi)], check=True)
    field = os.path.join(args.data, 'field.ply')

    def files(kind, level):
        return os.path.join(args.data, '%s_%d.ply' % (kind, level)), os.path.join(args.data, '%s_%d_constraints.txt' % (kind, level))

    header = ('| mesh | vertices | got system (s) | factored (s) | solved (s) | read, write, rest (s) | total (s) | peak memory (GiB) |')
    rule = '|---|---:|---:|---:|---:|---:|---:|---:|'
    lines = []
    series = []

    lines += ['## Scaling: `Connection`, 3 samples, icosphere levels %d to %d' % (lo, hi), '',
              header[:-2] + ' | baseline total (s) | baseline peak (GiB) | speed-up |', rule + '---:|---:|---:|']
    for level in range(lo, hi + 1):
        mesh, constraints = files('icosphere', level)
        r = run(args.tool, mesh, constraints, field)
        b = None
        if args.baseline_levels[0] <= level <= args.baseline_levels[1]:
            b = run(args.baseline, mesh, constraints, field)
        lines.append(row('icosphere %d' % level, r, b, baseline_columns=True))
        print(lines[-1], flush=True)
        series.append((r['vertices'], r['wall'], b['wall'] if b else None, r['factor']))

    lines += ['', '## Other meshes: `Connection`, 3 samples', '', header, rule]
    for kind in ('torus', 'noisy'):
        for level in (hi - 1, hi):
            mesh, constraints = files(kind, level)
            r = run(args.tool, mesh, constraints, field)
            print(row('%s %d' % (kind, level), r), flush=True)
            lines.append(row('%s %d' % (kind, level), r))

    mid = min(hi, max(lo, 7))
    lines += ['', '## Energies and sample counts: icosphere level %d' % mid, '',
              '| energy | samples | got system (s) | factored (s) | solved (s) | total (s) | peak memory (GiB) |', '|---|---:|---:|---:|---:|---:|---:|']
    mesh, constraints = files('icosphere', mid)
    for energy in (0, 1, 2):
        for samples in (1, 3, 32):
            r = run(args.tool, mesh, constraints, field, energy, samples)
            line = '| %s | %d | %.1f | %.1f | %.1f | %.1f | %.2f |' % (('Connection', 'Hodge', 'Killing')[energy], samples, r['got'], r['factor'], r['solve'], r['wall'], r['rss'])
            print(line, flush=True)
            lines.append(line)

    level = min(hi, 8)
    mesh, constraints = files('icosphere', level)
    one, many = os.path.join(args.data, 'field_one.ply'), os.path.join(args.data, 'field_all.ply')
    r1 = run(args.tool, mesh, constraints, one, cpus='0')
    rn = run(args.tool, mesh, constraints, many)
    same = digest(one) == digest(many)
    lines += ['', '## Threads: icosphere level %d, one processor (`taskset -c 0`) against all %d' % (level, os.cpu_count()), '',
              '| processors | total (s) | output SHA-256 (first 16) |', '|---:|---:|---|',
              '| 1 | %.1f | %s |' % (r1['wall'], digest(one)), '| %d | %.1f | %s |' % (os.cpu_count(), rn['wall'], digest(many)), '',
              'Byte-identical: %s.' % ('yes' if same else 'NO')]

    with open(os.path.join(args.data, 'scaling.dat'), 'w') as f:
        for v, w, b, fac in series:
            f.write('%d %g %s %g\n' % (v, w, '%g' % b if b is not None else 'NaN', fac))
    image = args.plot
    gnuplot = ('set terminal pngcairo size 800,560; set output "%s"; set logscale xy; set grid;'
               'set xlabel "vertices"; set ylabel "seconds"; set key top left;'
               'set title "tanfield, Connection energy, 3 samples, icosphere";'
               'plot "%s" using 1:2 with linespoints lw 2 title "tanfield: whole run",'
               ' "" using 1:4 with linespoints lw 2 title "tanfield: ordering, analysis, factorisation",'
               ' "" using 1:3 with linespoints lw 2 title "baseline: whole run"' % (image, os.path.join(args.data, 'scaling.dat')))
    subprocess.run(['gnuplot', '-e', gnuplot], check=True)

    with open(os.path.join(args.data, 'tables.md'), 'w') as f:
        f.write('\n'.join(lines) + '\n')
    print('\n'.join(lines))


if __name__ == '__main__':
    main()
