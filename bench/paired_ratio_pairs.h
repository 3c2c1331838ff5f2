// A program's time against its reference's, measured in pairs taken in turns in one run:
// the median of the pairs' ratios with a distribution-free 95% confidence interval, taken
// until that interval is narrow enough to tell the ratio from its target, and the verdict.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

class PairedRatio {
public:
    void Add(double measured, double reference)
    {
        m_measured.push_back(measured);
        m_reference.push_back(reference);
        m_ratios.push_back(measured / reference);
    }

    size_t pairs() const { return m_ratios.size(); }
    double ratio() const { return Median(m_ratios); }
    double measured() const { return Median(m_measured); }
    double reference() const { return Median(m_reference); }

    // The ratios at the ranks that bound the median's 95% confidence interval.
    double low() const { return Sorted(m_ratios)[Rank(-1)]; }
    double high() const { return Sorted(m_ratios)[Rank(+1)]; }

    // The interval is no wider than the target's margin over 1 (so it tells a ratio at the
    // target from one of 1) and lies on one side of the target.
    bool Resolved(double target) const
    {
        return pairs() >= kMinPairs && high() - low() <= target - 1 && (high() <= target || low() > target);
    }

    std::string Verdict(double target) const
    {
        char text[160];
        const char* verdict = high() <= target ? "within" : low() > target ? "OVER" : "UNDECIDED, at";
        std::snprintf(text, sizeof text, "ratio %.3f, 95%% interval %.3f-%.3f over %zu pairs: %s %.2fx",
                      ratio(), low(), high(), pairs(), verdict, target);
        return text;
    }

    // Takes pairs from `measurePair` (false: a side failed, which ends the run) until the
    // ratio is resolved or `maxPairs` were taken. Returns false when a side failed.
    bool Sample(double target, size_t maxPairs, const std::function<bool(PairedRatio&)>& measurePair)
    {
        while (pairs() < maxPairs && !Resolved(target)) {
            if (!measurePair(*this))
                return false;
        }
        return true;
    }

    // Puts the medians, the ratio with its interval and the verdict into the benchmark's
    // output, and prints the verdict under `title`.
    void Report(benchmark::State& state, const char* title, double target, const char* measuredName,
                const char* referenceName) const
    {
        state.counters[measuredName] = measured() * 1000;
        state.counters[referenceName] = reference() * 1000;
        state.counters["ratio"] = ratio();
        state.counters["ratio_low"] = low();
        state.counters["ratio_high"] = high();
        state.counters["pairs"] = static_cast<double>(pairs());
        state.SetLabel(Verdict(target));
        std::printf("%s: %s\n", title, Verdict(target).c_str());
    }

    static constexpr size_t kMinPairs = 20;

private:
    static std::vector<double> Sorted(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values;
    }
    static double Median(const std::vector<double>& values)
    {
        const std::vector<double> sorted = Sorted(values);
        const size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    // The 0-based rank of the interval's lower (-1) or upper (+1) bound: n/2 -+ 1.96 sqrt(n)/2.
    size_t Rank(int side) const
    {
        const double n = static_cast<double>(pairs());
        const double rank = n / 2 + side * 1.96 * std::sqrt(n) / 2;
        const double bounded = std::clamp(side < 0 ? std::floor(rank) - 1 : std::ceil(rank), 0.0, n - 1);
        return static_cast<size_t>(bounded);
    }

    std::vector<double> m_measured, m_reference, m_ratios;
};

// Whether any benchmark failed: a failing side is an error of the whole run.
inline bool& Failed()
{
    static bool failed = false;
    return failed;
}

inline void Fail(benchmark::State& state, const std::string& what)
{
    Failed() = true;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    state.SkipWithError(what.c_str());
}

}  // namespace bench
