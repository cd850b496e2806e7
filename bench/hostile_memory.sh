#!/usr/bin/env bash
# Peak memory (maximum resident set, /usr/bin/time -v) and wall time of the tool on the hostile inputs of
# bench/hostile_inputs.py, one markdown row per input.
#   bench/hostile_memory.sh TANFIELD_BINARY [DIR]     (DIR default bench/out/hostile, made when missing)
set -euo pipefail
binary=$1
dir=${2:-bench/out/hostile}
[ -f "$dir/c.txt" ] || python3 "$(dirname "$0")/hostile_inputs.py" "$dir"
measure()
{
	local label=$1 ; shift
	local report log
	log=$(mktemp)
	/usr/bin/time -v -o "$log" "$@" >/dev/null 2>&1 || true
	report=$(grep -E "Maximum resident|Elapsed|Exit status" "$log" || true)
	rm -f "$log"
	local rss wall status
	rss=$(echo "$report" | awk '/Maximum resident/ { printf "%.1f", $6/1024 }')
	wall=$(echo "$report" | awk '/Elapsed/ { print $8 }')
	status=$(echo "$report" | awk '/Exit status/ { print $3 }')
	echo "| $label | $rss MB | $wall | $status |"
}
echo "| input | peak memory | wall (m:ss) | exit status |"
echo "|---|---|---|---|"
fifo="$dir/fifo.ply"
rm -f "$fifo" && mkfifo "$fifo"
( cat "$dir/huge_counts.ply" > "$fifo" ) &
measure "249-byte stream declaring 100M faces, through a FIFO" "$binary" --in "$fifo" "$dir/c.txt"
wait
rm -f "$fifo"
measure "10 MB file, ignored element of 5M records" "$binary" --in "$dir/ignored_10mb.ply" "$dir/c.txt"
measure "1 MB header (33k elements)" "$binary" --in "$dir/header_1mb.ply" "$dir/c.txt"
measure "2 MB header (65k elements)" "$binary" --in "$dir/header_2mb.ply" "$dir/c.txt"
measure "100 MB header line" "$binary" --in "$dir/long_line.ply" "$dir/c.txt"
