#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds the consumer project against the shared and the static
# library, and checks that each gives the command line's output bit for bit (whatever OpenBLAS's thread count),
# that the host's OpenMP team is untouched, that the library defines no BLAS or OpenMP symbol and that the
# shared one exports no internal symbol.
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

# The shared library's ABI is the public API: the internals (namespaces Tolvane and Vantrel) stay hidden.
if nm -DC --defined-only "$prefix"/lib/libtanfield.so | grep -E 'Tolvane::|Vantrel::'; then
	echo "FAIL: libtanfield.so exports internal symbols" >&2
	exit 1
fi

mesh=$source/examples/bunny.ply
constraints=$source/examples/bunny_constraints.txt
"$prefix"/bin/tanfield --in "$mesh" "$constraints" --out "$scratch/cli.txt"
# The C++ example of the README, as written.
awk '/^## Use from C\+\+/{inside=1} inside&&/^```cpp/{code=1;next} code&&/^```/{exit} code{print}' "$source/README.md" >"$scratch/readme_example.cpp"
test -s "$scratch/readme_example.cpp"
for target in tanfield::tanfield tanfield::tanfield_static; do
	dir=$scratch/build_${target#tanfield::}
	cmake -S "$source/tests/consumer" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" -DTANFIELD_TARGET="$target" -DCMAKE_BUILD_TYPE=Release \
		-DREADME_EXAMPLE="$scratch/readme_example.cpp" >/dev/null
	cmake --build "$dir" -j 2 >/dev/null
	# The factorisation calls no BLAS: the command line's bits in the default environment and with OpenBLAS on
	# several threads.
	for blas in default 4; do
		rm -f "$scratch/library.txt"
		if [ "$blas" = default ]; then env -u OPENBLAS_NUM_THREADS -u OMP_NUM_THREADS "$dir"/consumer "$mesh" "$constraints" "$scratch/library.txt" >/dev/null
		else OPENBLAS_NUM_THREADS=$blas "$dir"/consumer "$mesh" "$constraints" "$scratch/library.txt" >/dev/null; fi
		if ! cmp "$scratch/cli.txt" "$scratch/library.txt"; then
			echo "FAIL: $target gives other bits than the command line (OpenBLAS threads: $blas)" >&2
			exit 1
		fi
	done
	echo "$target: same bits as the command line"
	mkdir -p "$scratch/run" && ln -sfn "$source/examples" "$scratch/run/examples"
	( cd "$scratch/run" && rm -f field.ply && "$dir"/readme_example && test -s field.ply )
	echo "$target: the README example runs"
done
