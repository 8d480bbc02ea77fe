/*
 * Rebuilds what the manager did from its log lines, one line at a time and in order.
 * ReadLoadReport feeds each line to a Reader, which matches it against the manager's own formats.
 * A line that names a new module opens an entry, and the lines after it add problems,
 * registrations or the kept mark to that entry. ProbeProblem turns a probe verdict into the same
 * kinds of problem. Lines that match no format are dropped.
 */
#include "LoadReport.h"

#include <cwchar>

#include "AVPluginManager/LogLines.h"
#include "HostLog/LogFormat.h"
#include "LogMatch.h"

namespace inspect {

namespace {

namespace lines = AVPluginManager::LogLines;

// The trailing space is part of the match, so a longer name that merely begins this way is not
// taken for it.
const wchar_t kCountExport[] = L"ZKAVPluginGetCount ";

// Parses in 64 bits first; the matcher lets through at most ten digits, which always fit there
// before the cast.
LONG Number(const std::wstring& text) { return static_cast<LONG>(std::wcstoll(text.c_str(), nullptr, 10)); }

std::wstring WithoutLineFeed(const std::wstring& line) {
    return !line.empty() && line.back() == L'\n' ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

// Starts as ProbeRefused and is narrowed where the evidence allows. The verdict is tested first,
// so a crash or hang stays one whatever the detail says. The Win32 codes count only when the
// reason speaks of the module itself. ERROR_INVALID_DATA is kept out of LoadFailed, so such a
// refusal stays ProbeRefused unless its reason starts with the count export.
Problem ProbeProblem(const std::wstring& verdict, LONG detail, const std::wstring& reason) {
    Problem problem(ProblemKind::ProbeRefused, -1, detail, hostlog::ToUtf8(reason));
    problem.probed = true;
    HRESULT hr = static_cast<HRESULT>(detail);
    // The module's own refusals; one of the probe itself ("The probe program ...") keeps the manager's reason.
    bool ofTheModule = reason.compare(0, 11, L"The module ") == 0;
    if (verdict == L"crashed") {
        problem.kind = ProblemKind::Crashed;
    } else if (verdict == L"hung") {
        problem.kind = ProblemKind::Hung;
    } else if (ofTheModule && hr == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)) {
        problem.kind = ProblemKind::MissingExport;
    } else if (ofTheModule && HRESULT_FACILITY(hr) == FACILITY_WIN32 && hr != HRESULT_FROM_WIN32(ERROR_INVALID_DATA) &&
               FAILED(hr)) {
        problem.kind = ProblemKind::LoadFailed;
        // Reduces the status to the plain loader code that LoadFailed carries elsewhere: detail
        // -2147024770 is 0x8007007E, which gives 126. The other kinds keep the whole status in
        // error.
        problem.error = static_cast<LONG>(HRESULT_CODE(hr));
    } else if (reason.compare(0, std::wcslen(kCountExport), kCountExport) == 0) {
        problem.kind = ProblemKind::CountFailed;
    }
    return problem;
}

namespace {

class Reader {
public:
    explicit Reader(LoadReport* report) : m_report(report) {}

    // The order matters: lines that open a module come before those that add to one, and scan
    // problems are tried only when no module line fits.
    void Read(const std::wstring& line) {
        LogValues values;
        if (MatchLine(lines::kPluginPath, line, &values)) {
            m_report->root = values[0];
        } else if (MatchLine(lines::kTryLoad, line, &values)) {
            m_report->modules.push_back(ModuleReport{values[0], false, {}, {}});
            m_current = m_report->modules.size() - 1;
        } else if (MatchLine(lines::kProbed, line, &values) && values.size() == 4) {
            // A described module gets no entry here; its own kTryLoad line opens one, and adding
            // it now would list it twice.
            if (values[0] != L"described") {
                m_report->modules.push_back(ModuleReport{values[3], false, {ProbeProblem(values[0], Number(values[1]), values[2])}, {}});
                m_current = m_report->modules.size() - 1;
            }
        } else if (ReadModuleLine(line)) {
            // understood as part of the current module's story
        } else if (IsScanProblem(line)) {
            m_report->scanProblems.push_back(WithoutLineFeed(line));
        }
    }

private:
    // The lines that say a folder or a file was skipped, or the scan did not start.
    static bool IsScanProblem(const std::wstring& line) {
        static const wchar_t* const kFormats[] = {
            lines::kRootNotAbsolute,  lines::kRootTooLong,        lines::kDefaultRootTooLong,
            lines::kModulePathUnreadable, lines::kRootPatternTooLong, lines::kSubDirTooLong,
            lines::kDirPatternTooLong, lines::kDirNotSaved,       lines::kCandidateTooLong};
        LogValues values;
        for (const wchar_t* format : kFormats) {
            if (MatchLine(format, line, &values)) return true;
        }
        return false;
    }

    // Returns false when the line is not about the current module, so that Read can try it as a
    // scan problem. Lines before the first module are never attributed to one.
    bool ReadModuleLine(const std::wstring& line) {
        if (m_report->modules.empty()) return false;
        ModuleReport* current = &m_report->modules[m_current];
        const std::wstring& path = current->path;
        // Every line of a module's story ends with its path.
        auto isCurrent = [&path](const LogValues& values) { return !values.empty() && values.back() == path; };
        // This format puts the path first and the loader's code last, so the test on the last
        // value cannot serve.
        auto loadFailed = [&path](const LogValues& values) { return values.size() == 2 && values[0] == path; };
        LogValues values;
        if (MatchLine(lines::kModulePathTooLong, line, &values, isCurrent)) {
            current->problems.push_back(Problem(ProblemKind::PathTooLong));
        } else if (MatchLine(lines::kLoadFailed, line, &values, loadFailed)) {
            current->problems.push_back(Problem(ProblemKind::LoadFailed, -1, Number(values[1])));
        } else if (MatchLine(lines::kExportMissing, line, &values, isCurrent)) {
            current->problems.push_back(Problem(ProblemKind::MissingExport));
        } else if (MatchLine(lines::kCountFailed, line, &values, isCurrent)) {
            current->problems.push_back(Problem(ProblemKind::CountFailed));
        } else if (MatchLine(lines::kModuleKept, line, &values, isCurrent)) {
            // Being kept does not clear problems: a module can be kept and still have records that
            // were refused.
            current->kept = true;
        } else if (MatchLine(lines::kInfoFailed, line, &values, isCurrent)) {
            current->problems.push_back(Problem(ProblemKind::InfoFailed, Number(values[0])));
        } else if (MatchLine(lines::kNullFunction, line, &values, isCurrent)) {
            current->problems.push_back(Problem(ProblemKind::NullFunction, Number(values[0])));
        } else if (MatchLine(lines::kNameNotTerminated, line, &values, isCurrent)) {
            current->problems.push_back(Problem(ProblemKind::NameNotTerminated, Number(values[0])));
        } else if (MatchLine(lines::kRegistered, line, &values, isCurrent)) {
            // The size before the push is the position the new registration is about to get, so
            // this line must stay ahead of the next one. If two are already there, the module
            // notes 2 and the entry lands at index 2.
            current->registered.push_back(static_cast<LONG>(m_report->registrations.size()));
            m_report->registrations.push_back({m_current, Number(values[0]), values[1]});
        } else {
            return false;
        }
        return true;
    }

    LoadReport* m_report;
    size_t m_current = 0;  // the module the lines are about: the last one tried
};

}  // namespace

LoadReport ReadLoadReport(const std::vector<std::wstring>& lines) {
    LoadReport report;
    Reader reader(&report);
    for (const std::wstring& line : lines) reader.Read(line);
    return report;
}

}  // namespace inspect
