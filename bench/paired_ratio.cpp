#include "paired_ratio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

namespace bench {

namespace {

std::string Duration(double seconds) {
    char text[32];
    if (seconds < 1e-3)
        std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    else
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    return text;
}

// Whether `r` is precise enough to stop taking pairs.
bool Resolved(const RatioResult& r, double precision) {
    if (!r.target)
        return std::max(r.high - r.ratio, r.ratio - r.low) <= precision;
    return r.high - r.low <= *r.target - 1 && (r.high <= *r.target || r.low > *r.target);
}

}  // namespace

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n == 0)
        return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void MedianInterval(std::vector<double> values, double& low, double& high) {
    std::sort(values.begin(), values.end());
    const double n = static_cast<double>(values.size());
    if (values.empty()) {
        low = high = 0;
        return;
    }
    // Ranks n/2 -+ 0.98 sqrt(n) (1-based): the normal approximation of the binomial.
    const double half = 0.98 * std::sqrt(n);
    const long lowRank = static_cast<long>(std::floor(n / 2 - half));
    const long highRank = static_cast<long>(std::ceil(n / 2 + 1 + half));
    const long last = static_cast<long>(values.size()) - 1;
    low = values[static_cast<size_t>(std::clamp(lowRank - 1, 0L, last))];
    high = values[static_cast<size_t>(std::clamp(highRank - 1, 0L, last))];
}

RatioResult MeasureRatio(const std::function<double()>& ours, const std::function<double()>& reference,
                         std::optional<double> target, const RatioOptions& options) {
    for (size_t i = 0; i < options.warmUpPairs; ++i) {
        ours();
        reference();
    }
    std::vector<double> ratios, oursTimes, referenceTimes;
    RatioResult result;
    result.target = target;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0;; ++i) {
        double a, b;
        if (i % 2 == 0) {
            a = ours();
            b = reference();
        } else {
            b = reference();
            a = ours();
        }
        oursTimes.push_back(a);
        referenceTimes.push_back(b);
        ratios.push_back(a / b);
        if (ratios.size() < options.minPairs)
            continue;
        result.ratio = Median(ratios);
        MedianInterval(ratios, result.low, result.high);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (Resolved(result, options.precision) || ratios.size() >= options.maxPairs || elapsed >= options.maxSeconds)
            break;
    }
    result.pairs = ratios.size();
    result.ours = Median(oursTimes);
    result.reference = Median(referenceTimes);
    return result;
}

bool ReportRatio(const std::string& what, const std::string& oursName, const std::string& referenceName,
                 const RatioResult& r) {
    std::printf("%s\n  %s %s, %s %s\n  ratio %.3f, 95%% interval %.3f-%.3f (+-%.3f, %zu pairs); ", what.c_str(),
                oursName.c_str(), Duration(r.ours).c_str(), referenceName.c_str(), Duration(r.reference).c_str(),
                r.ratio, r.low, r.high, std::max(r.high - r.ratio, r.ratio - r.low), r.pairs);
    const bool met = !r.target || r.high <= *r.target;
    if (!r.target)
        std::printf("no target\n");
    else
        std::printf("target at most %.2f: %s\n", *r.target,
                    met ? "met" : r.low > *r.target ? "NOT MET" : "not resolved (the interval spans the target)");
    std::fflush(stdout);
    return met;
}

int RunBenchmark(const std::function<void(Verdicts&)>& body) {
    Verdicts verdicts;
    try {
        body(verdicts);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "FAILED: %s\n", e.what());
        return 1;
    }
    std::printf("targets met: %d of %d\n", verdicts.Met(), verdicts.Count());
    return 0;
}

}  // namespace bench
