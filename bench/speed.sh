#!/bin/sh
# The speed targets, each a ratio of two whole commands measured side by side in one run:
#   cutting   300 ten-minute events out of a 30-day SEG-Y archive, against cp -r of the traces
#   listing   1000 one-hour events in the first two days of a 365-day flat SAC archive,
#             against the same events on a 2-day archive
#   converter ms2sac on a day of 100 Hz Steim-2, against mseed2sac on the same file
#   SDS       300 ten-minute events out of a 30-day SDS archive (3 channels of 100 Hz
#             Steim-2), against cp -r of the traces
# Best of three warm runs each; peak resident memory of each command in KiB.
# usage: bench/speed.sh BUILD_DIR [SCRATCH]   (the workloads, about 3.5 GB, stay in SCRATCH)
set -eu
BUILD=$(cd "$1" && pwd)
SCRATCH=${2:-${TMPDIR:-/tmp}/quarvel-bench-speed}
MK="$BUILD/bench/mkbench"
TIMEIT="$BUILD/bench/timeit"
mkdir -p "$SCRATCH"
cd "$SCRATCH"

if [ ! -f segy30/done ]; then
    echo "== writing a 30-day SEG-Y archive (3.1 GB) into $SCRATCH/segy30"
    rm -rf segy30 && mkdir segy30 && "$MK" segy segy30 30 300 && touch segy30/done
fi
for days in 2 365; do
    if [ ! -f "flat$days/done" ]; then
        echo "== writing a $days-day flat SAC archive into $SCRATCH/flat$days"
        rm -rf "flat$days" && mkdir "flat$days" && "$MK" flat "flat$days" "$days" 1000 && touch "flat$days/done"
    fi
done
[ -f day.mseed ] || "$MK" mseed day.mseed
if [ ! -f sds30/done ]; then
    echo "== writing a 30-day SDS archive into $SCRATCH/sds30"
    rm -rf sds30 && mkdir sds30 && "$MK" sds sds30 30 300 && touch sds30/done
fi

quarvel() { # folder format [runs]
    "$TIMEIT" -n "${3:-3}" -C "$1" --before rm -rf out dist \; -- "$BUILD/quarvel" --station BNCH \
        --stations vexa.stn --format "$2" --channels 00.HH --home archive --out out --events events.lst \
        --dist-root dist
}
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
min() { awk "BEGIN { a = $1; b = $2; print (a < b) ? a : b }"; }

# The cut and the copy take turns, so that both meet the machine in the same state; best of
# five rounds of each. Sets cut_s, cut_kb and cp_s.
cut_vs_copy() { # folder format
    folder=$1; format=$2
    cut_s=999; cp_s=999; cut_kb=0
    for round in 1 2 3 4 5; do
        set -- $(quarvel "$folder" "$format" 1); cut_s=$(min "$cut_s" "$1"); cut_kb=$2
        set -- $("$TIMEIT" -n 1 -C "$folder" --before rm -rf copy \; -- cp -r out copy); cp_s=$(min "$cp_s" "$1")
    done
    rm -rf "$folder/copy"
}
cut_vs_copy segy30 segy
echo "cutting:   quarvel ${cut_s}s (peak ${cut_kb} KiB), cp -r of its $(du -sm segy30/out | cut -f1) MB of traces ${cp_s}s; ratio $(ratio "$cut_s" "$cp_s") (target <= 2)"

set -- $(quarvel flat365 sac); year_s=$1; year_kb=$2
set -- $(quarvel flat2 sac); two_s=$1; two_kb=$2
echo "listing:   365-day archive ${year_s}s (peak ${year_kb} KiB), 2-day archive ${two_s}s (peak ${two_kb} KiB); ratio $(ratio "$year_s" "$two_s") (target <= 1.2)"

# Each conversion writes a new file, as when quarvel converts an archive file.
set -- $("$TIMEIT" -n 5 --before rm -f day.sac \; -- "$BUILD/ms2sac" day.mseed day.sac); ms_s=$1; ms_kb=$2
set -- $("$TIMEIT" -n 5 --before rm -f XB.BNCH.00.HHZ.D.2004.001.000000.SAC \; -- mseed2sac day.mseed); ref_s=$1; ref_kb=$2
rm -f day.sac XB.BNCH.00.HHZ.D.*.SAC
echo "converter: ms2sac ${ms_s}s (peak ${ms_kb} KiB), mseed2sac ${ref_s}s (peak ${ref_kb} KiB); ratio $(ratio "$ms_s" "$ref_s") (target <= 0.5)"

cut_vs_copy sds30 sds
echo "SDS:       quarvel ${cut_s}s (peak ${cut_kb} KiB), cp -r of its $(du -sm sds30/out | cut -f1) MB of traces ${cp_s}s; ratio $(ratio "$cut_s" "$cp_s") (target <= 3)"
