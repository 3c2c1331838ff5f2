// The ratio of two ways of doing one piece of work, measured in alternating pairs on a
// shared machine, with the spread of that ratio, and the one-line verdict against a target.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct RatioOptions {
    size_t warmUpPairs = 2;    // run first and not counted
    size_t minPairs = 20;
    size_t maxPairs = 200;
    double precision = 0.01;   // without a target: stop once the 95% interval is this narrow on each side
    double maxSeconds = 120;   // or once the pairs have taken this long
};

struct RatioResult {
    size_t pairs = 0;
    double ratio = 0;                 // median of the pairs' ratios (ours / reference)
    double low = 0, high = 0;         // its 95% confidence interval
    double ours = 0, reference = 0;   // median seconds of each side
    std::optional<double> target;     // at most this ratio
};

// Runs `ours` and `reference` (each returns the seconds one run took) in pairs, in
// alternating order. With a target, pairs are taken until the interval is no wider than the
// target's margin over 1 (so it tells a ratio at the target from one of 1) and lies on one
// side of the target; without one, until it is `precision` narrow; either way within the
// limits of `options`. A failure of either side throws out of here.
RatioResult MeasureRatio(const std::function<double()>& ours, const std::function<double()>& reference,
                         std::optional<double> target, const RatioOptions& options = {});

// Prints what was compared, both medians, the ratio with its interval and whether it meets
// the target: met when the whole interval is at or below the target, not met when it is all
// above, otherwise not resolved. Returns true only when met; without a target, prints the
// figures alone and returns true.
bool ReportRatio(const std::string& what, const std::string& oursName, const std::string& referenceName,
                 const RatioResult& result);

double Median(std::vector<double> values);
// The 95% confidence interval of the median of `values`, from their order statistics.
void MedianInterval(std::vector<double> values, double& low, double& high);

// The verdicts of one benchmark program.
class Verdicts {
public:
    void Add(bool met) { (met ? m_met : m_other)++; }
    int Met() const { return m_met; }
    int Count() const { return m_met + m_other; }

private:
    int m_met = 0;
    int m_other = 0;
};

// Runs a benchmark program's body and prints how many targets it met; returns the exit
// status: 0, or 1 after a line "FAILED: <reason>" when a run of ours or of a reference failed.
int RunBenchmark(const std::function<void(Verdicts&)>& body);

}  // namespace bench
