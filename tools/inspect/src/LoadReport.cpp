#include "LoadReport.h"

#include <cwchar>

namespace inspect {

namespace {

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::wstring& text, const std::wstring& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The text between a known prefix and the ".\n" that ends every line.
bool Between(const std::wstring& line, const std::wstring& prefix, std::wstring* value) {
    if (!StartsWith(line, prefix) || !EndsWith(line, L".\n") || line.size() < prefix.size() + 2) return false;
    *value = line.substr(prefix.size(), line.size() - prefix.size() - 2);
    return true;
}

// Reads a signed decimal at the start of text; rest receives what follows it.
bool LeadingNumber(const std::wstring& text, LONG* value, std::wstring* rest) {
    size_t i = 0;
    if (i < text.size() && text[i] == L'-') ++i;
    size_t digits = i;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i;
    if (i == digits || i - digits > 10) return false;
    *value = static_cast<LONG>(std::wcstoll(text.substr(0, i).c_str(), nullptr, 10));
    *rest = text.substr(i);
    return true;
}

class Reader {
public:
    explicit Reader(LoadReport* report) : m_report(report) {}

    void Read(const std::wstring& line) {
        std::wstring value;
        if (Between(line, L"InitPlugins,PluginPath = ", &value)) {
            m_report->root = value;
        } else if (Between(line, L"TryLoadPluginDll,PluginDll = ", &value)) {
            m_report->modules.push_back(ModuleReport{value, false, {}, {}});
            m_current = m_report->modules.size() - 1;
        } else if (ReadModuleLine(line)) {
            // understood as part of the current module's story
        } else if (StartsWith(line, L"InitPlugins,") || StartsWith(line, L"ScanPluginDirectory,")) {
            // Every other line of the scan itself says that something was skipped.
            m_report->scanProblems.push_back(line.substr(0, line.size() - (EndsWith(line, L"\n") ? 1 : 0)));
        }
    }

private:
    bool ReadModuleLine(const std::wstring& line) {
        if (m_report->modules.empty()) return false;
        ModuleReport* current = &m_report->modules[m_current];
        const std::wstring& path = current->path;
        std::wstring rest;
        LONG number = 0;
        if (line == L"TryLoadPluginDll,PluginDll path is too long,PluginDll = " + path + L".\n") {
            current->problems.push_back(Problem(ProblemKind::PathTooLong));
            return true;
        }
        std::wstring loadPrefix = L"Load Library " + path + L" failed,Error = ";
        if (Between(line, loadPrefix, &rest) && LeadingNumber(rest, &number, &rest) && rest.empty()) {
            current->problems.push_back(Problem(ProblemKind::LoadFailed, -1, number));
            return true;
        }
        if (line == L"TryLoadPluginDll,GetFunction failed,DllPath = " + path + L".\n") {
            current->problems.push_back(Problem(ProblemKind::MissingExport));
            return true;
        }
        if (line == L"GetAVPluginCount failed,DllPath = " + path + L".\n") {
            current->problems.push_back(Problem(ProblemKind::CountFailed));
            return true;
        }
        if (line == L"TryLoadPluginDll Successed,DllPath = " + path + L".\n") {
            current->kept = true;
            return true;
        }
        std::wstring tail = L",DllPath = " + path + L".\n";
        if (!StartsWith(line, L"GetAVPluginInfo ") || !EndsWith(line, tail)) return false;
        std::wstring middle = line.substr(16, line.size() - 16 - tail.size());
        if (!LeadingNumber(middle, &number, &rest)) return false;
        struct Outcome {
            const wchar_t* text;
            ProblemKind kind;
        };
        static const Outcome kRefusals[] = {
            {L" failed", ProblemKind::InfoFailed},
            {L" refused,record has a null function", ProblemKind::NullFunction},
            {L" refused,name is not terminated", ProblemKind::NameNotTerminated},
        };
        for (const Outcome& outcome : kRefusals) {
            if (rest == outcome.text) {
                current->problems.push_back(Problem(outcome.kind, number));
                return true;
            }
        }
        std::wstring name;
        if (Between(rest + L".\n", L" success,name = ", &name)) {
            current->registered.push_back(static_cast<LONG>(m_report->registrations.size()));
            m_report->registrations.push_back({m_current, number, name});
            return true;
        }
        return false;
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
