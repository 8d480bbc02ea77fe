#include "Isolation.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ChildOutput.h"
#include "ChildPool.h"
#include "ChildProcess.h"
#include "CrashGuard.h"
#include "FolderSurvey.h"
#include "Explain.h"
#include "ModuleProbe.h"
#include "AVPluginManager/IAVPluginManager2.h"
#include "RecordSlots.h"
#include "ScanProgress.h"
#include "AVPluginManager/LogLines.h"
#include "HostLog/LogFormat.h"
#include "HostSide/HostPaths.h"
#include "HostSide/HostText.h"
#include "LogMatch.h"

namespace inspect {

const char kListChildOption[] = "--isolated-list";
const char kCheckChildOption[] = "--isolated-check";
const char kIsolatedCacheOption[] = "--isolated-cache";
const wchar_t kProbeProgram[] = L"avplugin-scan.exe";

DWORD ProbeTimeoutMs(int timeoutSeconds) {
    long long ms = static_cast<long long>(timeoutSeconds) * 1000;
    return static_cast<DWORD>(ms < 100 ? 100 : ms > 600000 ? 600000 : ms);
}

void EndIsolated(const ManagerTarget& target) {
    if (!target.cacheFile.empty()) hostside::RemoveTree(hostside::FolderOf(target.cacheFile));
}

namespace {

using nlohmann::json;
using hostlog::FromUtf8;
using hostlog::ToUtf8;

// ---- The child's side: one JSON object per line (ChildOutput.h). ----

UINT ReportCrashToParent(const std::string& description) {
    Emit({{"crash", description}});
    return 1;
}

void EmitActivity(Phase phase, const std::string& activity) {
    SetActivity(phase, activity);
    Emit({{"activity", activity}, {"phase", PhaseName(phase)}});
}

std::string Hex(const void* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        unsigned char byte = static_cast<const unsigned char*>(bytes)[i];
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

bool FromHex(const std::string& text, void* bytes, size_t size) {
    if (text.size() != size * 2) return false;
    for (size_t i = 0; i < size; ++i) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + i * 2, "%2x", &value) != 1) return false;
        static_cast<unsigned char*>(bytes)[i] = static_cast<unsigned char>(value);
    }
    return true;
}

// Has the manager scan with its isolated probe and the inspection's cache;
// false with *error set when it cannot. With loadOnUse nothing is loaded
// into this process before it is needed (the parent); without, every module
// the probe described validly is loaded at the scan, as a default scan
// loads it, so that the checks meet the plugins as a default host does
// (a checking child). With progress, the scan tells it how it goes.
bool UseIsolatedScan(IAVPluginManager* manager, const ManagerTarget& target, bool loadOnUse, std::string* error,
                     ScanProgress* progress = nullptr) {
    IAVPluginManager2* manager2 = nullptr;
    if (FAILED(manager->QueryInterface(IID_IAVPluginManager2, reinterpret_cast<void**>(&manager2)))) {
        *error = "this plugin manager has no isolated scan (IAVPluginManager2)";
        return false;
    }
    AVScanOptions options = {};
    options.cbSize = sizeof options;
    options.flags = AVSCAN_ISOLATE | AVSCAN_CACHE | (loadOnUse ? AVSCAN_LOAD_ON_USE : 0u);
    options.cacheFile = target.cacheFile.c_str();
    options.scanner = nullptr;  // the probe program beside the manager's DLL
    options.probeTimeoutMs = target.probeTimeoutMs;
    options.probes = target.probes;
    if (progress != nullptr) {
        options.progress = ScanProgress::Callback;
        options.progressContext = progress;
    }
    HRESULT hr = manager2->SetScanOptions(&options);
    manager2->Release();
    if (hr != S_OK) {
        *error = "this plugin manager refused the options of an isolated scan (" +
                 hostside::Hex(static_cast<DWORD>(hr)) + ")";
        return false;
    }
    return true;
}

// Opens the manager with every log line sent to the parent as it is written;
// false (and the reason sent) when the manager cannot be loaded.
bool OpenForParent(ManagerSession& session, const ManagerTarget& target, Inspection* inspection) {
    InstallCrashGuard(ReportCrashToParent);
    if (!session.Open(target.dll)) {
        Emit({{"error", session.Error()}});
        return false;
    }
    std::string error;
    if (!target.cacheFile.empty() && !UseIsolatedScan(session.Manager(), target, false, &error)) {
        Emit({{"error", error}});
        return false;
    }
    const DWORD* version = session.Version();
    Emit({{"version", {version[0], version[1], version[2]}}});
    EmitActivity(Phase::Scanning, "the manager loaded the plugin modules");
    Scan(session, target.root, inspection);
    return true;
}

void Finish(ManagerSession& session) {
    EmitActivity(Phase::Closing, "the manager was released and unloaded the plugin modules");
    session.Close();
    Emit({{"done", true}});
}

// ---- The parent's side. ----

// What leaves state behind at every unload, as a plugin author knows it.
const char kLeakCauses[] =
    "what usually brings this is the static C++ runtime, pulled in by C++ exceptions (the EXCEPTIONS option of "
    "avplugin_add_module, or -fexceptions), std::string or std::wstring, iostreams or locale, thread_local, or "
    "std::thread or std::mutex (see docs/writing-plugins.md, \"C++ plugins and unloading\")";

// What one child reported, line by line.
struct ChildReport {
    ChildRun run;
    std::vector<json> messages;
    bool done = false;
    std::string crash;     // the crash the child described, if any
    std::string activity;  // the last thing it said it was doing
    Phase phase = Phase::Starting;  // and the phase it was in
    std::string error;     // the manager could not be loaded

    // How the child ended when it did not finish: "crashed: ..." or "hung: ...".
    CheckResult::Outcome outcome = CheckResult::Outcome::Failed;
    std::string ending;
};

ChildReport Run(const std::vector<std::wstring>& args, const ManagerTarget& target, int timeoutSeconds) {
    std::vector<std::wstring> all = args;
    all.push_back(L"--dll");
    all.push_back(target.dll);
    if (!target.cacheFile.empty()) {
        all.push_back(FromUtf8(kIsolatedCacheOption));
        all.push_back(target.cacheFile);
        all.push_back(L"--timeout");
        all.push_back(std::to_wstring(timeoutSeconds));
    }
    if (!target.root.empty()) all.push_back(target.root);
    ChildReport report;
    report.run = RunChild(hostside::ProgramPath(), all, static_cast<DWORD>(timeoutSeconds) * 1000u);

    std::istringstream lines(report.run.output);
    std::string line;
    while (std::getline(lines, line)) {
        json message = json::parse(line, nullptr, false);
        if (!message.is_object()) continue;  // a line cut short when the child was ended
        if (message.contains("done")) report.done = true;
        if (message.contains("crash")) report.crash = message["crash"].get<std::string>();
        if (message.contains("activity")) report.activity = message["activity"].get<std::string>();
        if (message.contains("phase")) report.phase = PhaseNamed(message["phase"].get<std::string>());
        if (message.contains("error")) report.error = message["error"].get<std::string>();
        report.messages.push_back(std::move(message));
    }
    if (report.run.end == ChildRun::End::TimedOut) {
        report.outcome = CheckResult::Outcome::Hung;
        report.ending = "no answer within " + std::to_string(timeoutSeconds) + " s (--timeout), so it was ended";
    } else if (!report.crash.empty()) {
        report.outcome = CheckResult::Outcome::Crashed;
        report.ending = report.crash;
    } else if (!report.done) {
        report.outcome = CheckResult::Outcome::Crashed;
        report.ending = "the process ended with exit code " + hostside::Hex(report.run.exitCode) + " before it finished";
    }
    return report;
}

std::vector<std::wstring> LogLines(const ChildReport& report) {
    std::vector<std::wstring> lines;
    for (const json& message : report.messages) {
        if (message.contains("log")) lines.push_back(FromUtf8(message["log"].get<std::string>()));
    }
    return lines;
}

std::vector<AVPluginDesc> Descriptions(const ChildReport& report) {
    std::vector<AVPluginDesc> descriptions;
    for (const json& message : report.messages) {
        AVPluginDesc desc;
        if (message.contains("plugin") && FromHex(message["plugin"].get<std::string>(), &desc, sizeof(desc))) {
            descriptions.push_back(desc);
        }
    }
    return descriptions;
}

// Reads the listing child's report into inspection; a scan that did not
// finish is charged to the module the manager was loading.
void ReadListing(const ChildReport& listing, Inspection* inspection) {
    for (const json& message : listing.messages) {
        if (!message.contains("version")) continue;
        for (size_t i = 0; i < 3 && i < message["version"].size(); ++i) {
            inspection->version[i] = message["version"][i].get<DWORD>();
        }
    }
    inspection->log = LogLines(listing);
    inspection->load = ReadLoadReport(inspection->log);
    AddRegistry(Descriptions(listing), inspection);
    if (listing.done) return;

    ModuleReport* loading = nullptr;
    if (!inspection->load.modules.empty() && inspection->load.modules.back().Unfinished() &&
        listing.phase == Phase::Scanning) {
        loading = &inspection->load.modules.back();
    }
    if (loading != nullptr) {
        ProblemKind kind = listing.outcome == CheckResult::Outcome::Hung ? ProblemKind::Hung : ProblemKind::Crashed;
        loading->problems.push_back(Problem(kind, -1, 0, listing.ending));
    } else {
        inspection->warnings.push_back("the inspection process " + std::string(OutcomeWord(listing.outcome)) +
                                       " while " + (listing.activity.empty() ? "starting" : listing.activity) +
                                       ": " + listing.ending);
    }
}

std::string Positions(const std::vector<LONG>& positions) {
    std::string text;
    for (LONG position : positions) text += (text.empty() ? "" : ",") + std::to_string(position);
    return text;
}

// Checks the plugins at positions, one child after another until each has a result.
// expectedIds holds the identifier the listing run found at each position.
void CheckGroup(const ManagerTarget& target, int timeoutSeconds, std::vector<LONG> remaining,
                const std::map<LONG, std::string>& expectedIds, const Inspection& inspection,
                std::map<LONG, CheckResult>* results) {
    while (!remaining.empty()) {
        ChildReport report =
            Run({FromUtf8(kCheckChildOption), FromUtf8(Positions(remaining))}, target, timeoutSeconds);
        LONG current = -1;
        int slot = -1;
        for (const json& message : report.messages) {
            if (message.contains("checking")) {
                current = message["checking"].get<LONG>();
                slot = -1;
            }
            if (message.contains("slot")) slot = message["slot"].get<int>();
            if (!message.contains("check")) continue;
            const json& check = message["check"];
            CheckResult result;
            result.position = check["index"].get<LONG>();
            result.outcome = check["passed"].get<bool>() ? CheckResult::Outcome::Passed : CheckResult::Outcome::Failed;
            result.summary = check["summary"].get<std::string>();
            auto expected = expectedIds.find(result.position);
            if (expected == expectedIds.end() || check["id"] != expected->second) {
                result.outcome = CheckResult::Outcome::Failed;
                result.summary = "not checked: in the checking process the manager registered another plugin at "
                                 "this position";
            }
            (*results)[result.position] = result;
            current = -1;
        }
        std::vector<LONG> next;
        for (LONG position : remaining) {
            if (results->count(position) == 0 && position != current) next.push_back(position);
        }
        if (current >= 0) {
            CheckResult result;
            result.position = current;
            result.outcome = report.outcome;
            result.summary = std::string(OutcomeWord(report.outcome)) + " while its instances were created and " +
                             "released: " + report.ending;
            if (slot >= 0) result.summary += std::string(", in slot `") + SlotName(slot) + "` of " +
                                             PluginWhich(inspection, current);
            (*results)[current] = result;
        } else if (!report.done || !report.error.empty()) {
            // The child did not get as far as any of the checks that are left.
            std::string why = !report.error.empty() ? report.error : report.ending;
            for (LONG position : next) {
                CheckResult result;
                result.position = position;
                result.outcome = report.outcome;
                result.summary = "not checked: the checking process " + std::string(OutcomeWord(report.outcome)) +
                                 " while " + report.activity + ": " + why;
                (*results)[position] = result;
            }
            return;
        }
        if (next.size() == remaining.size()) return;  // no progress: leave the rest unreported
        remaining = next;
    }
}

// What the probe child found about each record of module (position i):
// the refusals the manager's record checks make, and, for a module it keeps,
// the record index of each of its plugins (its valid records, in order).
void ReadRecords(const ChildReport& probe, size_t i, bool noValidRecord, Inspection* inspection) {
    ModuleReport& module = inspection->load.modules[i];
    std::vector<Problem> records;
    std::vector<LONG> valid;
    for (const json& message : probe.messages) {
        if (!message.contains("info")) continue;
        const json& info = message["info"];
        LONG index = info["index"].get<LONG>();
        std::string slots;
        for (const json& slot : info["nullSlots"]) slots += (slots.empty() ? "" : ", ") + slot.get<std::string>();
        if (info["result"].get<long>() < 0) {
            records.push_back(Problem(ProblemKind::InfoFailed, index));
        } else if (!slots.empty()) {
            records.push_back(Problem(ProblemKind::NullFunction, index, 0, slots));
        } else if (info.value("nameFull", false)) {
            records.push_back(Problem(ProblemKind::NameNotTerminated, index));
        } else {
            valid.push_back(index);
        }
    }
    if (noValidRecord) {
        if (!records.empty()) module.problems = records;  // in place of "no plugin validly"
        return;
    }
    module.problems.insert(module.problems.end(), records.begin(), records.end());
    for (size_t k = 0; k < module.registered.size() && k < valid.size(); ++k) {
        LONG position = module.registered[k];
        if (static_cast<size_t>(position) < inspection->load.registrations.size()) {
            inspection->load.registrations[static_cast<size_t>(position)].index = valid[k];
        }
        if (static_cast<size_t>(position) < inspection->plugins.size()) {
            inspection->plugins[static_cast<size_t>(position)].moduleIndex = valid[k];
        }
    }
}

std::vector<LONG> ParsePositions(const std::string& text) {
    std::vector<LONG> positions;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        char* end = nullptr;
        long value = std::strtol(item.c_str(), &end, 10);
        if (end != item.c_str() && *end == '\0' && value >= 0) positions.push_back(static_cast<LONG>(value));
    }
    return positions;
}

}  // namespace

int RunListChild(const ManagerTarget& target) {
    // Each plugin is sent as soon as the manager has registered it (it writes
    // its kRegistered line after the append), so that a module that
    // crashes the scan later leaves the plugins found before it on record.
    // The manager's lock is not held while it writes a line, and it may be
    // taken again on this thread anyway.
    ManagerSession* session = nullptr;
    LONG sent = 0;
    auto sendNewPlugins = [&session, &sent]() {
        IAVPluginManager* manager = session != nullptr ? session->Manager() : nullptr;
        for (LONG count = manager != nullptr ? manager->GetPluginCount() : 0; sent < count; ++sent) {
            AVPluginDesc desc = {};
            if (SUCCEEDED(manager->GetPluginInfo(sent, &desc))) Emit({{"plugin", Hex(&desc, sizeof(desc))}});
        }
    };
    ManagerSession listing([&sendNewPlugins](const std::wstring& line) {
        Emit({{"log", ToUtf8(line)}});
        LogValues values;
        if (MatchLine(AVPluginManager::LogLines::kRegistered, line, &values)) sendNewPlugins();
    });
    session = &listing;
    Inspection inspection;
    if (!OpenForParent(listing, target, &inspection)) return 2;
    sendNewPlugins();
    Finish(listing);
    return 0;
}

int RunCheckChild(const ManagerTarget& target, const std::string& positions) {
    SetSlotListener([](int slot) { Emit({{"slot", slot}}); });
    ManagerSession session(nullptr);
    Inspection inspection;
    if (!OpenForParent(session, target, &inspection)) return 2;
    for (LONG position : ParsePositions(positions)) {
        CheckResult result;
        result.position = position;
        std::string id;
        if (static_cast<size_t>(position) < inspection.plugins.size()) {
            const PluginRecord& plugin = inspection.plugins[static_cast<size_t>(position)];
            EmitActivity(Phase::Checking, "checking plugin #" + std::to_string(position) + " (" + ToUtf8(DescName(plugin.desc)) + ")");
            Emit({{"checking", position}});
            result = CheckPlugin(session.Manager(), plugin);
            id = GuidText(plugin.desc.guid);
        } else {
            result.summary = "not checked: the manager registered fewer plugins than in the listing run";
        }
        Emit({{"check",
               {{"index", result.position}, {"id", id}, {"passed", result.Passed()}, {"summary", result.summary}}}});
    }
    Finish(session);
    return 0;
}

namespace {

// Without the manager's probe: a listing child lets the manager scan as a default host does.
bool ListInChild(const ManagerTarget& target, int timeoutSeconds, Inspection* inspection, std::string* error) {
    ChildReport listing = Run({FromUtf8(kListChildOption)}, target, timeoutSeconds);
    if (listing.run.end == ChildRun::End::NotStarted) {
        *error = listing.run.error;
        return false;
    }
    if (!listing.error.empty()) {
        *error = listing.error;
        return false;
    }
    ReadListing(listing, inspection);
    inspection->scanFinished = listing.done;
    if (!listing.done && !inspection->load.root.empty()) {
        inspection->untried = Untried(inspection->load.root, inspection->load.modules);
    }
    return true;
}

// A folder of this inspection's own in the temporary folder, ending in a backslash; empty when none can be made.
std::wstring MakeCacheFolder() {
    return hostside::MakeUniqueFolder(hostside::TempFolder(), L"avplugin-inspect-");
}

const wchar_t* VerdictWord(DWORD state) {
    switch (state) {
        case AVMODULE_CRASHED: return L"crashed";
        case AVMODULE_HUNG: return L"hung";
        default: return L"refused";
    }
}

// The modules of the manager's isolated scan, in scan order, each with the
// state, detail and reason the manager gives it, and the registry traced to
// them: each module's plugins follow one another in the registry. Which
// record of a module each one is, the probe child says (ProbeIsolated).
void ReadModuleStatus(IAVPluginManager* manager, const ScanProgress& progress, Inspection* inspection) {
    IAVPluginManager2* manager2 = nullptr;
    if (FAILED(manager->QueryInterface(IID_IAVPluginManager2, reinterpret_cast<void**>(&manager2)))) return;
    std::vector<AVPluginDesc> descriptions = ReadDescriptions(manager);
    LoadReport& load = inspection->load;
    load.modules.clear();
    load.registrations.clear();
    for (LONG i = 0, count = manager2->GetModuleCount(); i < count; ++i) {
        AVModuleStatus status = {};
        status.cbSize = sizeof status;
        if (manager2->GetModuleStatus(i, &status) != S_OK) continue;
        ModuleReport module{status.path, false, {}, {}};
        module.probeMs = progress.ProbeMs(i);
        if (status.state == AVMODULE_LOADED || status.state == AVMODULE_DEFERRED) {
            module.kept = true;
            for (LONG k = 0; k < status.plugins; ++k) {
                size_t position = load.registrations.size();
                std::wstring name = position < descriptions.size() ? DescName(descriptions[position]) : std::wstring();
                module.registered.push_back(static_cast<LONG>(position));
                load.registrations.push_back({load.modules.size(), k, name});
            }
        } else {
            module.problems.push_back(
                ProbeProblem(VerdictWord(status.state), static_cast<LONG>(status.detail), status.reason));
        }
        load.modules.push_back(module);
    }
    manager2->Release();
    AddRegistry(descriptions, inspection);
}

enum class ProbeScan { Done, Unusable, WithoutProbe };

// The manager's isolated scan in this process. Unusable (*error set) when
// the manager cannot be loaded; WithoutProbe (*why set) when it cannot scan
// isolated, with nothing of it left in inspection.
ProbeScan ScanWithProbe(ManagerTarget* target, Inspection* inspection, std::string* error, std::string* why) {
    ManagerSession session(nullptr);
    if (!session.Open(target->dll)) {
        *error = session.Error();
        return ProbeScan::Unusable;
    }
    std::wstring folder = MakeCacheFolder();
    if (folder.empty() || folder.size() + 16 > 235) {
        *why = "no folder could be made for the inspection's registry cache";
        return ProbeScan::WithoutProbe;
    }
    target->cacheFile = folder + L"registry.cache";
    ScanProgress progress;
    if (!UseIsolatedScan(session.Manager(), *target, true, why, &progress)) {
        session.Close();
        EndIsolated(*target);
        target->cacheFile.clear();
        return ProbeScan::WithoutProbe;
    }
    for (int i = 0; i < 3; ++i) inspection->version[i] = session.Version()[i];
    session.Manager()->InitPlugins(target->root.empty() ? nullptr : target->root.c_str());
    // The root and the lines about the scan itself; the modules come from their status.
    inspection->load = ReadLoadReport(session.Log().Lines());
    ReadModuleStatus(session.Manager(), progress, inspection);
    inspection->mostProbes = progress.MostRunning();
    session.Close();
    inspection->log = session.Log().Lines();
    inspection->scanFinished = true;
    inspection->describedByProbe = true;
    return ProbeScan::Done;
}

}  // namespace

bool ListIsolated(ManagerTarget* target, int timeoutSeconds, Inspection* inspection, std::string* error,
                  std::string* note) {
    inspection->dllPath = target->dll;
    inspection->isolationTimeout = timeoutSeconds;
    target->probeTimeoutMs = ProbeTimeoutMs(timeoutSeconds);
    std::wstring scanner = hostside::FolderOf(target->dll) + kProbeProgram;
    std::string why;
    if (GetFileAttributesW(scanner.c_str()) == INVALID_FILE_ATTRIBUTES) {
        why = "the manager's probe program " + ToUtf8(scanner) + " is missing";
    } else {
        switch (ScanWithProbe(target, inspection, error, &why)) {
            case ProbeScan::Done: return true;
            case ProbeScan::Unusable: return false;
            case ProbeScan::WithoutProbe: break;
        }
    }
    *note = why + "; the modules were described by the inspector's own listing process instead, whose scan stops "
                  "at a module that crashes or hangs";
    target->probeTimeoutMs = 0;
    return ListInChild(*target, timeoutSeconds, inspection, error);
}

void ProbeIsolated(const ManagerTarget& target, int timeoutSeconds, int cycles, bool allowLeak, Inspection* inspection) {
    // Which modules get a probe child, and with what; the children run --jobs at once.
    struct Probed {
        size_t module;
        bool noValidRecord;
        std::vector<std::wstring> args;
        ChildReport report;
    };
    std::vector<Probed> probed;
    for (size_t i = 0; i < inspection->load.modules.size(); ++i) {
        const ModuleReport& module = inspection->load.modules[i];
        if (!inspection->InFocus(static_cast<long>(i))) continue;
        bool crashed = false;
        for (const Problem& problem : module.problems) crashed = crashed || problem.kind == ProblemKind::Crashed;
        // Refused by the manager's probe for describing nothing validly: the
        // inspector's probe says which record failed and how.
        bool noValidRecord = module.problems.size() == 1 && module.problems[0].kind == ProblemKind::ProbeRefused &&
                             module.problems[0].error == static_cast<LONG>(E_FAIL);
        // A module the manager could load; one that hung would only hang the probe as well.
        if (!module.kept && !crashed && !noValidRecord) continue;
        std::vector<std::wstring> args = {FromUtf8(kProbeChildOption), module.path};
        if (module.kept && cycles > 0) {
            args.push_back(FromUtf8(kCyclesOption));
            args.push_back(std::to_wstring(cycles));
        }
        probed.push_back({i, noValidRecord, std::move(args), {}});
    }
    RunAtOnce(probed.size(), target.childJobs,
              [&](size_t k) { probed[k].report = Run(probed[k].args, target, timeoutSeconds); });

    for (const Probed& each : probed) {
        size_t i = each.module;
        ModuleReport& module = inspection->load.modules[i];
        bool noValidRecord = each.noValidRecord;
        const ChildReport& probe = each.report;
        std::string stack;
        for (const json& message : probe.messages) {
            for (const char* call : {"count", "info"}) {
                if (!message.contains(call) || message[call]["leftOnStack"].get<long>() == 0) continue;
                long left = message[call]["leftOnStack"].get<long>();
                std::string name = std::string(call) == "count" ? AVPLUGIN_GETCOUNT_EXPORT : AVPLUGIN_GETINFO_EXPORT;
                if (stack.find(name) != std::string::npos) continue;
                stack += (stack.empty() ? "" : " and ") + name + (left > 0 ? " left " : " took ") +
                         std::to_string(left > 0 ? left : -left) + " bytes of arguments" +
                         (left > 0 ? " on the stack" : " too many off the stack");
            }
            if (message.contains("info")) {
                const json& info = message["info"];
                std::string slots;
                for (const json& slot : info["nullSlots"]) slots += (slots.empty() ? "" : ", ") + slot.get<std::string>();
                for (Problem& problem : module.problems) {
                    if (problem.kind == ProblemKind::NullFunction && problem.index == info["index"].get<LONG>()) {
                        problem.detail = slots;
                    }
                }
            }
            if (message.contains("unload")) {
                const json& unload = message["unload"];
                UnloadCheck check;
                check.module = static_cast<long>(i);
                check.cycles = unload["cycles"].get<int>();
                check.tlsSlots = unload["tlsSlots"].get<long>();
                check.handles = unload["handles"].get<long>();
                check.bytes = unload["bytes"].get<long>();
                check.stayedLoaded = unload["stayedLoaded"].get<bool>();
                std::string words = unload["words"].get<std::string>();
                if (words.empty()) {
                    check.outcome = CheckResult::Outcome::Passed;
                    check.summary = check.stayedLoaded
                                        ? "stays loaded after FreeLibrary, so nothing could be measured per unload"
                                        : "loaded and freed " + std::to_string(check.cycles) +
                                              " times, nothing left behind";
                } else {
                    check.summary = words + "; " + kLeakCauses;
                    if (allowLeak) {
                        check.leakAccepted = true;
                        check.summary += "; accepted as a warning (--allow-unload-leak)";
                    }
                }
                inspection->unloadChecks.push_back(check);
            }
        }
        // With the manager's isolated scan nothing was loaded here, so the
        // record checks' findings and which record each plugin is come from this probe.
        if (!target.cacheFile.empty() && (module.kept || noValidRecord)) ReadRecords(probe, i, noValidRecord, inspection);
        if (!stack.empty()) module.problems.push_back(Problem(ProblemKind::WrongConvention, -1, 0, stack));
        if (module.kept && cycles > 0 && !probe.done) {
            UnloadCheck check;
            check.module = static_cast<long>(i);
            check.outcome = probe.outcome;
            check.cycles = cycles;
            check.summary = std::string(OutcomeWord(probe.outcome)) + " while it was loaded and freed " +
                            std::to_string(cycles) + " times: " + probe.ending;
            inspection->unloadChecks.push_back(check);
        }
    }
}

void CheckIsolated(const ManagerTarget& target, int timeoutSeconds, Inspection* inspection) {
    inspection->checked = true;
    if (!inspection->scanFinished) {
        inspection->warnings.push_back("no plugin was checked: every scan of this folder stops where the listing "
                                       "process did");
        return;
    }
    // One group of positions per module, in registry order.
    std::map<long, std::vector<LONG>> groups;
    std::map<LONG, std::string> ids;
    for (const PluginRecord& plugin : inspection->plugins) {
        if (!inspection->CheckInFocus(plugin.position)) continue;
        groups[plugin.module].push_back(plugin.position);
        ids[plugin.position] = GuidText(plugin.desc.guid);
    }
    // Each module's checks in children of their own, --jobs modules at once, each into its own results.
    std::vector<const std::vector<LONG>*> positions;
    for (const auto& group : groups) positions.push_back(&group.second);
    std::vector<std::map<LONG, CheckResult>> groupResults(positions.size());
    RunAtOnce(positions.size(), target.childJobs, [&](size_t k) {
        CheckGroup(target, timeoutSeconds, *positions[k], ids, *inspection, &groupResults[k]);
    });
    std::map<LONG, CheckResult> results;
    for (const std::map<LONG, CheckResult>& found : groupResults) results.insert(found.begin(), found.end());
    for (const PluginRecord& plugin : inspection->plugins) {
        if (!inspection->CheckInFocus(plugin.position)) continue;
        auto found = results.find(plugin.position);
        if (found != results.end()) {
            inspection->checks.push_back(found->second);
        } else {
            CheckResult missing;
            missing.position = plugin.position;
            missing.summary = "not checked: the checking process reported nothing for it";
            inspection->checks.push_back(missing);
        }
    }
}

void ProbeSlotsIsolated(const ManagerTarget& target, int timeoutSeconds, Inspection* inspection) {
#if defined(_WIN64)
    // One calling convention: no record function can leave the stack off.
    (void)target;
    (void)timeoutSeconds;
    (void)inspection;
#else
    struct Probed {
        std::wstring path;
        std::map<LONG, CheckResult*> checks;  // by index within the module
        ChildReport report;
    };
    std::vector<Probed> probed;
    for (size_t i = 0; i < inspection->load.modules.size(); ++i) {
        const ModuleReport& module = inspection->load.modules[i];
        if (!module.kept || !inspection->InFocus(static_cast<long>(i))) continue;
        // A plugin that hung in its check would only hang the probe as well.
        std::map<LONG, CheckResult*> checks;  // by index within the module
        bool hung = false;
        for (CheckResult& check : inspection->checks) {
            if (check.position < 0 || static_cast<size_t>(check.position) >= inspection->plugins.size()) continue;
            const PluginRecord& plugin = inspection->plugins[static_cast<size_t>(check.position)];
            if (plugin.module != static_cast<long>(i) || plugin.duplicateOf >= 0) continue;
            checks[plugin.moduleIndex] = &check;
            hung = hung || check.outcome == CheckResult::Outcome::Hung;
        }
        if (checks.empty() || hung) continue;
        probed.push_back({module.path, std::move(checks), {}});
    }
    RunAtOnce(probed.size(), target.childJobs, [&](size_t k) {
        probed[k].report = Run({FromUtf8(kProbeChildOption), probed[k].path, FromUtf8(kSlotsOption)}, target,
                               timeoutSeconds);
    });
    for (Probed& each : probed) {
        std::map<LONG, CheckResult*>& checks = each.checks;
        const ChildReport& probe = each.report;
        std::map<LONG, std::string> wrong;
        for (const json& message : probe.messages) {
            if (!message.contains("slotStack")) continue;
            const json& stack = message["slotStack"];
            auto check = checks.find(stack["index"].get<LONG>());
            if (check == checks.end()) continue;
            std::string& words = wrong[check->first];
            words += (words.empty() ? "" : "; ") +
                     ExplainSlotStack(stack["slot"].get<int>(), stack["left"].get<int32_t>(),
                                      PluginWhich(*inspection, check->second->position));
        }
        for (const auto& found : wrong) {
            CheckResult& check = *checks[found.first];
            if (check.outcome == CheckResult::Outcome::Crashed) {
                check.summary += "; likely cause: " + found.second;
            } else {
                // The manager's calls happened not to fault here; a host's may.
                check.outcome = CheckResult::Outcome::Failed;
                check.summary = found.second + "; " + check.summary;
            }
        }
    }
#endif
}

}  // namespace inspect
