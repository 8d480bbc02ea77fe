// The one table the benchmark prints: a row per path, with the module's
// figure, the raw reference measured beside it, their ratio and its spread
// over the runs, and the goal with its verdict. Rows print as they are
// measured, so a long run shows progress.
#pragma once

#include <string>

#include "Harness.h"

namespace bench {

enum class Verdict { None, Met, Missed };

struct Row {
    std::string name;         // what is measured, with its unit
    std::string module;       // the module's figure
    std::string raw;          // the raw reference's figure
    double ratio = -1;        // module over raw; negative: none
    double ratioMin = -1;     // spread of the ratio over the runs; negative: none
    double ratioMax = -1;
    std::string goal;         // e.g. "<= 2.0x"; empty: none
    Verdict verdict = Verdict::None;
    std::string note;

    // Names the goal and whether the figure meets it.
    void Judge(const std::string& goalText, bool met) {
        goal = goalText;
        verdict = met ? Verdict::Met : Verdict::Missed;
    }
};

// A row from a measured pair: the medians divided by unit (1: ns, 1000: us),
// their ratio, the ratio's spread over the runs, and the module's spread.
Row PairRow(const std::string& name, const PairResult& result, double unit = 1);

class Table {
public:
    void PrintHeader() const;
    void PrintSection(const std::string& title) const;
    void Print(const Row& row);
    // The closing line: goals met and missed.
    void PrintSummary() const;

    int Met() const { return m_met; }
    int Missed() const { return m_missed; }

private:
    int m_met = 0;
    int m_missed = 0;
};

// A figure with as many decimals as its size deserves.
std::string Figure(double value);

}  // namespace bench
