// The complex response of a channel epoch at any frequency: the product of its stages, each
// times its gain, digital stages at their own input rate, with their corrections as phase
// advances.
#pragma once

#include "metadata/Inventory.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace metadata {

class FrequencyResponse {
public:
    // Prepares the evaluation of a response. Empty with the reason when it can not be
    // evaluated: no stages, an unsupported stage, a zero gain, a digital stage without an
    // input rate, a pole on the unit circle, an input that is not ground motion. A units
    // chain that does not connect is named in `warnings`.
    static std::optional<FrequencyResponse> Make(const Response& r, std::string& why,
                                                 std::vector<std::string>& warnings);

    // The response at one frequency (Hz), counts per input unit.
    Complex At(double f) const;
    // The response at f_k = k df for k = first .. first + out.size() - 1: stage by stage over
    // the block, with no allocation per frequency.
    void OnGrid(double df, std::span<Complex> out, std::size_t first = 0) const;

    // The number of the stage that makes the response unfit at f (Hz): the first whose own
    // value, or the product up to it, is not a finite non-zero number with a finite square,
    // else the one whose own magnitude lies farthest from 1.
    int StageToBlame(double f) const;
    // True when h is a value the response can be divided by: finite, its squared magnitude
    // finite and above zero, or exactly zero (a frequency the instrument does not pass).
    static bool Usable(Complex h);

    // The channel the response is of, for messages ("channel NET.STA.LOC.CHA").
    void SetChannel(std::string name) { channel_ = std::move(name); }
    const std::string& Channel() const { return channel_; }

    // Differentiations from displacement to the input unit: 0 (M), 1 (M/S), 2 (M/S**2).
    int InputDerivatives() const { return derivatives_; }
    const std::string& InputUnits() const { return inputUnits_; }

private:
    struct StageEval {
        enum class Kind { Gain, Laplace, DigitalPz, Polynomial, Fir } kind = Kind::Gain;
        int number = 0;         // the stage's number in the document
        double gain = 1.0;      // the stage gain times A0 where there is one
        double sScale = 1.0;    // Laplace and analog polynomials: s = i sScale f
        double rate = 0.0;      // digital stages: the input sample rate
        double correction = 0;  // seconds, taken as a phase advance
        std::vector<Complex> zeros, poles;
        std::vector<double> numerator, denominator;  // polynomials in s or z^-1
    };
    void Multiply(const StageEval& s, double df, std::size_t first, std::span<Complex> out) const;
    static Complex StageAt(const StageEval& s, double f);

    std::vector<StageEval> stages_;
    int derivatives_ = 0;
    std::string inputUnits_;
    std::string channel_ = "of the trace";
};

// 0 for M, 1 for M/S, 2 for M/S**2 (any case); -1 for anything else.
int GroundMotionDerivatives(const std::string& unit);

}  // namespace metadata
