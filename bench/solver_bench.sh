#!/usr/bin/env bash
# Regenerates the factorisation measurements: orderings x BLAS thread counts on icospheres of levels 7-9,
# the same under load (one busy-loop process per core), and on two cores only (as on CI machines).
# Tables (markdown) go to bench/out/solver_*.md.
#   BUILD_DIR=...   build directory configured with -DTANFIELD_BENCHMARKS=ON (default: build-bench)
#   LEVELS="7 8 9"  icosphere levels for the main table
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-bench}
levels=${LEVELS:-7 8 9}
bench="$build_dir/bench/tanfield_solver_bench"
cores=$(nproc)
mkdir -p bench/out
if [ ! -x "$bench" ]; then
	cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTANFIELD_BENCHMARKS=ON >/dev/null
	cmake --build "$build_dir" --target tanfield_solver_bench -j "$cores"
fi

{
	echo "# Orderings and thread counts ($(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg))"
	for level in $levels; do
		orderings=block,metis,nesdis,amd
		# AMD's fill at level 9 needs more than 9 GB for the factor alone.
		[ "$level" -ge 9 ] && orderings=block,metis,nesdis
		"$bench" --levels "$level" "$level" --threads "1,4,$cores" --orderings "$orderings"
	done
	echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
} > bench/out/solver_orderings.md 2>&1

# Under load: one busy loop per core, stopped by process id when done.
burners=()
stop_burners() { for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_burners EXIT
for _ in $(seq "$cores"); do ( while :; do :; done ) & burners+=($!); done
sleep 5
{
	echo "# Under load: $cores busy-loop processes (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
	"$bench" --levels 8 8 --threads "1,2,4,8,$cores" --orderings block
} > bench/out/solver_load.md 2>&1
stop_burners
burners=()

{
	echo "# Two cores (taskset -c 0,1)"
	taskset -c 0,1 "$bench" --levels 8 8 --threads "1,2,$cores" --orderings block
} > bench/out/solver_two_cores.md 2>&1

echo "Wrote bench/out/solver_orderings.md, bench/out/solver_load.md, bench/out/solver_two_cores.md"
