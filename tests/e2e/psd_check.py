#!/usr/bin/python3
"""Reads a PPSD .npz back with numpy (allow_pickle=False) and checks it against a computation
of its own: the types ObsPy's save_npz gives each key, ObsPy's nfft, nlap and period binning,
and each segment's binned density recomputed from the raw samples with matplotlib's mlab.psd,
divided by the sample sensor's response written out here from its description.

  psd_check.py dump FILE.npz            the keys, one per line, for the test to compare
  psd_check.py check FILE.npz RUNS.txt  RUNS.txt: "START_NS RATE PATH" a run (float32 samples)

Prints "ok" or the first difference; exits 1 on a difference.
"""
import math
import sys

import numpy as np

TYPES = {
    "_db_bin_edges": "f8", "_psd_periods": "f8", "_period_binning": "f8",
    "_times_data": "i8", "_times_gaps": "i8", "_times_processed": "i8", "_binned_psds": "f4",
    "id": "U", "sampling_rate": "f8", "skip_on_gaps": "b1", "ppsd_length": "f8", "overlap": "f8",
    "special_handling": "U", "_len": "i8", "_nlap": "i8", "_nfft": "i8",
    "ppsd_version": "i8", "obspy_version": "U", "numpy_version": "U", "matplotlib_version": "U",
}
SCALARS = ["id", "sampling_rate", "skip_on_gaps", "ppsd_length", "overlap", "special_handling", "_len",
           "_nlap", "_nfft", "ppsd_version", "obspy_version", "numpy_version", "matplotlib_version"]


def fail(text):
    print(text)
    sys.exit(1)


def load(path):
    with np.load(path, allow_pickle=False) as d:
        return {k: d[k] for k in d.files}


def check_types(d):
    if sorted(d) != sorted(TYPES):
        fail("keys %s" % sorted(d))
    for k, kind in TYPES.items():
        v = d[k]
        empty_list = k.startswith("_times") or k == "_binned_psds"
        if empty_list and v.size == 0:
            if v.dtype != np.float64 or v.shape != (0,):
                fail("%s empty as %s %s" % (k, v.dtype, v.shape))
            continue
        if kind == "U":
            if v.dtype.kind != "U":
                fail("%s is %s" % (k, v.dtype))
        elif v.dtype.str.lstrip("<|=") != kind:
            fail("%s is %s, not %s" % (k, v.dtype.str, kind))
        if k in SCALARS and v.shape != ():
            fail("%s has shape %s" % (k, v.shape))


def obspy_setup(rate, length):
    """PPSD.__init__ and _setup_period_binning as ObsPy writes them."""
    nfft = int(math.pow(2, math.floor(math.log(length * rate / 4.0, 2))))
    nlap = int(0.75 * nfft)
    ln = int(rate * length)
    freq = np.fft.rfftfreq(nfft, d=1.0 / rate)[1:]
    periods = 1.0 / freq[::-1]
    step, width = 2 ** 0.125, 2 ** 1.0
    left = periods[0] / width ** 0.5
    right = left * width
    centre = math.sqrt(left * right)
    ls, rs, cs = [left], [right], [centre]
    while centre < periods[-1]:
        left *= step
        right = left * width
        centre = math.sqrt(left * right)
        ls.append(left)
        rs.append(right)
        cs.append(centre)
    ls, rs, cs = np.array(ls), np.array(rs), np.array(cs)
    ok = (rs > periods[0]) & (ls < periods[-1])
    ls, rs, cs = ls[ok], rs[ok], cs[ok]
    binning = np.vstack([ls, cs / step ** 0.5, cs, cs * step ** 0.5, rs])
    return nfft, nlap, ln, periods, binning


def sensor_gain_squared(f):
    """The sample sensor: zeros 0, 0; poles at 1/120 Hz damped 0.707 and at 50 Hz; 1 at 1 Hz;
    1500 V/(m/s); 419430 counts/V."""
    w0, h, wc = 2 * np.pi / 120.0, 0.707, 2 * np.pi * 50.0
    poles = [complex(-h * w0, w0 * math.sqrt(1 - h * h)), complex(-h * w0, -w0 * math.sqrt(1 - h * h)), -wc]

    def pz(freq):
        s = 2j * np.pi * freq
        v = s * s
        for p in poles:
            v = v / (s - p)
        return v

    return np.abs(1500.0 * 419430.0 * pz(f) / abs(pz(1.0))) ** 2


def cosine_taper_02(n):
    frac = int(n * 0.2 / 2.0 + 0.5)
    i2, i3 = frac - 1, n - frac
    w = np.ones(n)
    i = np.arange(0, i2 + 1)
    w[: i2 + 1] = 0.5 * (1.0 - np.cos(np.pi * i / i2))
    i = np.arange(i3, n)
    w[i3:] = 0.5 * (1.0 + np.cos(np.pi * (i3 - i) / (n - 1 - i3)))
    return w


def main():
    if sys.argv[1] == "dump":
        d = load(sys.argv[2])
        check_types(d)
        for k in sorted(d):
            v = d[k]
            if k in ("_times_gaps", "_times_data", "_times_processed"):
                print(k, " ".join(str(int(x)) for x in v.ravel()))
            elif k == "_binned_psds":
                print(k, " ".join(str(x) for x in v.shape))
            elif v.shape == ():
                print(k, v.item())
        return
    from matplotlib import mlab

    d = load(sys.argv[2])
    check_types(d)
    rate, length = float(d["sampling_rate"]), float(d["ppsd_length"])
    nfft, nlap, ln, periods, binning = obspy_setup(rate, length)
    if (int(d["_nfft"]), int(d["_nlap"]), int(d["_len"])) != (nfft, nlap, ln):
        fail("nfft %s nlap %s len %s" % (d["_nfft"], d["_nlap"], d["_len"]))
    if not np.array_equal(d["_psd_periods"], periods):
        fail("the periods differ")
    if not np.array_equal(d["_period_binning"], binning):
        fail("the period binning differs from ObsPy's")
    if not np.array_equal(d["_db_bin_edges"], np.linspace(-200, -50, 151)):
        fail("the dB edges differ")
    runs = []
    for line in open(sys.argv[3]):
        start, r, path = line.split()
        runs.append((int(start), float(r), np.fromfile(path, dtype="<f4").astype(np.float64)))
    freq = np.fft.rfftfreq(nfft, d=1.0 / rate)[1:]
    w = 2.0 * math.pi * freq
    factor = (w ** 2 / sensor_gain_squared(freq))[::-1]
    worst = 0.0
    for t, got in zip(d["_times_processed"], d["_binned_psds"]):
        run = [x for x in runs if x[0] <= t]
        start, r, samples = run[-1]
        first = int(round((t - start) / 1e9 * rate))
        seg = samples[first:first + ln]
        if len(seg) != ln:
            fail("segment at %d lies outside the samples" % t)
        spec, _ = mlab.psd(seg, nfft, rate, detrend=mlab.detrend_linear, window=cosine_taper_02(nfft),
                           noverlap=nlap, sides="onesided", scale_by_freq=True)
        spec = spec[1:][::-1] * factor
        spec[spec < np.finfo(np.float64).tiny] = np.finfo(np.float64).tiny
        db = 10 * np.log10(spec)
        want = np.array([db[(lo <= periods) & (periods <= hi)].mean() for lo, hi in zip(binning[0], binning[4])])
        worst = max(worst, float(np.nanmax(np.abs(want - got))))
        if not np.array_equal(np.isnan(want), np.isnan(got)):
            fail("NaN bins differ at %d" % t)
    if worst > 1e-3:
        fail("a binned density differs from mlab's by %.6f dB" % worst)
    print("ok %d segments, largest difference %.2e dB" % (len(d["_times_processed"]), worst))


if __name__ == "__main__":
    main()
