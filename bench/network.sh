#!/bin/sh
# Eight stations through quarvel-network --jobs 2 against the same eight quarvel runs one after
# another, side by side in one run; prints the best of three for each and their ratio.
# usage: bench/network.sh BUILD_DIR [SCRATCH]
set -eu
BUILD=$(cd "$1" && pwd)
# In memory where the machine has room (a run writes about 4 GB of traces): the disk's
# writeback would otherwise decide the times.
shm_free_kb=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')
if [ -z "${2:-}" ] && [ -w /dev/shm ] && [ "${shm_free_kb:-0}" -gt 6000000 ]; then
    SCRATCH=/dev/shm/quarvel-bench-network
else
    SCRATCH=${2:-${TMPDIR:-/tmp}/quarvel-bench-network}
fi
STATIONS="B1 B2 B3 B4 B5 B6 B7 B8"
ROUNDS=3

mkdir -p "$SCRATCH"
cd "$SCRATCH"
if [ ! -d archive ]; then
    echo "== writing a two-day SEG-Y archive into $SCRATCH/archive"
    "$BUILD/mkarchive" . segy B1 >/dev/null
fi
# 720 ten-minute windows over the two days; every station shares the archive and the list.
awk 'BEGIN { for (i = 0; i < 720; i++) { m = 30 + i * 3; d = 123 + int(m / 1440); m = m % 1440;
      printf "2004 %d %d %d 0 10 5.0 1.0 2004 %d %d %d 30 30 120 33 40 200 5000 45 \"bench %d\"\n",
             d, int(m / 60), m % 60, d, int(m / 60), m % 60, i } }' > events.lst
: > vexa.stn
: > table
for s in $STATIONS; do
    echo "XQ $s 35.4 104.8 1843 bench" >> vexa.stn
    echo "$s segy archive events.lst 1" >> table
done

now() { date +%s.%N; }

sequential() {
    mkdir seq
    for s in $STATIONS; do
        mkdir -p "seq/$s"
        (cd "seq/$s" && "$BUILD/quarvel" --station "$s" --stations ../../vexa.stn --format segy \
            --home ../../archive --out sac --events ../../events.lst --dist-root . >/dev/null) || true
    done
}

network() { # jobs
    "$BUILD/quarvel-network" --jobs "$1" --stations vexa.stn --out net table >/dev/null
}

best_seq=""
best_net=""
best_one=""
for r in $(seq "$ROUNDS"); do
    # Old outputs are removed before each clock starts.
    rm -rf seq net; t0=$(now); sequential; t1=$(now)
    rm -rf seq net; t2=$(now); network 2; t3=$(now)
    rm -rf net; t4=$(now); network 1; t5=$(now)
    s=$(awk "BEGIN { print $t1 - $t0 }"); n=$(awk "BEGIN { print $t3 - $t2 }"); o=$(awk "BEGIN { print $t5 - $t4 }")
    echo "round $r: one after another ${s}s, quarvel-network --jobs 2 ${n}s, --jobs 1 ${o}s"
    best_seq=$(awk "BEGIN { b = \"$best_seq\"; print (b == \"\" || $s < b) ? $s : b }")
    best_net=$(awk "BEGIN { b = \"$best_net\"; print (b == \"\" || $n < b) ? $n : b }")
    best_one=$(awk "BEGIN { b = \"$best_one\"; print (b == \"\" || $o < b) ? $o : b }")
done
traces=$(find net -name '*.sac' | wc -l)
printf 'network bench: 8 stations, %s traces; best one after another %.2fs, best --jobs 2 %.2fs, ratio %.2f (aim <= 0.6)\n' \
    "$traces" "$best_seq" "$best_net" "$(awk "BEGIN { print $best_net / $best_seq }")"
printf 'network bench: the runner itself, --jobs 2 against --jobs 1 (%.2fs): ratio %.2f\n' \
    "$best_one" "$(awk "BEGIN { print $best_net / $best_one }")"
rm -rf seq net
