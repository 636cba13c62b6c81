#!/usr/bin/python3
"""The numpy side of the psd pair: a channel-day's noise densities as ObsPy's PPSD computes
them, with matplotlib's mlab.psd over each segment, the sample sensor's response, decibels,
the octave binning, and np.savez_compressed of the result.

usage: psd_numpy.py SAMPLES.f32 RATE OUT.npz   (raw little-endian float32 samples)
"""
import os
import sys

import numpy as np
from matplotlib import mlab

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from psd_check import cosine_taper_02, obspy_setup, sensor_gain_squared  # noqa: E402


def main():
    samples = np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64)
    rate, length = float(sys.argv[2]), 3600.0
    nfft, nlap, ln, periods, binning = obspy_setup(rate, length)
    freq = np.fft.rfftfreq(nfft, d=1.0 / rate)[1:]
    w = 2.0 * np.pi * freq
    factor = (w ** 2 / sensor_gain_squared(freq))[::-1]
    window = cosine_taper_02(nfft)
    step = int(round(length * 0.5 * rate))
    psds, times = [], []
    for at in range(0, len(samples) - ln + 1, step):
        spec, _ = mlab.psd(samples[at:at + ln], nfft, rate, detrend=mlab.detrend_linear, window=window,
                           noverlap=nlap, sides="onesided", scale_by_freq=True)
        spec = spec[1:][::-1] * factor
        spec[spec < np.finfo(np.float64).tiny] = np.finfo(np.float64).tiny
        db = 10 * np.log10(spec)
        psds.append(np.array([db[(lo <= periods) & (periods <= hi)].mean() for lo, hi in zip(binning[0], binning[4])],
                             dtype=np.float32))
        times.append(at)
    np.savez_compressed(sys.argv[3], _binned_psds=np.array(psds), _times_processed=np.array(times),
                        _period_binning=binning, _psd_periods=periods)


if __name__ == "__main__":
    main()
