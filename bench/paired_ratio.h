// The ratio of two ways of doing one piece of work, measured in alternating pairs on a
// shared machine, with the spread of that ratio, and the one-line verdict against a target.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Every comparison takes the number of pairs it is given, whatever its figures: a run that
// stopped once its interval first met the target would read "met" far more often than
// the work deserves when the ratio lies near the target.
struct RatioOptions {
    size_t warmUpPairs = 2;  // run first and not counted
    size_t pairs = 40;
};

struct RatioResult {
    size_t pairs = 0;
    double ratio = 0;                 // median of the pairs' ratios (ours / reference)
    double low = 0, high = 0;         // its 95% confidence interval
    double ours = 0, reference = 0;   // median seconds of each side
    // What ours adds to the reference: the median of the pairs' differences (ours minus
    // reference, seconds) and its 95% interval. The difference of the two medians pairs
    // nothing and swings with the machine's load.
    double added = 0, addedLow = 0, addedHigh = 0;
    std::optional<double> target;     // at most this ratio
};

enum class Verdict {
    Met,         // the whole interval is at or below the target
    NotMet,      // the whole interval is above it
    Unresolved,  // the interval spans the target: the figures cannot tell
};

// Runs `ours` and `reference` (each returns the seconds one run took) in `options.pairs`
// pairs, in alternating order, after the warm-up pairs. A failure of either side throws out
// of here.
RatioResult MeasureRatio(const std::function<double()>& ours, const std::function<double()>& reference,
                         std::optional<double> target, const RatioOptions& options = {});

// Where `result` stands against its target (Met without one).
Verdict VerdictOf(const RatioResult& result);

// Prints what was compared, both medians, the ratio with its interval and the verdict;
// without a target, the figures alone. Returns the verdict.
Verdict ReportRatio(const std::string& what, const std::string& oursName, const std::string& referenceName,
                    const RatioResult& result);

// Prints the verdict of a target that is a yes or no (a memory limit, say) and returns it.
Verdict ReportTarget(const std::string& target, bool met);

// The fewest Cryptoki calls that the work itself requires of ours, and what requires them.
struct CallFloor {
    double calls = 0;
    std::string why;
};

// Prints the Cryptoki calls that one `action` takes (counted in the simulated device's call
// log) against their floor: one call more than the floor fails the target. The calls a bare
// client makes for a like result are printed beside them as information. Returns the verdict.
Verdict ReportCalls(const std::string& action, const std::string& oursName, double ours, const CallFloor& floor,
                    const std::string& referenceName, double reference);

// The system's load averages over 1, 5 and 15 minutes, as text.
std::string LoadAverage();

double Median(std::vector<double> values);
// The 95% confidence interval of the median of `values`, from their order statistics.
void MedianInterval(std::vector<double> values, double& low, double& high);

// The verdicts of one benchmark program.
class Verdicts {
public:
    void Add(Verdict verdict) { ++m_counts[static_cast<int>(verdict)]; }
    int Count(Verdict verdict) const { return m_counts[static_cast<int>(verdict)]; }
    int Total() const { return m_counts[0] + m_counts[1] + m_counts[2]; }

private:
    int m_counts[3] = {};
};

// Runs a benchmark program's body and prints how its targets came out, with the load
// average at its start and at its end (a busy machine pulls every ratio towards 1); returns
// the exit status: 0, or 1 after a line "FAILED: <reason>" when a run of ours or of a
// reference failed.
int RunBenchmark(const std::function<void(Verdicts&)>& body);

}  // namespace bench
