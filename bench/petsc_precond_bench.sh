#!/usr/bin/env bash
# --solver petsc's preconditioners side by side on 1, 2 and 4 ranks of this machine: GAMG as it was the default
# (smoothed aggregation), GAMG with plain (unsmoothed) aggregation, GAMG with its default Galerkin product, the
# block Cholesky preconditioner (-tanfield_pc block_cholesky) and block Jacobi with MUMPS on each block. One
# markdown row per run goes to ROWS. Every run waits for the machine-wide lock.
#   BUILD_DIR=...   build with the tool and tanfield_meshgen (configure with -DTANFIELD_BENCHMARKS=ON; default: build)
#   MESHES="..."    inputs under bench/out/petsc (default: icosphere_8 icosphere_9)
#   RANKS="1 2 4"   rank counts
#   METHODS="..."   from: smoothed unsmoothed scalable block_cholesky bjacobi_mumps (default: all)
#   LOCK=...        lock file taken for each run (default: /tmp/tanfield-bench.lock); empty when the caller holds it
#   ROWS=...        the table to write (default: bench/out/petsc_precond.md)
# A run starts only when `free -g` shows the memory it may need available (block Cholesky on one rank factors
# the whole system: 12 GiB at 2.6M vertices); a skipped run is listed as skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
meshes=${MESHES:-icosphere_8 icosphere_9}
ranks=${RANKS:-1 2 4}
methods=${METHODS:-smoothed unsmoothed scalable block_cholesky bjacobi_mumps}
lock=${LOCK-/tmp/tanfield-bench.lock}
rows=${ROWS:-bench/out/petsc_precond.md}
data=bench/out/petsc
tool="$PWD/$build_dir/tanfield"
mkdir -p "$data/runs"

mpi=(mpirun --oversubscribe --bind-to none --mca btl self,vader --mca oob_tcp_if_include lo)
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)

options() {
	case "$1" in
		smoothed) echo "-tanfield_pc gamg -pc_gamg_agg_nsmooths 1" ;;
		unsmoothed) echo "-pc_gamg_agg_nsmooths 0" ;;
		scalable) echo "-pc_gamg_agg_nsmooths 1 -matptap_via scalable" ;;
		block_cholesky) echo "-tanfield_pc block_cholesky" ;;
		bjacobi_mumps) echo "-pc_type bjacobi -sub_pc_type cholesky -sub_pc_factor_mat_solver_type mumps" ;;
		*) echo "$0: unknown method $1" >&2; exit 1 ;;
	esac
}
# GiB a run may need at most, by vertices (millions, rounded up) and ranks.
need() {
	local millions=$(( ($2 + 999999) / 1000000 ))
	case "$1" in
		block_cholesky|bjacobi_mumps) echo $(( millions * 4 + 1 )) ;;
		*) echo $(( millions * 2 + 1 )) ;;
	esac
}
stages() { sed -n 's/^\(Got system\|Set up solver\|Solved system\): \([0-9.]*\) (s).*/\2/p' "$1" | paste -sd/ | sed 's|/| / |g'; }
peak() { sed -n 's/^Peak memory: \(.*\) on the largest rank, \(.*\) in all$/\1|\2/p' "$1"; }
to_gib() { awk '{ v=$1; u=$2; if(u=="MiB") v/=1024; if(u=="KiB") v/=1048576; printf "%.2f", v }' <<< "$1"; }
available() { free -g | awk '/^Mem:/{ print $7 }'; }

echo "| mesh | vertices | method | ranks | wall (s) | assemble / set up / solve (s) | iterations | peak per rank (GiB) | peak in all (GiB) | max. difference to 1 rank smoothed | load before |" > "$rows"
echo "|---|---:|---|---:|---:|---|---:|---:|---:|---:|---|" >> "$rows"
for mesh in $meshes; do
	if [ ! -f "$data/$mesh.ply" ]; then
		[ -x "$build_dir/bench/tanfield_meshgen" ] || { echo "$0: $data/$mesh.ply missing and no $build_dir/bench/tanfield_meshgen" >&2; exit 1; }
		"$build_dir/bench/tanfield_meshgen" "$data" --levels "${mesh##*_}" "${mesh##*_}"
	fi
	input=("$data/$mesh.ply" "$data/${mesh}_constraints.txt")
	vertices=$(sed -n 's/^element vertex //p' "$data/$mesh.ply" | head -1)
	reference="$data/runs/${mesh}_smoothed_1.ply"
	for method in $methods; do
		read -r -a extra <<< "$(options "$method")"
		for r in $ranks; do
			name="${mesh}_${method}_$r"
			# Waits for the lock first, then looks at the memory.
			status=0
			locked=(flock "$lock"); [ -z "$lock" ] && locked=()
			${locked[@]+"${locked[@]}"} bash -c '
				[ "$(free -g | awk "/^Mem:/{ print \$7 }")" -ge "$1" ] || exit 3
				cut -d" " -f1 /proc/loadavg > "$2"
				shift 2
				exec "$@"' _ "$(need "$method" "$vertices")" "$data/runs/$name.load" \
				/usr/bin/time -f "%e" -o "$data/runs/$name.time" env OPENBLAS_NUM_THREADS=1 "${mpi[@]}" -np "$r" "$tool" --in "${input[@]}" --out "$data/runs/$name.ply" --verbose --solver petsc ${extra[@]+--petsc "${extra[@]}"} > "$data/runs/$name.log" 2>&1 || status=$?
			if [ "$status" != 0 ]; then
				if [ "$status" = 3 ]; then
					echo "| $mesh | $vertices | $method | $r | skipped: $(available) GiB available, $(need "$method" "$vertices") needed | | | | | | |" >> "$rows"
				else
					echo "| $mesh | $vertices | $method | $r | failed: $(grep -m1 -A2 ERROR "$data/runs/$name.log" | tail -1) | | | | | | |" >> "$rows"
				fi
				continue
			fi
			load=$(cat "$data/runs/$name.load")
			IFS='|' read -r per all <<< "$(peak "$data/runs/$name.log")"
			iterations=$(sed -n 's/.*ranks\?: \([0-9]*\) iterations.*/\1/p' "$data/runs/$name.log")
			difference=-
			[ -f "$reference" ] && [ "$name" != "${mesh}_smoothed_1" ] && difference=$(bench/compare_fields.py "$reference" "$data/runs/$name.ply" | cut -d' ' -f1)
			echo "| $mesh | $vertices | $method | $r | $(cat "$data/runs/$name.time") | $(stages "$data/runs/$name.log") | $iterations | $(to_gib "$per") | $(to_gib "$all") | $difference | $load |" >> "$rows"
			[ "$name" != "${mesh}_smoothed_1" ] && rm -f "$data/runs/$name.ply"
		done
	done
	rm -f "$data/runs/${mesh}"_*.ply
done
echo "Wrote $rows"
