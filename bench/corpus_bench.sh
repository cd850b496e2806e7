#!/usr/bin/env bash
# The real-mesh corpus through the command line: per mesh its size after reading (STL corners welded), then the
# time and outcome of a 4-constraint solve, --align-boundary and --smoothest with each energy (its eigenvalue).
# The corpus test runs the smaller meshes; this also runs the larger ones it leaves out.
# Table (markdown) to standard output.
#   BUILD_DIR=...   build directory (default: build); libcgal-demo's meshes are unpacked into $BUILD_DIR/corpus
#   MESHES="..."    paths to run instead of the default list
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
binary="$build_dir/tanfield"
cache="$build_dir/corpus"
occt=/usr/share/opencascade/data/stl
cgal_files="fandisk.off mech-holes-shark.off elephant-with-holes.off knot1.off cow.off pig.stl bunny00.off armadillo.off refined_elephant.off"

# libcgal-demo's data archive: installed, or unpacked from the package scripts/setup downloads.
archive=/usr/share/doc/libcgal-dev/data.tar.gz
if [ ! -f "$archive" ]; then
	deb=$(ls "$cache"/libcgal-demo_*.deb 2>/dev/null | head -n 1 || true)
	if [ -n "$deb" ]; then
		[ -f "$cache/deb$archive" ] || dpkg-deb -x "$deb" "$cache/deb"
		archive="$cache/deb$archive"
	fi
fi
meshes=()
if [ -n "${MESHES:-}" ]; then
	read -r -a meshes <<< "$MESHES"
else
	for f in shape sh1 sh2 video_part propeller motor bearing TR12J_OCC TR12J_OCC64K head; do
		[ -f "$occt/$f.stl" ] && meshes+=("$occt/$f.stl")
	done
	if [ -f "$archive" ]; then
		for f in $cgal_files; do
			[ -f "$cache/data/meshes/$f" ] || tar -xzf "$archive" -C "$cache" "data/meshes/$f"
			meshes+=("$cache/data/meshes/$f")
		done
	fi
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# One run: "<status> <seconds>s" and, with --verbose, the eigenvalue.
run() {
	local start end status
	start=$(date +%s.%N)
	status=0
	"$binary" "$@" --verbose > "$scratch/out" 2> "$scratch/err" || status=$?
	end=$(date +%s.%N)
	local eigen
	eigen=$(sed -n 's/^Eigenvalue: \([^ ]*\).*/ λ=\1/p' "$scratch/out")
	printf '%s %.2fs%s%s' "$status" "$(echo "$end - $start" | bc)" "$eigen" "$( [ -s "$scratch/err" ] && printf ' (%s warning(s))' "$(grep -c WARNING "$scratch/err" || true)" )"
}

echo "Corpus on $(nproc) cores, $(date -u +%Y-%m-%d), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| mesh | vertices / triangles | constrained | --align-boundary | smoothest Connection | Hodge | Killing |"
echo "|---|---|---|---|---|---|---|"
for mesh in "${meshes[@]}"; do
	size=$(PYTHONPATH="$build_dir/python" /usr/bin/python3 -c 'import sys, tanfield; m = tanfield.read_mesh(sys.argv[1]); print("%d / %d" % (len(m.vertices), len(m.triangles)))' "$mesh" 2>/dev/null || true)
	vertices=${size%% /*}
	if [ -z "$vertices" ]; then echo "| $(basename "$mesh") | not read | | | | | |" ; continue; fi
	# Four constraints spread over the numbering.
	: > "$scratch/c.txt"
	for k in 1 2 3 4; do echo "$(( k * vertices / 5 )) 1 0.5 0.25" >> "$scratch/c.txt"; done
	row="| $(basename "$mesh") | $size | $(run --in "$mesh" "$scratch/c.txt") | $(run --in "$mesh" --align-boundary)"
	for energy in 0 1 2; do row="$row | $(run --in "$mesh" --smoothest --energy $energy)"; done
	echo "$row |"
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg); status 1 for --align-boundary is a mesh without boundary vertices"
