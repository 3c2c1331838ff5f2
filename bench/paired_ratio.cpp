/*
 * Runs two timed closures in alternating pairs and summarises them with medians and
 * order-statistic intervals, then prints one verdict line per target. MeasureRatio collects each
 * pair's ratio and difference, Median and MedianInterval reduce them into a RatioResult, and
 * VerdictOf places that result's interval against its target. The Report functions print and flush
 * stdout and return their verdict for the caller to count. RunBenchmark wraps the whole body,
 * turning any exception into a FAILED line and exit status 1.
 */
#include "paired_ratio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace bench {

namespace {

std::string Duration(double seconds) {
    char text[32];
    // Times below one millisecond print in microseconds, others in milliseconds: 0.00042 gives
    // "420.0 us" and 0.0123 gives "12.30 ms".
    if (seconds < 1e-3)
        std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    else
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    return text;
}

const char* VerdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Met: return "met";
    case Verdict::NotMet: return "NOT MET";
    case Verdict::Unresolved: return "unresolved (the interval spans the target)";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

}  // namespace

// Takes the vector by value, so sorting leaves the caller's order alone; an empty vector gives 0,
// and an even count averages the middle two, so {1, 2, 3, 4} gives 2.5.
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
    // For 40 values, half is 0.98 × 6.325 ≈ 6.198, lowRank is floor(13.802) = 13 and highRank is
    // ceil(27.198) = 28, so the bounds are the sorted values at indexes 12 and 27.
    const long lowRank = static_cast<long>(std::floor(n / 2 - half));
    const long highRank = static_cast<long>(std::ceil(n / 2 + 1 + half));
    const long last = static_cast<long>(values.size()) - 1;
    // Clamping keeps small samples in range: with one value both ranks fall outside and both
    // bounds become that value.
    low = values[static_cast<size_t>(std::clamp(lowRank - 1, 0L, last))];
    high = values[static_cast<size_t>(std::clamp(highRank - 1, 0L, last))];
}

RatioResult MeasureRatio(const std::function<double()>& ours, const std::function<double()>& reference,
                         std::optional<double> target, const RatioOptions& options) {
    // Warm-up results are thrown away; an exception from either side leaves this function at once.
    for (size_t i = 0; i < options.warmUpPairs; ++i) {
        ours();
        reference();
    }
    std::vector<double> ratios, differences, oursTimes, referenceTimes;
    for (size_t i = 0; i < options.pairs; ++i) {
        double a, b;
        // Even pairs run ours first and odd pairs run the reference first, so any gain from
        // running second falls on each side in half the pairs.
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
        differences.push_back(a - b);
    }
    RatioResult result;
    result.target = target;
    result.pairs = ratios.size();
    result.ratio = Median(ratios);
    MedianInterval(ratios, result.low, result.high);
    result.ours = Median(oursTimes);
    result.reference = Median(referenceTimes);
    result.added = Median(differences);
    MedianInterval(differences, result.addedLow, result.addedHigh);
    return result;
}

Verdict VerdictOf(const RatioResult& r) {
    // Without a target the result counts as met; with one, the whole interval must lie at or below
    // it, so for a target of 1.1 an interval of 1.05 to 1.12 is unresolved.
    if (!r.target || r.high <= *r.target)
        return Verdict::Met;
    return r.low > *r.target ? Verdict::NotMet : Verdict::Unresolved;
}

Verdict ReportRatio(const std::string& what, const std::string& oursName, const std::string& referenceName,
                    const RatioResult& r) {
    std::printf("%s\n  %s %s, %s %s\n  ratio %.3f, 95%% interval %.3f-%.3f (+-%.3f, %zu pairs); ", what.c_str(),
                oursName.c_str(), Duration(r.ours).c_str(), referenceName.c_str(), Duration(r.reference).c_str(),
                r.ratio, r.low, r.high, std::max(r.high - r.ratio, r.ratio - r.low), r.pairs);
    const Verdict verdict = VerdictOf(r);
    if (!r.target)
        std::printf("no target\n");
    else
        std::printf("target at most %.2f: %s\n", *r.target, VerdictText(verdict));
    std::fflush(stdout);
    return verdict;
}

Verdict ReportTarget(const std::string& target, bool met) {
    const Verdict verdict = met ? Verdict::Met : Verdict::NotMet;
    std::printf("  target: %s: %s\n", target.c_str(), VerdictText(verdict));
    std::fflush(stdout);
    return verdict;
}


Verdict ReportCalls(const std::string& action, const std::string& oursName, double ours, const CallFloor& floor,
                    const std::string& referenceName, double reference) {
    std::printf("  Cryptoki calls per %s: %s %.6g; floor %.6g (%s); %s %.6g (information); ", action.c_str(),
                oursName.c_str(), ours, floor.calls, floor.why.c_str(), referenceName.c_str(), reference);
    // Met when the calls are at or below the floor; the reference's count is printed but never
    // judged.
    const Verdict verdict = ours <= floor.calls ? Verdict::Met : Verdict::NotMet;
    std::printf("target no more than the floor: %s\n", VerdictText(verdict));
    std::fflush(stdout);
    return verdict;
}

std::string LoadAverage() {
    double load[3] = {};
    // Fewer than three samples from getloadavg give "unknown" rather than partial figures.
    if (getloadavg(load, 3) != 3)
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

int RunBenchmark(const std::function<void(Verdicts&)>& body) {
    const std::string startLoad = LoadAverage();
    std::printf("load average at the start: %s\n", startLoad.c_str());
    std::fflush(stdout);
    Verdicts verdicts;
    try {
        body(verdicts);
    } catch (const std::exception& e) {
        // Flushing stdout first keeps the printed results ahead of the failure line when both
        // streams go to one place.
        std::fflush(stdout);
        std::fprintf(stderr, "FAILED: %s (load average at the start %s, now %s)\n", e.what(), startLoad.c_str(),
                     LoadAverage().c_str());
        return 1;
    }
    std::printf("targets: %d met, %d not met, %d unresolved (of %d); load average at the start %s, at the end %s\n",
                verdicts.Count(Verdict::Met), verdicts.Count(Verdict::NotMet), verdicts.Count(Verdict::Unresolved),
                verdicts.Total(), startLoad.c_str(), LoadAverage().c_str());
    // Unmet or unresolved targets still exit 0; only an exception gives status 1.
    return 0;
}

}  // namespace bench
