// The least work a channel-day's noise densities can do: the day file decoded by libmseed and
// the same real-to-complex FFTW transforms of the same sub-windows (each segment of an hour
// every half hour, its windows of nfft samples every nfft / 4), their squared moduli summed;
// no detrend, no taper, no response, no binning, no file.
// usage: floor_psd DAYFILE [LENGTH_SECONDS]
#include <fftw3.h>
#include <libmseed.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: floor_psd DAYFILE [LENGTH_SECONDS]\n", stderr);
        return 2;
    }
    const double length = argc > 2 ? std::atof(argv[2]) : 3600.0;
    MSTraceGroup* group = nullptr;
    if (ms_readtraces(&group, argv[1], 0, -1.0, -1.0, 0, 1, 1, 0) != MS_NOERROR || group == nullptr) return 1;
    mst_groupheal(group, -1.0, -1.0);
    double total = 0.0;
    for (MSTrace* t = group->traces; t != nullptr; t = t->next) {
        if (t->sampletype != 'i' || t->numsamples <= 0) continue;
        const double rate = t->samprate;
        const int nfft = static_cast<int>(std::pow(2.0, std::floor(std::log2(length * rate / 4.0))));
        const int stride = nfft - static_cast<int>(0.75 * nfft);
        const auto len = static_cast<long>(rate * length);
        const auto step = static_cast<long>(std::lround(length * 0.5 * rate));
        const auto* samples = static_cast<const std::int32_t*>(t->datasamples);
        double* in = fftw_alloc_real(static_cast<std::size_t>(nfft));
        fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(nfft / 2 + 1));
        const fftw_plan plan = fftw_plan_dft_r2c_1d(nfft, in, out, FFTW_ESTIMATE);
        std::vector<double> power(static_cast<std::size_t>(nfft / 2 + 1));
        for (long at = 0; at + len <= t->numsamples; at += step)
            for (long w = 0; w + nfft <= len; w += stride) {
                for (int i = 0; i < nfft; ++i)
                    in[i] = samples[at + w + i];
                fftw_execute(plan);
                for (int j = 0; j <= nfft / 2; ++j)
                    power[static_cast<std::size_t>(j)] += out[j][0] * out[j][0] + out[j][1] * out[j][1];
            }
        for (const double p : power)
            total += p;
        fftw_destroy_plan(plan);
        fftw_free(in);
        fftw_free(out);
    }
    mst_freegroup(&group);
    std::printf("%.6e\n", total);
    return 0;
}
