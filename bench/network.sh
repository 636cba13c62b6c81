#!/bin/sh
# Stations through quarvel-network (--jobs 2 and --jobs 1) against the same quarvel runs one
# after another: eight stations of 90 and of 720 ten-minute windows, and sixteen of 360 (the
# size users run, about 4 GB of traces a side). The sides are interleaved within each round
# (their order turns from round to round), each side's output is removed as soon as its clock
# stops, and each side's min and median over the rounds are printed with the ratios of the
# medians and the runner's own cost per station (--jobs 1 against the plain runs). GNU
# parallel running the same number of empty stations is timed in the same rounds, as the part
# of the runner's cost that is GNU parallel's own, and the plain runs split into two halves run
# at once with no runner at all, as what two cores give any runner of two jobs. Times are
# compared as numbers, never as text.
# usage: bench/network.sh BUILD_DIR [SCRATCH]
#        ROUNDS=5 WORKLOADS="8x90 8x720 16x360" (STATIONSxWINDOWS) to change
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
ROUNDS=${ROUNDS:-5}
WORKLOADS=${WORKLOADS:-8x90 8x720 16x360}

mkdir -p "$SCRATCH"
cd "$SCRATCH"
if [ ! -d archive ]; then
    echo "== writing a two-day SEG-Y archive into $SCRATCH/archive"
    "$BUILD/mkarchive" . segy B1 >/dev/null
fi
# The station list and the runner's table for N stations (B1 ... BN), all on one archive.
stations() { # N
    STATIONS=$(seq -f 'B%g' 1 "$1" | tr '\n' ' ')
    NSTATIONS=$1
    : > vexa.stn
    : > table
    for s in $STATIONS; do
        echo "XQ $s 35.4 104.8 1843 bench" >> vexa.stn
        echo "$s segy archive events.lst 1" >> table
    done
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f\n", b - a }'; }

sequential() { # [stations]
    mkdir -p seq
    for s in ${1:-$STATIONS}; do
        mkdir -p "seq/$s"
        (cd "seq/$s" && "$BUILD/quarvel" --station "$s" --stations ../../vexa.stn --format segy \
            --home ../../archive --out sac --events ../../events.lst --dist-root . >/dev/null) || true
    done
}

# The plain runs as two halves at once, with no runner: what two cores give any runner of
# two jobs at best.
halves() {
    first=$(echo $STATIONS | tr ' ' '\n' | awk 'NR % 2 == 1' | tr '\n' ' ')
    second=$(echo $STATIONS | tr ' ' '\n' | awk 'NR % 2 == 0' | tr '\n' ' ')
    sequential "$first" &
    sequential "$second"
    wait
}

network() { # jobs
    "$BUILD/quarvel-network" --jobs "$1" --stations vexa.stn --out net table >/dev/null
}

# GNU parallel alone: its start and eight empty stations in the runner's batches, the part of a
# --jobs 2 run that no runner built on it can take away.
bare() {
    PARALLEL_SHELL=/bin/sh parallel --jobs 2 -n 2 -q exec true ::: $STATIONS </dev/null >/dev/null
}

# Times one side into its file; its output is counted and removed as soon as the clock stops.
side() { # name
    rm -rf seq net
    t0=$(now)
    case $1 in
        seq) sequential ;;
        halves) halves ;;
        jobs2) network 2 ;;
        jobs1) network 1 ;;
        bare) bare ;;
    esac
    t1=$(now)
    elapsed "$t0" "$t1" >> "times.$1"
    if [ "$1" = bare ]; then
        :
    elif [ "$1" = seq ] || [ "$1" = halves ]; then
        find seq -name '*.sac' | wc -l > "traces.$1"
    else
        find net -name '*.sac' | wc -l > "traces.$1"
    fi
    rm -rf seq net
}

# min and median of a file of numbers, sorted as numbers
stats() { sort -g "$1" | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                                  printf "%.6f %.6f\n", v[1], m }'; }

for workload in $WORKLOADS; do
    stations "${workload%x*}"
    windows=${workload#*x}
    # `windows` ten-minute windows over the two days; every station shares the archive and list.
    awk -v n="$windows" 'BEGIN { step = 2 * 1440 / (n + 1);
          for (i = 0; i < n; i++) { m = int(30 + i * step); d = 123 + int(m / 1440); m = m % 1440;
          printf "2004 %d %d %d 0 10 5.0 1.0 2004 %d %d %d 30 30 120 33 40 200 5000 45 \"bench %d\"\n",
                 d, int(m / 60), m % 60, d, int(m / 60), m % 60, i } }' > events.lst
    rm -f times.seq times.halves times.jobs2 times.jobs1 times.bare
    r=1
    while [ "$r" -le "$ROUNDS" ]; do
        case $((r % 3)) in
            1) order="seq jobs2 halves jobs1 bare" ;;
            2) order="jobs2 jobs1 bare seq halves" ;;
            0) order="halves jobs1 bare seq jobs2" ;;
        esac
        for s in $order; do side "$s"; done
        echo "  $NSTATIONS stations of $windows windows, round $r ($order): plain $(tail -n 1 times.seq)s, halves $(tail -n 1 times.halves)s," \
             "--jobs 2 $(tail -n 1 times.jobs2)s, --jobs 1 $(tail -n 1 times.jobs1)s"
        r=$((r + 1))
    done
    if [ "$(cat traces.seq)" -ne "$(cat traces.jobs2)" ] || [ "$(cat traces.seq)" -ne "$(cat traces.jobs1)" ] ||
        [ "$(cat traces.seq)" -ne "$(cat traces.halves)" ]; then
        echo "network bench: the sides wrote different numbers of traces ($(cat traces.seq), $(cat traces.jobs2)," \
             "$(cat traces.jobs1)); no figure is given" >&2
        exit 1
    fi
    set -- $(stats times.seq); seq_min=$1; seq_med=$2
    set -- $(stats times.jobs2); two_min=$1; two_med=$2
    set -- $(stats times.jobs1); one_min=$1; one_med=$2
    set -- $(stats times.bare); bare_min=$1; bare_med=$2
    set -- $(stats times.halves); half_min=$1; half_med=$2
    awk -v w="$windows" -v t="$(cat traces.seq)" -v r="$ROUNDS" -v n="$NSTATIONS" \
        -v smin="$seq_min" -v smed="$seq_med" -v tmin="$two_min" -v tmed="$two_med" \
        -v omin="$one_min" -v omed="$one_med" -v bmin="$bare_min" -v bmed="$bare_med" \
        -v hmin="$half_min" -v hmed="$half_med" 'BEGIN {
        printf "network bench, %d stations of %d windows (%d traces), %d rounds, min / median:\n", n, w, t, r
        printf "  the plain runs one after another    %.3fs / %.3fs\n", smin, smed
        printf "  quarvel-network --jobs 2            %.3fs / %.3fs   ratio of medians %.2f, of mins %.2f (target <= 0.62)\n", tmin, tmed, tmed / smed, tmin / smin
        printf "  quarvel-network --jobs 1            %.3fs / %.3fs   ratio of medians %.2f\n", omin, omed, omed / smed
        printf "  runner cost per station (--jobs 1 less the plain runs): medians %.3fs, mins %.3fs (target <= 0.03); GNU parallel alone %.3fs of it\n", (omed - smed) / n, (omin - smin) / n, bmed / n
        printf "  GNU parallel alone, %d empty stations  %.3fs / %.3fs   so --jobs 2 takes at least %.2f of the plain runs here\n", n, bmin, bmed, (smed / 2 + bmed) / smed
        printf "  the plain runs in two halves at once  %.3fs / %.3fs   ratio of medians %.2f: with GNU parallel'"'"'s start, --jobs 2 takes at least %.2f\n", hmin, hmed, hmed / smed, (hmed + bmed) / smed
    }'
done
rm -rf seq net times.* traces.*
