#!/bin/sh
# The speed targets, each a ratio of two whole commands measured side by side in one run:
#   cutting   300 ten-minute events out of a 30-day SEG-Y archive, against the bare cut of the
#             same windows (bench/floor.cpp) and against cp -r of the traces; and against the
#             bare cut with what the cutting rules oblige beside it (floor --obliged)
#   listing   1000 one-hour events in the first two days of a 365-day flat SAC archive,
#             against the same events on a 2-day archive
#   converter ms2sac on a day of 100 Hz Steim-2, against mseed2sac on the same file
#   SDS       300 ten-minute events out of a 30-day SDS archive (3 channels of 100 Hz
#             Steim-2), against cp -r of the traces and against the bare SDS cut of the same
#             windows (bench/floor_sds.cpp); and with its helper threads against without
# cutting24 and sds24 are the same on samples as a 24-bit digitiser records them (mkbench's
# `digitiser`); cutting and sds keep the white noise of ten counts of the first workloads.
#   xml       a 100 MB StationXML (1,000 stations with full responses) read into the model,
#             against pugixml alone parsing the same file
#   response  the response of a day of 100 Hz counts removed (ANMO's three stages), against
#             FFTW's forward and inverse transform of the same padded length (the floor)
#   rotation  that day's three components rotated to R and T, against cp of the three traces
#             and against the bare rotation (bench_process rotate)
#   preprocess that day's vertical detrended, tapered, band-passed 0.05-2 Hz with zero phase and
#             resampled to 20 Hz, against the same work done bare (bench_process prefloor:
#             the sections over a plain array forward and back, libsoxr alone)
#   chain     the three components stamped, their response removed, band-passed, resampled and
#             rotated, against the sum of those floors (bench_process chainfloor)
#   gaps      the cutting24 and sds24 cuts with --gaps interpolate against --gaps stop (they hold
#             no gap: the same bytes), and a SEG-Y archive of the same samples with a gap an hour
#             cut with --gaps interpolate against the gapless one cut with --gaps stop
#   export    quarvel-export --to mseed of a network run's cuts (600 traces of 60,000 digitiser
#             counts) against libmseed packing the same samples bare (bench/floor_export.cpp)
#             and against Debian's sac2mseed over the same files; --to asdf of 3,000 such traces
#             against a bare HDF5 program writing the same data sets, and against --to sac;
#             --to seisbench of 10,000 three-component windows of 60 s at 100 Hz against the
#             same arrays written in blocks by a bare HDF5 program
#   psd       quarvel-psd over a channel-day of 100 Hz digitiser counts (SDS, Steim-2) against a
#             numpy script doing the same computation with mlab.psd (bench/psd_numpy.py, handed
#             the samples raw) and against the day file decoded and the same FFTW transforms of
#             the same sub-windows alone (bench/floor_psd.cpp)
#   avail     quarvel-avail over a year of three 100 Hz SDS channels of digitiser samples against
#             cat of every day file, and over a year of hourly SAC and SEG-Y files against
#             reading their headers alone (bench/floor_headers.cpp); AVAIL_DAYS=N for fewer days
# The two sides of a pair take turns within each round (their order turns from round to
# round) after one untimed run of each; each side's min and median over the rounds are
# printed, with the ratio of the medians and of the mins. Times are compared as numbers.
# Peak resident memory of each command in KiB.
# usage: bench/speed.sh BUILD_DIR [SCRATCH]   (the workloads, about 3.5 GB, stay in SCRATCH)
#        ROUNDS=7 to change the number of rounds (default 5)
#        PAIRS="cutting sds" to run only some of the pairs (cutting cutting24 listing converter
#        sds sds24 xml response rotation preprocess chain gaps avail export psd)
set -eu
BUILD=$(cd "$1" && pwd)
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
SCRATCH=${2:-${TMPDIR:-/tmp}/quarvel-bench-speed}
ROUNDS=${ROUNDS:-5}
PAIRS=${PAIRS:-cutting cutting24 listing converter sds sds24 xml response rotation preprocess chain gaps avail export psd}
AVAIL_DAYS=${AVAIL_DAYS:-366}
wanted() { case " $PAIRS " in *" $1 "*) return 0 ;; esac; return 1; }
MK="$BUILD/bench/mkbench"
TIMEIT="$BUILD/bench/timeit"
mkdir -p "$SCRATCH"
cd "$SCRATCH"

# Each workload is written once, when a pair that needs it is run.
if wanted cutting && [ ! -f segy30/done ]; then
    echo "== writing a 30-day SEG-Y archive (3.1 GB) into $SCRATCH/segy30"
    rm -rf segy30 && mkdir segy30 && "$MK" segy segy30 30 300 && touch segy30/done
fi
if { wanted cutting24 || wanted gaps; } && [ ! -f segy30d/done ]; then
    echo "== writing a 30-day SEG-Y archive of digitiser samples (3.1 GB) into $SCRATCH/segy30d"
    rm -rf segy30d && mkdir segy30d && "$MK" segy segy30d 30 300 digitiser && touch segy30d/done
fi
for days in 2 365; do
    if wanted listing && [ ! -f "flat$days/done" ]; then
        echo "== writing a $days-day flat SAC archive into $SCRATCH/flat$days"
        rm -rf "flat$days" && mkdir "flat$days" && "$MK" flat "flat$days" "$days" 1000 && touch "flat$days/done"
    fi
done
if wanted export && [ ! -f cuts600/done ]; then
    echo "== writing a network run's cuts (600 and 3,000 traces of 60,000 counts) into $SCRATCH/cuts*"
    rm -rf cuts600 cuts3000 && "$MK" cuts cuts600 600 60000 && "$MK" cuts cuts3000 3000 60000 && touch cuts600/done
    find cuts600 -name '*.sac' | sort > cuts600/files
    find cuts3000 -name '*.sac' | sort > cuts3000/files
fi
if wanted psd && [ ! -f psdday/done ]; then
    echo "== writing a channel-day of 100 Hz digitiser counts into $SCRATCH/psdday"
    rm -rf psdday && mkdir psdday && "$MK" psdday psdday && touch psdday/done
fi
if wanted export && [ ! -f windows/done ]; then
    echo "== writing 10,000 three-component windows of 6,000 counts into $SCRATCH/windows"
    rm -rf windows && "$MK" cuts windows 30000 6000 && find windows -name '*.sac' | sort > windows/files &&
        touch windows/done
fi
if wanted converter && [ ! -f day.mseed ]; then "$MK" mseed day.mseed; fi
if wanted sds && [ ! -f sds30/done ]; then
    echo "== writing a 30-day SDS archive into $SCRATCH/sds30"
    rm -rf sds30 && mkdir sds30 && "$MK" sds sds30 30 300 > sds30/made && touch sds30/done
fi
if { wanted sds24 || wanted gaps; } && [ ! -f sds30d/done ]; then
    echo "== writing a 30-day SDS archive of digitiser samples into $SCRATCH/sds30d"
    rm -rf sds30d && mkdir sds30d && "$MK" sds sds30d 30 300 digitiser > sds30d/made && touch sds30d/done
fi
if wanted gaps && [ ! -f segy30g/done ]; then
    echo "== writing the 30-day SEG-Y archive of digitiser samples with a gap an hour into $SCRATCH/segy30g"
    rm -rf segy30g && mkdir segy30g && "$MK" segy segy30g 30 300 digitiser gappy && touch segy30g/done
fi
for kind in sds sac segy; do
    if wanted avail && [ "$(cat "${kind}year/done" 2>/dev/null)" != "$AVAIL_DAYS" ]; then
        echo "== writing $AVAIL_DAYS days of $kind files into $SCRATCH/${kind}year"
        rm -rf "${kind}year" && mkdir "${kind}year" && "$MK" "${kind}year" "${kind}year" "$AVAIL_DAYS" &&
            (cd "${kind}year" && find archive -type f | sort > files) && echo "$AVAIL_DAYS" > "${kind}year/done"
    fi
done
if wanted xml && [ ! -f stations.xml ]; then "$BUILD/bench/bench_process" xml stations.xml; fi
if { wanted response || wanted rotation || wanted preprocess || wanted chain; } && [ ! -f day/anmo.xml ]; then
    rm -rf day && "$BUILD/bench/bench_process" day day
fi

# One timed run of each side; prints "seconds KiB".
cutting() { # folder format [helpers] [gap policy]
    "$TIMEIT" -n 1 --no-warmup -C "$1" --before rm -rf out dist \; -- env ${3:+QUARVEL_HELPERS=$3} "$BUILD/quarvel" \
        --station BNCH --stations vexa.stn --format "$2" --channels 00.HH --home archive --out out \
        --events events.lst --dist-root dist ${4:+--gaps $4}
}
avail() { # folder format
    "$TIMEIT" -n 1 --no-warmup -C "$1" -- "$BUILD/quarvel-avail" --station BNCH --stations vexa.stn --format "$2" \
        $([ "$2" = sds ] && echo --channels 00.HH) --home archive --from 2004-01-01T00:00:00 --to "$AVAIL_TO"
}
catfiles() { "$TIMEIT" -n 1 --no-warmup -C "$1" -- xargs -a files cat; }
headers() { "$TIMEIT" -n 1 --no-warmup -C "$1" -- "$BUILD/bench/floor_headers" files; }
floor() { # folder [sds]: the least work the same cut can do (bench/floor.cpp, bench/floor_sds.cpp)
    "$TIMEIT" -n 1 --no-warmup -C "$1" --before rm -rf floor-out \; -- "$BUILD/bench/floor${2:+_$2}" . floor-out
}
obliged() { # folder: the bare cut and what the cutting rules oblige beside it (floor --obliged)
    "$TIMEIT" -n 1 --no-warmup -C "$1" --before rm -rf floor-out \; -- "$BUILD/bench/floor" --obliged . floor-out
}
copy() { # folder
    "$TIMEIT" -n 1 --no-warmup -C "$1" --before rm -rf copy \; -- cp -r out copy
}
ms2sac() { "$TIMEIT" -n 1 --no-warmup --before rm -f day.sac \; -- "$BUILD/ms2sac" day.mseed day.sac; }
mseed2sac() {
    "$TIMEIT" -n 1 --no-warmup --before rm -f XB.BNCH.00.HHZ.D.2004.001.000000.SAC \; -- mseed2sac day.mseed
}

BP="$BUILD/bench/bench_process"
DAYZ=day/2010.100.00.00.00.ANMO.Z.sac
model() { "$TIMEIT" -n 1 --no-warmup -- "$BP" model stations.xml; }
parse() { "$TIMEIT" -n 1 --no-warmup -- "$BP" parse stations.xml; }
removal() {
    "$TIMEIT" -n 1 --no-warmup --before rm -rf removed \; -- "$BUILD/quarvel-process" --inventory day/anmo.xml \
        --remove-response VEL --out removed "$DAYZ"
}
transforms() { "$TIMEIT" -n 1 --no-warmup --before rm -f fft.sac \; -- "$BP" fft "$DAYZ" fft.sac; }
rotation() {
    "$TIMEIT" -n 1 --no-warmup --before rm -f day/2010.100.00.00.00.ANMO.R.sac day/2010.100.00.00.00.ANMO.T.sac \; \
        -- "$BUILD/quarvel-process" --rotate RTZ day/2010.100.00.00.00.ANMO.Z.sac day/2010.100.00.00.00.ANMO.N.sac \
        day/2010.100.00.00.00.ANMO.E.sac
}
bare_rotation() {
    "$TIMEIT" -n 1 --no-warmup --before rm -f day/2010.100.00.00.00.ANMO.R.sac day/2010.100.00.00.00.ANMO.T.sac \; \
        -- "$BP" rotate day
}
preprocess() {
    "$TIMEIT" -n 1 --no-warmup --before rm -rf pre \; -- "$BUILD/quarvel-process" --detrend linear --taper 0.05 \
        --bandpass 0.05,2 --zerophase --resample 20 --out pre "$DAYZ"
}
bare_preprocess() { "$TIMEIT" -n 1 --no-warmup --before rm -f pre.sac \; -- "$BP" prefloor "$DAYZ" pre.sac; }
chain() {
    "$TIMEIT" -n 1 --no-warmup --before rm -rf chained \; -- "$BUILD/quarvel-process" --inventory day/anmo.xml \
        --remove-response VEL --bandpass 0.05,2 --zerophase --resample 20 --rotate RTZ --out chained \
        day/2010.100.00.00.00.ANMO.Z.sac day/2010.100.00.00.00.ANMO.N.sac day/2010.100.00.00.00.ANMO.E.sac
}
bare_chain() { "$TIMEIT" -n 1 --no-warmup --before rm -rf chain-floor \; -- "$BP" chainfloor day chain-floor; }
copy3() {
    "$TIMEIT" -n 1 --no-warmup --before rm -rf day-copy \; -- sh -c 'mkdir day-copy && cp day/*.[ZNE].sac day-copy/'
}

# min and median of a file of "seconds KiB" lines (sorted as numbers), and the largest KiB
stats() { sort -g "$1" | awk '{ v[NR] = $1; if ($2 > kb) kb = $2 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.4f %.4f %d\n", v[1], m, kb }'; }

# Runs side A and side B (shell commands) once untimed, then ROUNDS times in turns. Sets
# a_min a_med a_kb b_min b_med b_kb.
pair() { # A B
    rm -f times.a times.b
    eval "$1" >/dev/null
    eval "$2" >/dev/null
    round=1
    while [ "$round" -le "$ROUNDS" ]; do
        if [ $((round % 2)) -eq 1 ]; then
            eval "$1" >> times.a; eval "$2" >> times.b
        else
            eval "$2" >> times.b; eval "$1" >> times.a
        fi
        round=$((round + 1))
    done
    set -- $(stats times.a) $(stats times.b)
    a_min=$1 a_med=$2 a_kb=$3 b_min=$4 b_med=$5 b_kb=$6
    rm -f times.a times.b
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
report() { # label A-name B-name target-or-note
    printf '%-10s %s %.4fs / %.4fs (peak %s KiB), %s %.4fs / %.4fs; ratio of medians %s, of mins %s (%s)\n' \
        "$1" "$2" "$a_min" "$a_med" "$a_kb" "$3" "$b_min" "$b_med" "$(ratio "$a_med" "$b_med")" \
        "$(ratio "$a_min" "$b_min")" "$4"
}

echo "speed bench, $ROUNDS rounds a pair, each side min / median:"
# SEG-Y: quarvel against the bare cut of the same windows (no search, no checks, no messages),
# with both against the copy as yardsticks.
segy_pairs() { # label folder
    pair "cutting $2 segy" "floor $2"
    report "$1" "quarvel" "the bare cut" "target <= 1.25"
    pair "cutting $2 segy" "copy $2"
    report "" "quarvel" "cp -r of its $(du -sm "$2/out" | cut -f1) MB" "about 1.5 where the bare cut is 1.2"
    pair "floor $2" "copy $2"
    report "" "the bare cut" "cp -r" "the least work against a copy, on this machine"
    # What the rules quarvel keeps cost beside the bare cut: every candidate file's header read,
    # a trace looked for, made under a temporary name and renamed, three cp programs.
    pair "cutting $2 segy" "obliged $2"
    report "" "quarvel" "the bare cut with its obligations" "what quarvel adds to them"
    pair "obliged $2" "floor $2"
    report "" "the obliged cut" "the bare cut" "what the obligations cost"
    rm -rf "$2/copy" "$2/floor-out"
}
if wanted cutting; then segy_pairs "cutting:" segy30; fi
if wanted cutting24; then segy_pairs "cutting24:" segy30d; fi

# The listing pair cuts different archives: the outputs go away between the sides.
if wanted listing; then
    pair "cutting flat365 sac" "cutting flat2 sac"
    report "listing:" "365-day archive" "2-day archive" "target <= 1.2"
fi

if wanted converter; then
    pair ms2sac mseed2sac
    rm -f day.sac XB.BNCH.00.HHZ.D.*.SAC
    report "converter:" "ms2sac" "mseed2sac" "target <= 0.5"
fi

# SDS: quarvel against the copy and against the bare SDS cut (find, decode, write), the bare
# cut against the copy, and quarvel's helper threads against none.
sds_pairs() { # label folder
    if [ -f "$2/made" ]; then sed -n 1p "$2/made"; fi
    pair "cutting $2 sds" "copy $2"
    report "$1" "quarvel" "cp -r of its $(du -sm "$2/out" | cut -f1) MB" "target <= 2.5"
    pair "cutting $2 sds" "floor $2 sds"
    report "" "quarvel" "the bare SDS cut" "target <= 1.3"
    pair "floor $2 sds" "copy $2"
    report "" "the bare SDS cut" "cp -r" "the least work against a copy, on this machine"
    pair "cutting $2 sds" "cutting $2 sds 0"
    report "" "quarvel" "QUARVEL_HELPERS=0" "what its helper threads take off"
    rm -rf "$2/copy" "$2/floor-out"
}
if wanted sds; then sds_pairs "SDS:" sds30; fi
if wanted sds24; then sds_pairs "SDS24:" sds30d; fi

if wanted xml; then
    pair model parse
    report "xml:" "read into the model" "pugixml alone" "target <= 2"
fi

if wanted response; then
    pair removal transforms
    # The memory target: under 8 x the trace in doubles (the transform is padded to twice the
    # trace, so that nothing wraps around; the floor's own peak is as large).
    report "response:" "quarvel-process" "FFTW's two transforms" \
        "target <= 1.5; memory under $((8 * 8 * 8640000 / 1024)) KiB"
    rm -rf removed fft.sac
fi

if wanted rotation; then
    pair rotation copy3
    report "rotation:" "quarvel-process" "cp of the three traces" "target <= 2"
    pair rotation bare_rotation
    report "" "quarvel-process" "the bare rotation" "what quarvel adds to the least work"
    rm -rf day-copy day/2010.100.00.00.00.ANMO.R.sac day/2010.100.00.00.00.ANMO.T.sac
fi

if wanted preprocess; then
    pair preprocess bare_preprocess
    report "preprocess:" "quarvel-process" "the same work done bare" "target <= 1.5"
    rm -rf pre pre.sac
fi

if wanted chain; then
    pair chain bare_chain
    report "chain:" "quarvel-process" "the sum of its floors" "target <= 1.5"
    rm -rf chained chain-floor
fi

# Gaps: the policy costs nothing where there is no gap and gives the same bytes; filling a gap an
# hour costs little beside the same cut without gaps.
same_bytes() { # folder format (quarvel ends a whole run with status 1, which set -e would stop at)
    (cd "$1" && rm -rf out dist out.stop
        "$BUILD/quarvel" --station BNCH --stations vexa.stn --format "$2" --channels 00.HH --home archive \
            --out out --events events.lst --dist-root dist --gaps stop >/dev/null 2>&1 || true
        mv out out.stop
        "$BUILD/quarvel" --station BNCH --stations vexa.stn --format "$2" --channels 00.HH --home archive \
            --out out --events events.lst --dist-root dist --gaps interpolate >/dev/null 2>&1 || true
        if diff -r out.stop out >/dev/null; then echo "the same bytes"; else echo "DIFFERENT BYTES"; fi
        rm -rf out.stop)
}
if wanted gaps; then
    pair "cutting segy30d segy '' interpolate" "cutting segy30d segy '' stop"
    report "gaps:" "SEG-Y --gaps interpolate" "--gaps stop" "target <= 1.02, $(same_bytes segy30d segy)"
    pair "cutting sds30d sds '' interpolate" "cutting sds30d sds '' stop"
    report "" "SDS --gaps interpolate" "--gaps stop" "target <= 1.02, $(same_bytes sds30d sds)"
    pair "cutting segy30g segy '' interpolate" "cutting segy30d segy '' stop"
    report "" "a gap an hour, interpolate" "no gap, stop" \
        "target <= 1.05; $(grep -c '^gap ' segy30g/slice.outcome) gaps filled"
fi

# What an archive holds: a year of day files against reading each once, and a year of hourly
# files against reading their headers.
if wanted avail; then
    AVAIL_TO=$(date -u -d "@$((1072915200 + AVAIL_DAYS * 86400))" +%Y-%m-%dT%H:%M:%S)
    pair "avail sdsyear sds" "catfiles sdsyear"
    report "avail:" "$AVAIL_DAYS days of SDS" "cat of its $(wc -l < sdsyear/files) day files ($(du -sm sdsyear | cut -f1) MB)" "target <= 1.5"
    pair "avail sacyear sac" "headers sacyear"
    report "" "$AVAIL_DAYS days of SAC" "reading the $(wc -l < sacyear/files) headers" "target <= 2"
    pair "avail segyyear segy" "headers segyyear"
    report "" "$AVAIL_DAYS days of SEG-Y" "reading the $(wc -l < segyyear/files) headers" "target <= 2"
fi

# The noise of a channel-day: quarvel-psd against numpy and mlab.psd, and against FFTW alone.
psd_quarvel() {
    "$TIMEIT" -n 1 --no-warmup -- "$BUILD/quarvel-psd" --station BNCH --stations psdday/vexa.stn --format sds \
        --home psdday/archive --channels 00.HH --inventory psdday/inventory.xml --from 2004-01-01T00:00:00 \
        --to 2004-01-02T00:00:00 --out psdday/out
}
psd_numpy() {
    "$TIMEIT" -n 1 --no-warmup -- /usr/bin/python3 "$ROOT_DIR/bench/psd_numpy.py" psdday/day.f32 100 psdday/numpy.npz
}
psd_floor() {
    "$TIMEIT" -n 1 --no-warmup -- "$BUILD/bench/floor_psd" psdday/archive/2004/XB/BNCH/HHZ.D/XB.BNCH.00.HHZ.D.2004.001
}
if wanted psd; then
    pair psd_quarvel psd_numpy
    report "psd:" "a channel-day" "numpy and mlab.psd" "target <= 0.2"
    pair psd_quarvel psd_floor
    report "" "a channel-day" "FFTW alone" "target <= 1.5"
fi

# The exports: quarvel-export against the bare work of its format, and against the other tools.
FE="$BUILD/bench/floor_export"
export_to() { # FORMAT FOLDER
    "$TIMEIT" -n 1 --no-warmup --before rm -rf "exp.$1" \; -- "$BUILD/quarvel-export" --to "$1" --out "exp.$1" "$2"
}
export_floor() { # FORMAT FOLDER
    # shellcheck disable=SC2046
    "$TIMEIT" -n 1 --no-warmup --before rm -rf "floor.$1" \; -- "$FE" "$1" "floor.$1" $(cat "$2/files")
}
sac2mseed_all() { # FOLDER
    # shellcheck disable=SC2046
    "$TIMEIT" -n 1 --no-warmup --before rm -f s2m.mseed \; -- sac2mseed -e 11 -r 4096 -o s2m.mseed $(cat "$1/files")
}
if wanted export; then
    pair "export_to mseed cuts600" "export_floor mseed cuts600"
    report "export:" "mini-SEED of 600 traces" "libmseed bare" "target <= 1.5"
    if command -v sac2mseed >/dev/null 2>&1; then
        pair "export_to mseed cuts600" "sac2mseed_all cuts600"
        report "" "mini-SEED of 600 traces" "sac2mseed" "target < 1"
    fi
    pair "export_to asdf cuts3000" "export_floor asdf cuts3000"
    report "" "ASDF of 3,000 traces" "HDF5 bare" "target <= 1.5"
    pair "export_to asdf cuts3000" "export_to sac cuts3000"
    report "" "ASDF of 3,000 traces" "the same as SAC" "target <= 1"
    pair "export_to seisbench windows" "export_floor seisbench windows"
    report "" "SeisBench of 10,000 windows" "HDF5 bare" "target <= 1.5"
    rm -rf exp.mseed exp.asdf exp.sac exp.seisbench floor.mseed floor.asdf floor.seisbench s2m.mseed
fi
