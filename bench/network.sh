#!/bin/sh
# Eight stations through quarvel-network --jobs 2 against the same eight quarvel runs one after
# another, side by side in one run; prints the best of three for each and their ratio.
# usage: bench/network.sh BUILD_DIR [SCRATCH]
set -eu
BUILD=$(cd "$1" && pwd)
# In memory where the machine has it: the disk's writeback would otherwise decide the times.
if [ -z "${2:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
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
# 240 ten-minute windows over the two days; every station shares the archive and the list.
awk 'BEGIN { for (i = 0; i < 240; i++) { m = 30 + i * 11; d = 123 + int(m / 1440); m = m % 1440;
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
    rm -rf seq && mkdir seq
    for s in $STATIONS; do
        mkdir -p "seq/$s"
        (cd "seq/$s" && "$BUILD/quarvel" --station "$s" --stations ../../vexa.stn --format segy \
            --home ../../archive --out sac --events ../../events.lst --dist-root . >/dev/null) || true
    done
}

network() {
    rm -rf net
    "$BUILD/quarvel-network" --jobs 2 --stations vexa.stn --out net table >/dev/null
}

best_seq=""
best_net=""
for r in $(seq "$ROUNDS"); do
    t0=$(now); sequential; t1=$(now); network; t2=$(now)
    s=$(awk "BEGIN { print $t1 - $t0 }"); n=$(awk "BEGIN { print $t2 - $t1 }")
    echo "round $r: one after another ${s}s, quarvel-network --jobs 2 ${n}s"
    best_seq=$(awk "BEGIN { b = \"$best_seq\"; print (b == \"\" || $s < b) ? $s : b }")
    best_net=$(awk "BEGIN { b = \"$best_net\"; print (b == \"\" || $n < b) ? $n : b }")
done
traces=$(find net -name '*.sac' | wc -l)
printf 'network bench: 8 stations, %s traces; best one after another %.2fs, best --jobs 2 %.2fs, ratio %.2f (aim <= 0.6)\n' \
    "$traces" "$best_seq" "$best_net" "$(awk "BEGIN { print $best_net / $best_seq }")"
rm -rf seq net
