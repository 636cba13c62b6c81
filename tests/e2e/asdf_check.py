"""Reads an ASDF file back with h5py, independently of Quarvel, and checks it against the SAC
traces it was written from: samples bit for bit, start times within a microsecond, names and
attributes as the ASDF definition gives them, documents that parse, and SEIS-PROV documents
that parse as PROV-XML (python3-prov) and name the steps of each trace's history.

usage: asdf_check.py FILE.h5 TRACE.sac...   (each trace: NET.STA.LOC.CHA=path)
Prints one line per check that fails and "ok N" at the end; exits 1 on any failure."""
import io
import re
import struct
import sys
import xml.etree.ElementTree as ET

import h5py
import numpy
import prov.model

NAME = re.compile(r"^[A-Z0-9]{1,2}\.[A-Z0-9]{1,5}\.[A-Z0-9]{0,2}\.[A-Z0-9]{3}__"
                  r"(18|19|20|21)\d{2}-(0[1-9]|1[012])-(0[1-9]|[12][0-9]|3[01])T"
                  r"([0-1][0-9]|2[0-4]):([0-5]\d|60):[0-5]\d(\.\d{9})?__"
                  r"(18|19|20|21)\d{2}-(0[1-9]|1[012])-(0[1-9]|[12][0-9]|3[01])T"
                  r"([0-1][0-9]|2[0-4]):([0-5]\d|60):[0-5]\d(\.\d{9})?__[A-Za-z_0-9]+$")
failures = []


def fail(what):
    failures.append(what)
    print("FAIL", what)


def read_sac(path):
    """A SAC file in either byte order: the first sample's time (ns since 1970), the rate and
    the samples as float32."""
    raw = open(path, "rb").read()
    for order in "<>":
        ints = struct.unpack(order + "40i", raw[280:440])
        if 1 <= ints[15] <= 5:
            break
    floats = struct.unpack(order + "70f", raw[:280])
    year, jday, hour, minute, sec, msec = ints[:6]
    days = (numpy.datetime64("%04d-01-01" % year) - numpy.datetime64("1970-01-01")).astype(int) + jday - 1
    ref_ns = ((days * 86400 + hour * 3600 + minute * 60 + sec) * 1000 + msec) * 1000000
    begin_ns = ref_ns + int(round(float(numpy.float32(floats[5])) * 1e9))
    data = numpy.frombuffer(raw[632:632 + 4 * ints[9]], dtype=order + "f4")
    # The interval as the shortest decimal the float word holds (0.05, not 0.0500000007).
    return begin_ns, 1.0 / float(str(numpy.float32(floats[0]))), data


def main():
    f = h5py.File(sys.argv[1], "r")
    if f.attrs.get("file_format") != b"ASDF" or f.attrs.get("file_format_version") != b"1.0.3":
        fail("root attributes %r" % dict(f.attrs))
    quakeml = ET.fromstring(f["QuakeML"][()].tobytes())
    event_ids = {e.get("publicID") for e in quakeml.iter() if e.tag.endswith("}event")}
    traces = dict(a.split("=", 1) for a in sys.argv[2:])
    seen = 0
    for sta, group in f["Waveforms"].items():
        ET.fromstring(group["StationXML"][()].tobytes())
        for name, ds in group.items():
            if name == "StationXML":
                continue
            seen += 1
            if not NAME.match(name):
                fail("name " + name)
            seed = name.split("__")[0]
            if seed not in traces:
                fail("no trace for " + name)
                continue
            begin_ns, rate, samples = read_sac(traces[seed])
            data = ds[()]
            if ds.dtype == numpy.int32:
                same = numpy.array_equal(data.astype(numpy.float32), samples)
            else:
                same = ds.dtype == numpy.float32 and data.tobytes() == samples.astype("<f4").tobytes()
            if not same:
                fail("samples of " + name)
            if abs(int(ds.attrs["starttime"]) - begin_ns) > 1000:
                fail("starttime of %s: %d, the trace's %d" % (name, ds.attrs["starttime"], begin_ns))
            if abs(ds.attrs["sampling_rate"] - rate) > 1e-9 * rate or ds.attrs["sampling_rate"].dtype != numpy.float64:
                fail("sampling_rate of " + name)
            if ds.attrs["event_id"].decode() not in event_ids:
                fail("event_id of " + name)
            tag = name.split("__")[3]
            if "provenance_id" in ds.attrs:
                check_provenance(f, name, ds.attrs["provenance_id"].decode())
            elif tag != "raw_recording":
                fail("processed trace without provenance: " + name)
    print("ok", seen)
    return 1 if failures else 0


def check_provenance(f, name, pid):
    ns, local = re.match(r"^\{(.*)\}(.*)$", pid).groups()
    for key, ds in f["Provenance"].items():
        doc = prov.model.ProvDocument.deserialize(io.BytesIO(ds[()].tobytes()), format="xml")
        ids = {r.identifier.localpart: r for r in doc.get_records() if r.identifier is not None}
        if local not in ids:
            continue
        types = []
        for r in doc.get_records(prov.model.ProvActivity):
            types.extend(str(t) for t in r.get_asserted_types())
        print("history", name, " ".join(t.split(":")[-1] for t in types))
        return
    fail("no provenance record %s for %s" % (pid, name))


sys.exit(main())
