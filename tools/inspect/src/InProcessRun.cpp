/*
 * Scans and checks plugins in the inspector's own process, and turns a crash or a hang into a
 * report of what was found until then. InspectInProcess publishes its state in g_run, starts the
 * crash guard and the watchdog, then opens the session, scans, checks the plugins in focus and
 * closes. The log callback follows the scan line by line, moving the activity on and keeping each
 * registered description. If the guard or the watchdog fires, EndInProcess completes the
 * inspection from g_run and the current phase, prints it and returns the exit status.
 */
#include "InProcessRun.h"

#include <windows.h>

#include "AVPluginManager/LogLines.h"
#include "CrashGuard.h"
#include "Explain.h"
#include "FolderSurvey.h"
#include "HostLog/LogFormat.h"
#include "HostSide/HostPaths.h"
#include "LogMatch.h"
#include "ManagerSession.h"
#include "ModuleProbe.h"
#include "Output.h"
#include "RecordSlots.h"

namespace inspect {

namespace {

// What the crash and hang callbacks need to finish a report; they are handed only a text, so the
// rest has to be found here. The pointers are borrowed from InspectInProcess and its caller.
struct InProcessRun {
    // Null until the manager is open and again after it is closed, so its users test it first.
    ManagerSession* session = nullptr;
    Inspection* inspection = nullptr;
    const ModuleFolder* moduleFolder = nullptr;
    std::vector<AVPluginDesc> registered;  // as each registration line is written
    const Options* options = nullptr;
    LONG checking = -1;  // the registry position being checked
};

InProcessRun g_run;

// The plugin function that was running, "slot `pfnDestroy` of plugin #0
// 'Name' in AVPlugin_X.dll", or "" when no slot was being called.
std::string RunningSlot(const Inspection& inspection) {
    int slot = CurrentSlot();
    // Both are needed: the slot says which function was running, the registry position says whose
    // it is.
    if (slot < 0 || g_run.checking < 0) return {};
    return std::string("slot `") + SlotName(slot) + "` of " + PluginWhich(inspection, g_run.checking);
}

// Why a record function may crash outside its own module: on x86 a function
// of the wrong calling convention returns with the stack off, and the
// manager's code that called it is what then faults.
std::string LikelyCause(const Inspection& inspection, const std::string& what) {
#if defined(_WIN64)
    (void)inspection;
    (void)what;
    // 64-bit Windows builds ignore the cdecl and stdcall keywords, so a mismatch between them
    // cannot put the stack off.
    return {};
#else
    if (CurrentSlot() < 0 || g_run.checking < 0 || static_cast<size_t>(g_run.checking) >= inspection.plugins.size()) {
        return {};
    }
    const PluginRecord& plugin = inspection.plugins[static_cast<size_t>(g_run.checking)];
    if (plugin.module >= 0 && static_cast<size_t>(plugin.module) < inspection.load.modules.size()) {
        const std::wstring& path = inspection.load.modules[static_cast<size_t>(plugin.module)].path;
        std::string own = " in " + hostlog::ToUtf8(hostside::FileNameOf(path));
        // Compares the end of what with " in " and the plugin's file name. A fault described as
        // lying in AVPlugin_X.dll itself is the plugin's own, and the calling convention hint
        // would mislead there.
        if (what.size() >= own.size() && what.compare(what.size() - own.size(), own.size(), own) == 0) return {};
    }
    return "; likely cause: the fault is outside the plugin's code, as when a function of the wrong calling "
           "convention (cdecl, not AVPLUGIN_CALL) returns with its arguments left on the stack; --isolate checks "
           "the stack after each of the plugin's functions";
#endif
}

// Reports what was found so far with the plugin that crashed or hung named,
// and gives the exit status; the process ends right after.
UINT EndInProcess(bool hung, const std::string& what) {
    Inspection& inspection = *g_run.inspection;
    CheckResult::Outcome outcome = hung ? CheckResult::Outcome::Hung : CheckResult::Outcome::Crashed;
    std::string activity = Activity();
    Phase phase = CurrentPhase();
    // Taken before the phases are told apart, because the scanning branch rebuilds the load report
    // from these lines.
    if (g_run.session != nullptr) inspection.log = g_run.session->Log().Lines();
    if (phase == Phase::Scanning && g_run.session != nullptr) {
        // Scan fills the report and the plugin list only after InitPlugins returns. A run that
        // ends inside that call has to build both here, from the log so far and the descriptions
        // kept by the log callback. The load report comes first, since AddRegistry reads its
        // registrations.
        inspection.load = ReadLoadReport(inspection.log);
        AddRegistry(g_run.registered, &inspection);
        inspection.scanFinished = false;
        // The last module in the log with no end to its loading is the one that was running, so
        // the problem is booked on it. With no such module the blame stays open and a warning is
        // given instead.
        if (!inspection.load.modules.empty() && inspection.load.modules.back().Unfinished()) {
            ProblemKind kind = hung ? ProblemKind::Hung : ProblemKind::Crashed;
            inspection.load.modules.back().problems.push_back(Problem(kind, -1, 0, what));
        } else {
            inspection.warnings.push_back(std::string("the inspection ") + (hung ? "hung" : "crashed") + " while " +
                                          activity + ": " + what);
        }
        if (!inspection.load.root.empty()) inspection.untried = Untried(inspection.load.root, inspection.load.modules);
    } else if (phase == Phase::Checking && g_run.checking >= 0) {
        // The plugin being checked gets the result CheckPlugin never returned, with the record
        // function that was running when one is known.
        CheckResult result;
        result.position = g_run.checking;
        result.outcome = outcome;
        std::string running = RunningSlot(inspection);
        if (!running.empty()) activity += ", in " + running;
        result.summary = std::string(hung ? "hung" : "crashed") + " while its instances were created and released: " +
                         what + (running.empty() ? "" : ", in " + running) +
                         (hung ? std::string() : LikelyCause(inspection, what));
        inspection.checks.push_back(result);
        for (const PluginRecord& plugin : inspection.plugins) {
            // Checks run in registry order, so earlier positions already have their results. With
            // five plugins in focus and #2 hung, #3 and #4 are listed as not checked.
            if (plugin.position <= g_run.checking || !inspection.CheckInFocus(plugin.position)) continue;
            CheckResult skipped;
            skipped.position = plugin.position;
            skipped.summary = "not checked: the run was ended when plugin #" + std::to_string(g_run.checking) +
                              (hung ? " hung" : " crashed");
            inspection.checks.push_back(skipped);
        }
    } else {
        // Ends during closing come here, as do those too early for a session: no single plugin can
        // be named, so only the activity is told.
        inspection.warnings.push_back(std::string("the inspection ") + (hung ? "hung" : "crashed") + " while " +
                                      activity + ": " + what);
    }
    std::string message = std::string("a plugin ") + (hung ? "hung" : "crashed") + " the inspection: " + what +
                          ", while " + activity;
    inspection.ended = message;
    // Must come before Finish, so that the printed report names the user's file.
    if (g_run.moduleFolder != nullptr) g_run.moduleFolder->Restore(&inspection);
    Finish(*g_run.options, inspection);
    PrintError("error: " + message + (hung ? "; in-process code cannot be abandoned safely, so the run was ended" : "") +
               "; run again with --isolate to check every module in a process of its own.");
    return kExitCrashedOrHung;
}

UINT ReportCrash(const std::string& description) { return EndInProcess(false, description); }

UINT ReportHang(const std::string&) {
    // Ignores the watchdog's text and states the limit that was exceeded. The options are read
    // from g_run, which is why they are set before the watchdog starts.
    return EndInProcess(true, "no answer within " + std::to_string(g_run.options->timeoutSeconds) + " s (--timeout)");
}

// Moves the run to its next step. The position is changed under the lock because the watchdog may
// report while this thread is working, and the lock is released before SetActivity is called.
void SetPhase(Phase phase, LONG checking, const std::string& activity) {
    {
        ProgressLock hold;
        g_run.checking = checking;
    }
    SetActivity(phase, activity);
}

// The null slot of each refused record, asked of the module the manager keeps loaded.
void NameNullSlots(Inspection* inspection) {
    // Has to run between Scan and the closing of the session, while the modules are still loaded.
    // Several null slots of one record are joined with commas into the problem's detail.
    for (ModuleReport& module : inspection->load.modules) {
        for (Problem& problem : module.problems) {
            if (problem.kind != ProblemKind::NullFunction) continue;
            std::string slots;
            for (const std::string& slot : NullSlotsInProcess(module.path, problem.index)) {
                slots += (slots.empty() ? "" : ", ") + slot;
            }
            problem.detail = slots;
        }
    }
}

}  // namespace

bool InspectInProcess(const ManagerTarget& target, const Options& options, const ModuleFolder* moduleFolder,
                      Inspection* inspection) {
    // Set before the guard and the watchdog are started, since their callbacks use these pointers
    // without testing inspection or options.
    g_run.inspection = inspection;
    g_run.options = &options;
    g_run.moduleFolder = moduleFolder;
    InstallCrashGuard(ReportCrash);
    StartWatchdog(static_cast<DWORD>(options.timeoutSeconds) * 1000u, ReportHang);
    // Live lines are held back for JSON output, so that they do not mix with the document.
    bool liveLog = options.log && !options.json;
    ManagerSession session([liveLog](const std::wstring& line) {
        if (liveLog) Print("log | " + hostlog::ToUtf8(line));
        // Each plugin is kept as soon as it is registered, so a report made
        // after a hang later in the scan still lists it.
        LogValues values;
        // Each module the manager tries restarts the watchdog's clock, so the
        // time limit is per module, not for the whole folder.
        if (MatchLine(AVPluginManager::LogLines::kTryLoad, line, &values)) {
            SetActivity(Phase::Scanning, "the manager loaded " + hostlog::ToUtf8(values[0]));
            return;
        }
        // Log lines written while the session is still opening find no session here and are only
        // printed.
        IAVPluginManager* manager = g_run.session != nullptr ? g_run.session->Manager() : nullptr;
        if (manager == nullptr || !MatchLine(AVPluginManager::LogLines::kRegistered, line, &values)) return;
        ProgressLock hold;
        // Catches up from the number already kept to the manager's count, so a missed line is made
        // good at the next one. A failed read must break the loop, because the list would not grow
        // and the condition would stay true.
        for (LONG count = manager->GetPluginCount(); static_cast<LONG>(g_run.registered.size()) < count;) {
            AVPluginDesc desc = {};
            if (FAILED(manager->GetPluginInfo(static_cast<LONG>(g_run.registered.size()), &desc))) break;
            g_run.registered.push_back(desc);
        }
    });
    SetPhase(Phase::Scanning, -1, "the manager loaded the plugin modules");
    if (!session.Open(target.dll)) {
        StopWatchdog();
        Unusable(options, session.Error(), ManagerAdvice(target.dll));
        return false;
    }
    // Set before Scan, because the log callback reaches the manager through it while the modules
    // load.
    g_run.session = &session;
    inspection->dllPath = target.dll;
    Scan(session, target.root, inspection);
    NameNullSlots(inspection);
    if (!options.plugin.empty()) inspection->focus = FindPlugin(*inspection, options.plugin);
    // A plugin that was asked for but not found leaves focus negative; nothing is checked then,
    // rather than everything.
    if (options.check && (options.plugin.empty() || inspection->focus >= 0)) {
        inspection->checked = true;
        for (const PluginRecord& plugin : inspection->plugins) {
            if (!inspection->CheckInFocus(plugin.position)) continue;
            SetPhase(Phase::Checking, plugin.position,
                     "checking plugin #" + std::to_string(plugin.position) + " (" +
                         hostlog::ToUtf8(DescName(plugin.desc)) + ")");
            CheckResult result = CheckPlugin(session.Manager(), plugin);
            // Held only to store the result. Around CheckPlugin it would be kept for as long as a
            // plugin hangs.
            ProgressLock hold;
            inspection->checks.push_back(result);
        }
    }
    SetPhase(Phase::Closing, -1, "the manager was released and unloaded the plugin modules");
    session.Close();
    // Read after Close, so that the lines written while the plugins were unloaded are included.
    inspection->log = session.Log().Lines();
    StopWatchdog();
    // session is a local object, so the pointer is cleared before it goes away.
    g_run.session = nullptr;
    return true;
}

}  // namespace inspect
