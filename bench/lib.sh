# Helpers the benches share; source it after setting $runs (how many runs)
# and $workdir (a scratch directory).

# median: the median of the numbers on standard input, one a line, with two
# decimals (nothing for no input).
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# measure NAME COMMAND...: runs the command RUNS times for its wall time, then
# RUNS times under GNU time for its peak RSS; every run must succeed. Leaves
# "median_ms peak_kib" in $workdir/NAME.
measure() {
  local name=$1; shift
  local i start end
  "$@" >/dev/null 2>"$workdir/err" || { echo "bench: $name failed:" >&2; cat "$workdir/err" >&2; exit 1; }
  : >"$workdir/$name.ms"
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || { echo "bench: $name failed on run $i" >&2; exit 1; }
    end=$EPOCHREALTIME
    echo "$start $end" >>"$workdir/$name.ms"
  done
  : >"$workdir/$name.kib"
  for ((i = 0; i < runs; i++)); do
    command /usr/bin/time -f %M -o "$workdir/rss" "$@" >/dev/null 2>&1 || { echo "bench: $name failed under time" >&2; exit 1; }
    cat "$workdir/rss" >>"$workdir/$name.kib"
  done
  local ms peak
  ms=$(awk '{ print ($2 - $1) * 1000 }' "$workdir/$name.ms" | median)
  peak=$(sort -n "$workdir/$name.kib" | tail -1)
  echo "$ms $peak" >"$workdir/$name"
}

# pair NAME A B: runs the commands named by the arrays A and B in turn, RUNS
# times each; leaves the median of the ratios time(A)/time(B) in $workdir/NAME.
pair() {
  local name=$1 i t0 t1 t2
  local -n first=$2 second=$3
  : >"$workdir/$name.pairs"
  for ((i = 0; i < runs; i++)); do
    t0=$EPOCHREALTIME
    "${first[@]}" >/dev/null 2>&1 || { echo "bench: $name (A) failed on run $i" >&2; exit 1; }
    t1=$EPOCHREALTIME
    "${second[@]}" >/dev/null 2>&1 || { echo "bench: $name (B) failed on run $i" >&2; exit 1; }
    t2=$EPOCHREALTIME
    echo "$t0 $t1 $t2" >>"$workdir/$name.pairs"
  done
  awk '{ print ($2 - $1) / ($3 - $2) }' "$workdir/$name.pairs" | median >"$workdir/$name"
  echo >>"$workdir/$name"
}

# start NAME ARGS...: a bench relay (bench/media_relay.mjs) with the key
# $secret, started in the background (its pid added to the array pids), its
# output in $workdir/NAME.out, once it is ready.
start() {
  local name=$1; shift
  node bench/media_relay.mjs "$secret" "$@" >"$workdir/$name.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1200); do
    grep -q '^ready' "$workdir/$name.out" && return
    sleep 0.1
  done
  echo "bench: the $name relay did not start" >&2; cat "$workdir/$name.out" >&2; exit 1
}

# Report helpers: KiB as MiB with one decimal; "met" or "MISSED" for a
# condition; whether a <= b.
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
mark() { awk -v ok="$1" 'BEGIN { print (ok ? "met" : "MISSED") }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) }'; }
