/*
 * Turns measured numbers into the text columns of one fixed-width table on standard output.
 * PairRow scales a measured pair into a Row, with Figure choosing the decimals, and Table::Print
 * lays the row out and counts its verdict. The summary reads those counts, so it belongs after the
 * last row. Output is flushed after every print, so rows show up at once even when redirected.
 */
#include "Table.h"

#include <cmath>
#include <cstdio>

namespace bench {

static const char* kRowFormat = "%-52s %12s %12s %7s %13s %9s %-6s %s\n";

// The band is chosen before rounding: 250.26 gives "250.3" and 0.5 gives "0.500", but 999.96 gives
// "1000.0". Exactly zero prints as "0".
std::string Figure(double value) {
    char text[32];
    double magnitude = std::fabs(value);
    if (magnitude >= 1000 || magnitude == 0) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else if (magnitude >= 100) {
        std::snprintf(text, sizeof text, "%.1f", value);
    } else if (magnitude >= 10) {
        std::snprintf(text, sizeof text, "%.2f", value);
    } else {
        std::snprintf(text, sizeof text, "%.3f", value);
    }
    return text;
}

Row PairRow(const std::string& name, const PairResult& result, double unit) {
    Row row;
    row.name = name;
    row.module = Figure(result.module.median / unit);
    row.raw = Figure(result.raw.median / unit);
    // The median of the runs' own ratios, so it can differ from the quotient of the two medians
    // shown. The unit would cancel out and is not applied.
    row.ratio = result.ratio.median;
    row.ratioMin = result.ratio.min;
    row.ratioMax = result.ratio.max;
    row.note = "module " + Figure(result.module.min / unit) + ".." + Figure(result.module.max / unit);
    return row;
}

static std::string RatioText(double ratio) {
    if (ratio < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", ratio);
    return text;
}

static std::string RangeText(double low, double high) {
    if (low < 0 || high < 0) return "-";
    char text[48];
    std::snprintf(text, sizeof text, "%.2f..%.2f", low, high);
    return text;
}

void Table::PrintHeader() const {
    std::printf(kRowFormat, "Path (unit)", "Module", "Raw", "Ratio", "Ratio range", "Goal", "Status", "Note");
    std::printf("%s\n", std::string(140, '-').c_str());
    std::fflush(stdout);
}

void Table::PrintSection(const std::string& title) const {
    std::printf("[%s]\n", title.c_str());
    std::fflush(stdout);
}

void Table::Print(const Row& row) {
    // A row without a goal keeps the dash and enters neither count.
    const char* status = "-";
    if (row.verdict == Verdict::Met) {
        status = "met";
        ++m_met;
    } else if (row.verdict == Verdict::Missed) {
        status = "MISSED";
        ++m_missed;
    }
    std::printf(kRowFormat, row.name.c_str(), row.module.c_str(), row.raw.c_str(), RatioText(row.ratio).c_str(),
                RangeText(row.ratioMin, row.ratioMax).c_str(), row.goal.empty() ? "-" : row.goal.c_str(), status,
                row.note.c_str());
    std::fflush(stdout);
}

void Table::PrintSummary() const {
    std::printf("%s\n", std::string(140, '-').c_str());
    std::printf("Goals met: %d, missed: %d\n", m_met, m_missed);
    std::fflush(stdout);
}

}  // namespace bench
