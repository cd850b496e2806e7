#!/usr/bin/env bash
# Regenerates the ordering table of docs/benchmarks.md: METIS_NodeND and Scotch on the whole free-vertex graph
# against the parallel nested dissection (parts by METIS, or by Scotch), on 1 and all processors, with CHOLMOD's
# nnz(L) and flops for each (median of 3).
# Table (markdown) goes to bench/out/ordering.md.
#   BUILD_DIR=...   build directory configured with -DTANFIELD_BENCHMARKS=ON (default: build-bench)
#   DATA=...        meshes made by tanfield_meshgen (default: bench/out)
#   LEVELS="7 8 9"  levels of each kind (icosphere, torus, noisy)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-bench}
data=${DATA:-bench/out}
levels=${LEVELS:-7 8 9}
bench="$build_dir/bench/tanfield_ordering_bench"
files=()
for kind in icosphere torus noisy; do
	for level in $levels; do
		[ -f "$data/${kind}_$level.ply" ] || "$build_dir/bench/tanfield_meshgen" "$data" --levels "$level" "$level" >/dev/null
		files+=("$data/${kind}_$level.ply" "$data/${kind}_${level}_constraints.txt")
	done
done
mkdir -p bench/out
{
	echo "$(nproc) processors; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
	"$bench" --threads "1,$(nproc)" --repeat 3 "${files[@]}"
	echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee bench/out/ordering.md
