#!/usr/bin/env bash
# --solver petsc with each rank holding its part of the mesh, on 1, 2 and 4 ranks of this machine: wall time by
# stage, CG iterations, peak memory per rank and in all, and the halo. One markdown row per run goes to
# bench/out/distributed_runs.md. The curve split runs everywhere; on more than one rank PT-Scotch
# (-tanfield_partition ptscotch) and the curve with GAMG's default Galerkin product (-matptap_via scalable) run
# beside it, for the comparisons.
#   BUILD_DIR=...   build configured with -DTANFIELD_BENCHMARKS=ON (default: build-bench)
#   MESHES="..."    inputs under bench/out/dist (default: icosphere_8 icosphere_9 icosphere_10)
#   RANKS="1 2 4"   rank counts
#   VARIANTS="curve ptscotch scalable"   which of the runs on more than one rank to make
#   ROWS=...        the table to write (default: bench/out/distributed_runs.md)
# Runs on meshes above a million vertices start only when `free -g` shows enough memory available (12 GiB for up
# to 3M vertices, 18 GiB above); a skipped run is listed as skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-bench}
meshes=${MESHES:-icosphere_8 icosphere_9 icosphere_10}
ranks=${RANKS:-1 2 4}
variants=${VARIANTS:-curve ptscotch scalable}
data=bench/out/dist
tool="$PWD/$build_dir/tanfield"
mkdir -p "$data/runs"
if [ ! -x "$build_dir/bench/tanfield_meshgen" ]; then
	cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTANFIELD_BENCHMARKS=ON >/dev/null
	cmake --build "$build_dir" -j 4 --target tanfield tanfield_meshgen
fi

mpi=(mpirun --oversubscribe --bind-to none --mca btl self,vader --mca oob_tcp_if_include lo)
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)

rows=${ROWS:-bench/out/distributed_runs.md}
echo "| mesh | vertices | partition | ranks | wall (s) | read / partition / assemble / set up / solve / write (s) | iterations | peak per rank (GiB) | peak in all (GiB) | ghosts in all | max. difference to 1 rank | load before |" > "$rows"
echo "|---|---:|---|---:|---:|---|---:|---:|---:|---:|---:|---|" >> "$rows"

# The seconds of each stage line, in order.
stages() { sed -n 's/^\(Read mesh\|Partitioned mesh\|Got system\|Set up solver\|Solved system\|Wrote output\): \([0-9.]*\) (s).*/\2/p' "$1" | paste -sd/ | sed 's|/| / |g'; }
peak() { sed -n 's/^Peak memory: \(.*\) on the largest rank, \(.*\) in all$/\1|\2/p' "$1"; }
to_gib() { awk '{ v=$1; u=$2; if(u=="MiB") v/=1024; if(u=="KiB") v/=1048576; printf "%.2f", v }' <<< "$1"; }
available() { free -g | awk '/^Mem:/{ print $7 }'; }

for mesh in $meshes; do
	level=${mesh##*_}
	[ -f "$data/$mesh.ply" ] || "$build_dir/bench/tanfield_meshgen" "$data" --levels "$level" "$level"
	input=("$data/$mesh.ply" "$data/${mesh}_constraints.txt")
	vertices=$(sed -n 's/^element vertex //p' "$data/$mesh.ply" | head -1)
	need=0; [ "$vertices" -gt 1000000 ] && need=12; [ "$vertices" -gt 3000000 ] && need=18
	for r in $ranks; do
		for partition in $variants; do
			[ "$partition" != curve ] && [ "$r" = 1 ] && continue
			name="${mesh}_${partition}_$r"
			if [ "$(available)" -lt "$need" ]; then
				echo "| $mesh | $vertices | $partition | $r | skipped: $(available) GiB available, $need needed | | | | | | | |" >> "$rows"
				continue
			fi
			extra=()
			[ "$partition" = ptscotch ] && extra=(--petsc -tanfield_partition ptscotch)
			[ "$partition" = scalable ] && extra=(--petsc -matptap_via scalable)
			load=$(cut -d' ' -f1 /proc/loadavg)
			if ! /usr/bin/time -f "%e" -o "$data/runs/$name.time" env OPENBLAS_NUM_THREADS=1 "${mpi[@]}" -np "$r" "$tool" --in "${input[@]}" --out "$data/runs/$name.ply" --verbose --solver petsc "${extra[@]}" > "$data/runs/$name.log" 2> "$data/runs/$name.err"; then
				echo "| $mesh | $vertices | $partition | $r | failed: $(grep -m1 -A2 ERROR "$data/runs/$name.err" | tail -1) | | | | | | | $load |" >> "$rows"
				continue
			fi
			IFS='|' read -r per all <<< "$(peak "$data/runs/$name.log")"
			iterations=$(sed -n 's/.*ranks\?: \([0-9]*\) iterations.*/\1/p' "$data/runs/$name.log")
			ghosts=$(sed -n 's/.*, \([0-9]*\) ghosts in all.*/\1/p' "$data/runs/$name.log")
			difference=-
			[ -f "$data/runs/${mesh}_curve_1.ply" ] && [ "$name" != "${mesh}_curve_1" ] && difference=$(bench/compare_fields.py "$data/runs/${mesh}_curve_1.ply" "$data/runs/$name.ply" | cut -d' ' -f1 | cut -d/ -f1)
			echo "| $mesh | $vertices | $partition | $r | $(cat "$data/runs/$name.time") | $(stages "$data/runs/$name.log") | $iterations | $(to_gib "$per") | $(to_gib "$all") | $ghosts | $difference | $load |" >> "$rows"
			[ "$name" != "${mesh}_curve_1" ] && rm -f "$data/runs/$name.ply"
		done
	done
	rm -f "$data/runs/${mesh}"_*.ply
done
echo "Wrote $rows"
