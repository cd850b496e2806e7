#!/usr/bin/env bash
# CHOLMOD against --solver petsc (CG + GAMG with the near-null space, and MUMPS's distributed Cholesky) on 1, 2
# and 4 ranks of this machine. One markdown row per run goes to bench/out/petsc_runs.md, the repeatability
# checks to bench/out/petsc_repeat.md.
#   BUILD_DIR=...     build configured with -DTANFIELD_BENCHMARKS=ON (default: build-bench)
#   MESHES="..."      inputs under bench/out/petsc (default: icosphere_7 icosphere_8 icosphere_9 noisy_8)
#   RANKS="1 2 4"     rank counts
#   LOCK=...          runs on meshes above a million vertices wait for this lock file (default: none)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-bench}
meshes=${MESHES:-icosphere_7 icosphere_8 icosphere_9 noisy_8}
ranks=${RANKS:-1 2 4}
data=bench/out/petsc
tool="$PWD/$build_dir/tanfield"
mkdir -p "$data/runs"
if [ ! -x "$build_dir/bench/tanfield_meshgen" ]; then
	cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTANFIELD_BENCHMARKS=ON >/dev/null
	cmake --build "$build_dir" -j 6 --target tanfield tanfield_meshgen
fi
for mesh in $meshes; do
	[ -f "$data/$mesh.ply" ] || "$build_dir/bench/tanfield_meshgen" "$data" --levels "${mesh##*_}" "${mesh##*_}"
done

mpi=(mpirun --oversubscribe --bind-to none --mca btl self,vader --mca oob_tcp_if_include lo)
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)
mumps=(-pc_type cholesky -pc_factor_mat_solver_type mumps)

# Meshes above a million vertices need several GiB: those runs wait for the lock.
big=0
locked() { if [ -n "${LOCK:-}" ] && [ "$big" = 1 ]; then flock "$LOCK" "$@"; else "$@"; fi; }

# run NAME COMMAND...: wall seconds and peak RSS of the largest process (GNU time), the verbose output kept.
run() {
	local name=$1; shift
	locked /usr/bin/time -f "%e %M" -o "$data/runs/$name.time" "$@" > "$data/runs/$name.log" 2> "$data/runs/$name.err" || { echo "$name failed: $(tail -3 "$data/runs/$name.err")" >&2; return 1; }
}

rows=bench/out/petsc_runs.md
repeat=bench/out/petsc_repeat.md
echo "| mesh | vertices | solver | ranks | wall (s) | got / set up / solved (s) | peak per rank (GiB) | peak in all (GiB) | iterations | rel. difference to CHOLMOD | load before |" > "$rows"
echo "|---|---:|---|---:|---:|---|---:|---:|---:|---:|---|" >> "$rows"
echo "| mesh | solver | ranks | two runs byte-identical |" > "$repeat"
echo "|---|---|---:|---|" >> "$repeat"

# The seconds of each stage line (PETSc's stage lines go on with the ranks' memory after the time).
stages() { sed -n 's/^\(Got system\|Factored system\|Set up solver\|Solved system\): \([0-9.]*\) (s).*/\2/p' "$1" | paste -sd/ | sed 's|/| / |g'; }
gib() { awk -v k="$1" 'BEGIN{ printf "%.2f", k/1048576 }'; }
peak_text() { sed -n 's/^Peak memory: \(.*\) on the largest rank, \(.*\) in all$/\1|\2/p' "$1"; }
to_gib() { awk '{ v=$1; u=$2; if(u=="MiB") v/=1024; if(u=="KiB") v/=1048576; printf "%.2f", v }' <<< "$1"; }

for mesh in $meshes; do
	input=("$data/$mesh.ply" "$data/${mesh}_constraints.txt")
	vertices=$(sed -n 's/^element vertex //p' "$data/$mesh.ply" | head -1)
	big=0; [ "$vertices" -gt 1000000 ] && big=1
	load=$(cut -d' ' -f1 /proc/loadavg)
	run "${mesh}_cholmod" "$tool" --in "${input[@]}" --out "$data/runs/${mesh}_cholmod.ply" --verbose
	read -r wall rss < "$data/runs/${mesh}_cholmod.time"
	echo "| $mesh | $vertices | CHOLMOD | 1 | $wall | $(stages "$data/runs/${mesh}_cholmod.log") | $(gib "$rss") | $(gib "$rss") | - | - | $load |" >> "$rows"
	for method in gamg mumps; do
		for r in $ranks; do
			extra=()
			[ "$method" = mumps ] && extra=(--petsc "${mumps[@]}")
			for attempt in 1 2; do
				# The second run only for the repeatability check, on the smaller meshes.
				[ "$attempt" = 2 ] && [ "$vertices" -gt 1000000 ] && continue
				name="${mesh}_${method}_${r}_$attempt"
				load=$(cut -d' ' -f1 /proc/loadavg)
				run "$name" env OPENBLAS_NUM_THREADS=1 SCOTCH_PTHREAD_NUMBER=1 "${mpi[@]}" -np "$r" "$tool" --in "${input[@]}" --out "$data/runs/$name.ply" --verbose --solver petsc "${extra[@]}" || continue
				[ "$attempt" = 2 ] && continue
				read -r wall rss < "$data/runs/$name.time"
				IFS='|' read -r per all <<< "$(peak_text "$data/runs/$name.log")"
				iterations=$(sed -n 's/.*ranks\?: \([0-9]*\) iterations.*/\1/p' "$data/runs/$name.log")
				difference=$(bench/compare_fields.py "$data/runs/${mesh}_cholmod.ply" "$data/runs/$name.ply" | cut -d' ' -f1)
				echo "| $mesh | $vertices | $method | $r | $wall | $(stages "$data/runs/$name.log") | $(to_gib "$per") | $(to_gib "$all") | $iterations | $difference | $load |" >> "$rows"
			done
			if [ -f "$data/runs/${mesh}_${method}_${r}_2.ply" ]; then
				same=no; cmp -s "$data/runs/${mesh}_${method}_${r}_1.ply" "$data/runs/${mesh}_${method}_${r}_2.ply" && same=yes
				echo "| $mesh | $method | $r | $same |" >> "$repeat"
				rm -f "$data/runs/${mesh}_${method}_${r}_2.ply"
			fi
		done
	done
	rm -f "$data/runs/${mesh}"_*.ply
done
echo "Wrote $rows and $repeat"
