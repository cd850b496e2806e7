#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds the consumer project against the shared and the static
# library, and checks that each gives the command line's output bit for bit (with OpenBLAS on one thread),
# that the host's OpenMP team is untouched, and that the library defines no BLAS or OpenMP symbol.
#   tests/consumer/run.sh <build directory> <source directory>
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tanfield_consumer.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for library in "$prefix"/lib/libtanfield.so "$prefix"/lib/libtanfield.a; do
	if nm --defined-only "$library" 2>/dev/null | grep -E ' [TWDB] (dgemm_|dsyrk_|dtrsm_|dpotrf_|GOMP_parallel)$'; then
		echo "FAIL: $library defines a BLAS or OpenMP symbol" >&2
		exit 1
	fi
done

mesh=$source/examples/bunny.ply
constraints=$source/examples/bunny_constraints.txt
"$prefix"/bin/tanfield --in "$mesh" "$constraints" --out "$scratch/cli.txt"
for target in tanfield::tanfield tanfield::tanfield_static; do
	dir=$scratch/build_${target#tanfield::}
	cmake -S "$source/tests/consumer" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" -DTANFIELD_TARGET="$target" -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build "$dir" -j 2 >/dev/null
	# The library uses the host's BLAS as it is set up: single-threaded OpenBLAS gives the command line's bits.
	OPENBLAS_NUM_THREADS=1 "$dir"/consumer "$mesh" "$constraints" "$scratch/library.txt"
	if ! cmp "$scratch/cli.txt" "$scratch/library.txt"; then
		echo "FAIL: $target gives other bits than the command line" >&2
		exit 1
	fi
	echo "$target: same bits as the command line"
done
