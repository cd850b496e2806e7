#!/usr/bin/env bash
# Direction fields beside vector fields: the command line's stage times for N = 1 and N = 4 (constrained by the
# generated constraint file, and smoothest), on the generated meshes of the given levels. One markdown row per run
# to bench/out/direction_fields.md: vertices, run, stage seconds (Got / Factored / Solved system), iterations,
# wall seconds and peak memory (/usr/bin/time -v). Runs of 655k vertices and more wait for the machine-wide lock.
#   BUILD_DIR=...      build directory configured with -DTANFIELD_BENCHMARKS=ON (default: build-bench)
#   LEVELS="7 8"       mesh levels (7: 164k vertices, 8: 655k, 9: 2.6M)
#   MESH=noisy         icosphere, torus or noisy (tanfield_meshgen)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-bench}
levels=${LEVELS:-7 8}
mesh=${MESH:-noisy}
cores=$(nproc)
mkdir -p bench/out
if [ ! -x "$build_dir/tanfield" ] || [ ! -x "$build_dir/bench/tanfield_meshgen" ]; then
	cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTANFIELD_BENCHMARKS=ON >/dev/null
	cmake --build "$build_dir" --target tanfield tanfield_meshgen -j 6
fi
for level in $levels; do
	[ -f "bench/out/${mesh}_${level}.ply" ] || "$build_dir/bench/tanfield_meshgen" bench/out --levels "$level" "$level"
done

# stage <verbose output> <name>: the seconds of a stage line ("Got system: 0.3 (s)").
stage(){ sed -n "s/^$2: \([0-9.]*\) (s)$/\1/p" "$1" | tail -1; }

{
	echo "# Direction fields ($cores cores; $(git rev-parse --short HEAD); load average before: $(cut -d' ' -f1-3 /proc/loadavg))"
	echo
	echo "| vertices | run | assembly s | factorisation s | solve s | iterations | wall s | peak MB |"
	echo "|---:|---|---:|---:|---:|---:|---:|---:|"
	for level in $levels; do
		input="bench/out/${mesh}_${level}.ply"
		vertices=$(sed -n 's/^element vertex //p' "$input" | head -1)
		lock=()
		[ "$vertices" -ge 655000 ] && lock=( flock /tmp/tanfield-bench.lock )
		for run in "N=1 constrained" "N=4 constrained" "N=1 smoothest" "N=4 smoothest"; do
			symmetry=${run#N=} ; symmetry=${symmetry%% *}
			args=( --in "$input" "bench/out/${mesh}_${level}_constraints.txt" )
			[[ "$run" == *smoothest ]] && args=( --in "$input" --smoothest )
			"${lock[@]}" /usr/bin/time -v "$build_dir/tanfield" "${args[@]}" --symmetry "$symmetry" --verbose > bench/out/direction_run.txt 2> bench/out/direction_time.txt
			iterations=$(sed -n 's/^Eigenvalue: .* (\([0-9]*\) iterations)$/\1/p' bench/out/direction_run.txt)
			wall=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' bench/out/direction_time.txt | awk -F: '{ s = 0; for( i=1 ; i<=NF ; i++ ) s = 60*s + $i; print s }')
			peak=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' bench/out/direction_time.txt)
			echo "| $vertices | $run | $(stage bench/out/direction_run.txt 'Got system') | $(stage bench/out/direction_run.txt 'Factored system') | $(stage bench/out/direction_run.txt 'Solved system') | ${iterations:-1 solve} | $wall | $(( peak / 1024 )) |"
		done
	done
	echo
	echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
} > bench/out/direction_fields.md
cat bench/out/direction_fields.md
