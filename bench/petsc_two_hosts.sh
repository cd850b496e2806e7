#!/usr/bin/env bash
# --solver petsc with its ranks on two emulated hosts: two network namespaces of this machine (each with its own
# host name) joined by a veth pair on private addresses, MPI over TCP only (`--mca btl self,tcp`: no shared memory
# between the ranks, even within a host), beside the same ranks on one host (shared memory, then TCP over
# loopback). The bytes on the wire are the veth's interface counters; two runs that differ only in the tolerance
# (so in the CG iterations, not in the set-up) give the bytes per iteration. Needs root (ip netns, from iproute2).
# The namespaces are made here and removed on any exit; every run is bounded by TIMEOUT seconds.
#   BUILD_DIR=...      build with the tool (default: build)
#   MESH=...           input under bench/out/petsc (default: icosphere_8; tanfield_meshgen makes it when missing)
#   RANKS=4            ranks in all, half on each host
#   PETSC="..."        extra --petsc options for every run (default: none)
#   MAP=slot           mpirun's --map-by on the two hosts: slot (ranks 0 .. RANKS/2-1 on the first) or node
#                      (ranks dealt round the hosts, so more neighbouring parts sit on different hosts)
#   TIMEOUT=600        seconds per run
#   ROWS=...           the table to write (default: bench/out/petsc_two_hosts.md)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root for ip netns" >&2; exit 1; }
build_dir=${BUILD_DIR:-build}
mesh=${MESH:-icosphere_8}
ranks=${RANKS:-4}
timeout=${TIMEOUT:-600}
map=${MAP:-slot}
rows=${ROWS:-bench/out/petsc_two_hosts.md}
read -r -a petsc <<< "${PETSC:-}"
data=bench/out/petsc
tool="$PWD/$build_dir/tanfield"
mkdir -p "$data/runs"
if [ ! -f "$data/$mesh.ply" ]; then
	[ -x "$build_dir/bench/tanfield_meshgen" ] || { echo "$0: $data/$mesh.ply missing and no $build_dir/bench/tanfield_meshgen (configure with -DTANFIELD_BENCHMARKS=ON)" >&2; exit 1; }
	"$build_dir/bench/tanfield_meshgen" "$data" --levels "${mesh##*_}" "${mesh##*_}"
fi
[ $((ranks % 2)) -eq 0 ] || { echo "$0: RANKS must be even (half on each host)" >&2; exit 1; }
half=$((ranks / 2))

# Names unique to this run, so that two runs, or a stale one, never meet.
tag=tf$$
ns_a=${tag}a ns_b=${tag}b
if_a=${tag}va if_b=${tag}vb
net=10.231.$(( $$ % 250 + 1 ))
addr_a=$net.1 addr_b=$net.2
work=$(mktemp -d /tmp/tanfield_two_hosts.XXXXXX)
cleanup() {
	ip netns del "$ns_a" 2>/dev/null || true
	ip netns del "$ns_b" 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$ns_a"
ip netns add "$ns_b"
ip link add "$if_a" netns "$ns_a" type veth peer name "$if_b" netns "$ns_b"
ip -n "$ns_a" addr add "$addr_a/24" dev "$if_a"
ip -n "$ns_b" addr add "$addr_b/24" dev "$if_b"
for ns in "$ns_a" "$ns_b"; do ip -n "$ns" link set lo up; done
ip -n "$ns_a" link set "$if_a" up
ip -n "$ns_b" link set "$if_b" up

# mpirun starts its daemon on the second host through this "remote shell": the command it is given runs in that
# host's namespace, under that host's name.
cat > "$work/agent" <<EOF
#!/bin/sh
host=\$1; shift
case "\$host" in
	$addr_b) exec ip netns exec $ns_b unshare --uts sh -c "hostname ${tag}-b; \$*" ;;
	*) echo "agent: unknown host \$host" >&2; exit 1 ;;
esac
EOF
chmod +x "$work/agent"
printf '%s slots=%s\n%s slots=%s\n' "$addr_a" "$half" "$addr_b" "$half" > "$work/hosts"

mpi=(mpirun --allow-run-as-root --bind-to none --mca mpi_yield_when_idle 1)
input=("$PWD/$data/$mesh.ply" "$PWD/$data/${mesh}_constraints.txt")
load() { cut -d' ' -f1 /proc/loadavg; }
tx() { ip netns exec "$ns_a" cat "/sys/class/net/$if_a/statistics/tx_bytes"; }
rx() { ip netns exec "$ns_a" cat "/sys/class/net/$if_a/statistics/rx_bytes"; }
stages() { sed -n 's/^\(Read mesh\|Partitioned mesh\|Got system\|Set up solver\|Solved system\|Wrote output\): \([0-9.]*\) (s).*/\2/p' "$1" | paste -sd/ | sed 's|/| / |g'; }
iterations() { sed -n 's/.*ranks\?: \([0-9]*\) iterations.*/\1/p' "$1"; }

# run NAME WHERE TOLERANCE: WHERE is "one" (one host, shared memory), "one_tcp" (one host, TCP over loopback) or
# "two" (the two namespaces, TCP over the veth pair).
run() {
	local name=$1 where=$2 tolerance=$3
	local log="$data/runs/two_hosts_$name.log" out="$work/$name.ply"
	local cmd=()
	case "$where" in
		one) cmd=(timeout "$timeout" "${mpi[@]}" --mca btl self,vader --mca oob_tcp_if_include lo -np "$ranks") ;;
		one_tcp) cmd=(timeout "$timeout" "${mpi[@]}" --mca btl self,tcp --mca btl_tcp_if_include lo --mca oob_tcp_if_include lo -np "$ranks") ;;
		two) cmd=(timeout "$timeout" ip netns exec "$ns_a" unshare --uts sh -c 'hostname "$0"; exec "$@"' "${tag}-a"
			"${mpi[@]}" --hostfile "$work/hosts" -np "$ranks" --map-by "$map" --mca plm_rsh_agent "$work/agent" --mca plm_rsh_no_tree_spawn 1
			--mca btl self,tcp --mca btl_tcp_if_include "$net.0/24" --mca oob_tcp_if_include "$net.0/24") ;;
	esac
	local before_tx=$(tx) before_rx=$(rx) start=$(date +%s.%N)
	env OPENBLAS_NUM_THREADS=1 "${cmd[@]}" "$tool" --in "${input[@]}" --out "$out" --verbose --solver petsc --tolerance "$tolerance" ${petsc[@]+--petsc "${petsc[@]}"} > "$log" 2>&1 || { echo "$name failed:" >&2; tail -5 "$log" >&2; return 1; }
	local wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN{ printf "%.2f", b-a }')
	local sent=$(( $(tx) - before_tx )) received=$(( $(rx) - before_rx ))
	echo "$name $(iterations "$log") $sent $received"  >> "$work/bytes"
	echo "| $where | $ranks | $tolerance | $wall | $(stages "$log") | $(iterations "$log") | $(awk -v s="$sent" -v r="$received" 'BEGIN{ printf "%.1f / %.1f", s/1e6, r/1e6 }') | $(load) |" >> "$rows"
	[ -f "$work/one.ply" ] && [ "$name" != one ] && { cmp -s "$work/one.ply" "$out" && echo "$name: the same bytes as on one host" >> "$work/notes" || echo "$name: bytes differ from one host: $(bench/compare_fields.py "$work/one.ply" "$out")" >> "$work/notes"; }
	return 0
}

echo "Two hosts: --map-by $map" > "$rows"
echo >> "$rows"
echo "| hosts | ranks | tolerance | wall (s) | read / partition / assemble / set up / solve / write (s) | iterations | veth MB sent / received | load before |" >> "$rows"
echo "|---|---:|---:|---:|---|---:|---:|---|" >> "$rows"
run one one 1e-10
run one_tcp one_tcp 1e-10
run two two 1e-10
run two_loose two 1e-5
{
	echo
	cat "$work/notes"
	read -r _ i1 s1 r1 <<< "$(grep '^two ' "$work/bytes")"
	read -r _ i2 s2 r2 <<< "$(grep '^two_loose ' "$work/bytes")"
	[ "$i1" != "$i2" ] && awk -v i1="$i1" -v i2="$i2" -v b1="$((s1 + r1))" -v b2="$((s2 + r2))" 'BEGIN{ printf "Bytes on the veth pair per CG iteration (both ways): %.0f (%d iterations against %d)\n", (b1-b2)/(i1-i2), i1, i2 }'
} >> "$rows"
echo "Wrote $rows"
