"""Reads a SeisBench data set back with h5py and csv, independently of Quarvel, and checks it
against the SAC traces it was made from and the picks of the catalogue.

usage: seisbench_check.py DIR ROW=Z.sac,N.sac,E.sac... PICK=ROW,PHASE,ISO-TIME...
Each ROW names a row by its source_origin_time's first 19 characters. Prints a line a failed
check and "ok N" at the end; exits 1 on any failure."""
import csv
import struct
import sys

import h5py
import numpy

failures = []


def fail(what):
    failures.append(what)
    print("FAIL", what)


def samples(path):
    raw = open(path, "rb").read()
    n = struct.unpack("<i", raw[316:320])[0]
    return numpy.frombuffer(raw[632:632 + 4 * n], dtype="<f4")


def seconds(iso):
    return numpy.datetime64(iso.rstrip("Z"), "us").astype("int64") / 1e6


def main():
    folder = sys.argv[1]
    traces, picks = {}, []
    for a in sys.argv[2:]:
        kind, value = a.split("=", 1)
        if kind == "PICK":
            picks.append(value.split(","))
        else:
            traces[kind] = value.split(",")
    rows = list(csv.DictReader(open(folder + "/metadata.csv", newline="")))
    f = h5py.File(folder + "/waveforms.hdf5", "r")
    fmt = {k: f["data_format"][k][()] for k in f["data_format"]}
    if fmt.get("dimension_order") != b"CW" or fmt.get("component_order") != b"ZNE":
        fail("data_format %r" % fmt)
    for need in ("trace_name", "trace_start_time", "trace_sampling_rate_hz", "trace_npts", "trace_completeness",
                 "station_network_code", "station_code", "source_id", "source_origin_time", "split"):
        if need not in rows[0]:
            fail("no column " + need)
    for r in rows:
        if r["split"] not in ("train", "dev", "test"):
            fail("split " + r["split"])
        key = r["source_origin_time"][:19]
        block, index = r["trace_name"].split("$")
        i, comps, n = index.split(",")
        arr = f["data"][block][int(i), :int(comps[1:]), :int(n[1:])]
        for c, path in enumerate(traces.get(key, [])):
            want = samples(path)
            if arr.shape[1] != int(r["trace_npts"]) or arr[c].tobytes() != want.tobytes():
                fail("samples of %s component %d" % (key, c))
        rate = float(r["trace_sampling_rate_hz"])
        start = seconds(r["trace_start_time"])
        for key2, phase, iso in picks:
            if key2 != key:
                continue
            column = "trace_%s_arrival_sample" % phase
            if not r.get(column):
                fail("no %s in the row of %s" % (column, key))
                continue
            if abs(int(r[column]) - (seconds(iso) - start) * rate) > 0.5:
                fail("%s of %s: %s, the pick at %.3f samples" % (column, key, r[column], (seconds(iso) - start) * rate))
    print("ok", len(rows))
    return 1 if failures else 0


sys.exit(main())
