#!/usr/bin/env bash
# How a run ends under address-space limits (ulimit -v): one markdown row per limit and mode (the constrained
# solve, then --smoothest), with the exit status, the wall time and the message, if any.
#   bench/address_space_sweep.sh TANFIELD_BINARY MESH.ply CONSTRAINTS.txt LIMIT_MIB...
# Meshes of 655k vertices or more: run it under the machine-wide lock (flock /tmp/tanfield-bench.lock ...).
set -euo pipefail
binary=$1 mesh=$2 constraints=$3
shift 3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "| limit | run | exit status | wall (s) | message |"
echo "|---|---|---|---|---|"
for limit in "$@"; do
	for mode in constrained smoothest; do
		if [ "$mode" = constrained ]; then args=(--in "$mesh" "$constraints"); else args=(--in "$mesh" --smoothest); fi
		status=0
		start=$(date +%s.%N)
		( ulimit -v $(( limit * 1024 )) ; exec "$binary" "${args[@]}" --out "$out/field.ply" ) > "$out/stdout" 2> "$out/stderr" || status=$?
		wall=$(echo "$(date +%s.%N) - $start" | bc)
		# The message is the third line of a report; warnings are left out.
		message=$(awk '/^\[ERROR\]|^\[EXCEPTION\]/ { getline ; getline ; sub( /^ +/ , "" ) ; print ; exit } /Memory allocation failed|OpenBLAS/ { print ; exit }' "$out/stderr" | cut -c1-110)
		printf '| %s MiB | %s | %s | %.2f | %s |\n' "$limit" "$mode" "$status" "$wall" "$message"
		rm -f "$out/field.ply"
	done
done
