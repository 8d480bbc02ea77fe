/*
 * Turns a finished Inspection into the text a person reads or the JSON a program reads. TextReport
 * and JsonReport walk the same plugins, modules, checks and notes, asking InFocus and CheckInFocus
 * what to leave out, and both close with the sentence from ResultLine. The helpers keep the
 * wording alike in both forms: ShownPath shortens paths, and Explain and ManagerReason supply the
 * words for a problem. The functions take the Inspection as const and hand back strings, so
 * loading and checking must be complete before they are called.
 */
#include "Report.h"

#include <algorithm>
#include <cwctype>

#include <nlohmann/json.hpp>

#include "HostLog/LogFormat.h"
#include "HostSide/HostText.h"

namespace inspect {

namespace {

using hostside::Lower;

// Raised whenever a field changes meaning or goes away; new fields keep it.
// 2: typeText, flagsText, instanceRule, notes, untried, unloadChecks, moduleFile, focus.
const int kSchemaVersion = 2;

using hostlog::ToUtf8;

// A count of 1 picks the singular, and 0 takes the plural: "1 module", "0 modules".
std::string Plural(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Columns are padded by character count, which suits the names plugins use.
class Table {
public:
    // Rows may differ in length; Render gives a column to each cell of the longest row.
    void Add(std::vector<std::wstring> row) { m_rows.push_back(std::move(row)); }

    // Needs two passes, because a column's width is known only after the last row has been
    // measured. The first pass widens the list of widths as longer rows turn up, with new columns
    // starting at 0.
    std::string Render(const std::string& indent) const {
        std::vector<size_t> widths;
        for (const auto& row : m_rows) {
            widths.resize(std::max(widths.size(), row.size()));
            for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
        }
        std::string text;
        for (const auto& row : m_rows) {
            std::wstring line;
            for (size_t i = 0; i < row.size(); ++i) {
                line += row[i];
                // The width is the largest cell of its column, so the subtraction cannot go below
                // zero. In a column 10 wide, a cell of 4 characters gets 10 - 4 + 2 = 8 spaces.
                // The last cell of a row is not padded, which avoids trailing blanks.
                if (i + 1 < row.size()) line += std::wstring(widths[i] - row[i].size() + 2, L' ');
            }
            // Conversion waits until the line is padded: in UTF-8 one character may take several
            // bytes, and widths counted in bytes would push the columns out of line.
            text += indent + ToUtf8(line) + "\n";
        }
        return text;
    }

private:
    std::vector<std::vector<std::wstring>> m_rows;
};

std::wstring Wide(const std::string& text) { return hostlog::FromUtf8(text); }

// A negative module index means the plugin could not be tied to a module, and it must be caught
// before the cast, which would turn it into a huge subscript.
std::wstring ModuleColumn(const Inspection& inspection, const PluginRecord& plugin) {
    if (plugin.module < 0) return L"(unknown)";
    return ShownPath(inspection.load.modules[static_cast<size_t>(plugin.module)].path, inspection.load.root);
}

// How long the manager's probe took over the module, after its line in the text report.
std::string ProbeTime(const ModuleReport& module) {
    // A negative time means there is no probe time to show. Otherwise the hundredths are cut, not
    // rounded: 1239 ms gives 1239 / 1000 = 1 and 239 / 10 = 23, shown as 1.23 s.
    if (module.probeMs < 0) return std::string();
    char text[48];
    std::snprintf(text, sizeof(text), "  [probe %ld.%02ld s]", module.probeMs / 1000, module.probeMs % 1000 / 10);
    return text;
}

// A module's state in the text report.
std::string ModuleState(const ModuleReport& module) {
    // A crash or hang is looked for first, so that it is named even when the module also counts as
    // refused. If a module has both, the earlier one in its problem list wins. What remains is
    // REFUSED, ok for no problems, or PARTLY for a module that has problems without being refused.
    for (const Problem& problem : module.problems) {
        if (problem.kind == ProblemKind::Crashed) return "CRASHED";
        if (problem.kind == ProblemKind::Hung) return "HUNG";
    }
    return module.Refused() ? "REFUSED" : module.problems.empty() ? "ok" : "PARTLY";
}

// The check's outcome in the text report, four letters wide.
std::string CheckWord(CheckResult::Outcome outcome) {
    // There is no default case; a value outside the enumerators falls through to the return below
    // and reads as a failure, not as a pass.
    switch (outcome) {
        case CheckResult::Outcome::Passed: return "pass";
        case CheckResult::Outcome::Failed: return "FAIL";
        case CheckResult::Outcome::Crashed: return "CRSH";
        case CheckResult::Outcome::Hung: return "HUNG";
    }
    return "FAIL";
}

// Picks the closing sentence by going from the special to the general: nothing found, a pass with
// one plugin in focus, a pass of the whole root, then failure. The order matters, since an empty
// root is reported as a failure here before Passed() is asked.
std::string ResultLine(const Inspection& inspection) {
    size_t kept = inspection.load.modules.size() - inspection.RefusedModules();
    if (inspection.plugins.empty() && inspection.load.modules.empty()) {
        return "Result: FAILED - no plugin module found in " + ToUtf8(inspection.load.root) +
               "; put AVPlugin_*.dll modules there, or pass the folder that holds them.";
    }
    if (inspection.Passed() && inspection.focus >= 0) {
        return "Result: OK - plugin #" + std::to_string(inspection.focus) +
               (inspection.checked ? " and its module passed every check." : " and its module loaded; run with --check to create it.");
    }
    // A pass has three endings. Without checks it suggests --check, with checks and no accepted
    // leak it says so plainly, and accepted unload leaks are counted in the sentence so that the
    // warning is not lost in an OK.
    if (inspection.Passed()) {
        size_t accepted = 0;
        for (const UnloadCheck& check : inspection.unloadChecks) accepted += check.leakAccepted ? 1 : 0;
        return "Result: OK - " + Plural(inspection.plugins.size(), "plugin", "plugins") + " from " +
               Plural(kept, "module", "modules") +
               (!inspection.checked ? "; run with --check to create each one."
                : accepted == 0   ? ", every check passed."
                                  : ", every check passed; " + Plural(accepted, "unload leak", "unload leaks") +
                                      " accepted as a warning (--allow-unload-leak).");
    }
    // From here on the inspection has not passed, and each kind of trouble adds its own phrase.
    // One refused module and two failed checks read "1 module refused, 2 checks failed".
    std::vector<std::string> parts;
    if (inspection.RefusedModules() > 0) parts.push_back(Plural(inspection.RefusedModules(), "module refused", "modules refused"));
    // Refused modules are taken out so that they are not named twice: 3 modules with problems, 1
    // of them refused, leaves 2. The numbers are unsigned, so this relies on ModulesWithProblems()
    // counting the refused ones as well.
    size_t partial = inspection.ModulesWithProblems() - inspection.RefusedModules();
    if (partial > 0) parts.push_back(Plural(partial, "module with refused plugins", "modules with refused plugins"));
    if (inspection.FailedChecks() > 0) parts.push_back(Plural(inspection.FailedChecks(), "check failed", "checks failed"));
    // Skipped files and warnings belong to the scan as a whole, so with one plugin in focus they
    // are kept out of its result, just as TextReport leaves out their lines.
    if (!inspection.load.scanProblems.empty() && inspection.focus < 0) parts.push_back(Plural(inspection.load.scanProblems.size(), "folder or file skipped", "folders or files skipped"));
    if (!inspection.warnings.empty() && inspection.focus < 0) parts.push_back(Plural(inspection.warnings.size(), "warning", "warnings"));
    if (inspection.plugins.empty()) parts.push_back("no plugin registered");
    // Inserted at the front, ahead of the phrases already gathered, because a crash or hang is the
    // first thing the reader should learn.
    if (inspection.CrashedOrHung()) parts.insert(parts.begin(), "a plugin crashed or hung");
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
    return "Result: FAILED - " + joined + "; fix what is listed above (or remove those modules) and run again.";
}


// The pointer leads into the inspection's own module list, so it is good only while that list
// lives unchanged. It is null for a plugin with no known module.
const ModuleReport* ModuleOf(const Inspection& inspection, const PluginRecord& plugin) {
    return plugin.module >= 0 ? &inspection.load.modules[static_cast<size_t>(plugin.module)] : nullptr;
}

// Searches by position instead of using it as a subscript, because a plugin may have no check at
// all; the caller then gets null.
const CheckResult* CheckOf(const Inspection& inspection, LONG position) {
    for (const CheckResult& check : inspection.checks) {
        if (check.position == position) return &check;
    }
    return nullptr;
}

// One plugin with every field, for --plugin and for a module file as ROOT.
std::string DetailView(const Inspection& inspection, const PluginRecord& plugin) {
    const AVPluginDesc& desc = plugin.desc;
    // The type is given as decimal, hexadecimal and characters. This string ends with an open
    // quote, which the Type line below closes after adding the characters.
    std::string number = std::to_string(desc.type) + " = " + hostside::Hex(desc.type) + " = '";
    std::string reserved = hostside::Hex(desc.reserved1) + " " + hostside::Hex(desc.reserved2);
    const ModuleReport* module = ModuleOf(inspection, plugin);
    std::string text = "Plugin #" + std::to_string(plugin.position) + ": " + ToUtf8(DescName(desc)) + "\n";
    text += "  Identifier:     " + GuidText(desc.guid) + "\n";
    text += "  Name:           " + ToUtf8(DescName(desc)) + "\n";
    text += "  Type:           " + number + TypeChars(desc.type) + "'\n";
    text += "  Flags:          " + FlagsDecoded(desc.flags) + "\n";
    text += "  Instance rule:  " + InstanceRule(desc.flags) + "\n";
    text += "  Module:         " + (module != nullptr ? ToUtf8(module->path) + " (plugin index " +
                                                            std::to_string(plugin.moduleIndex) + " of the module)"
                                                      : std::string("(unknown)")) + "\n";
    text += "  Reserved:       " + std::string(reserved) + "\n";
    if (plugin.duplicateOf >= 0) {
        text += "  Duplicate:      plugin #" + std::to_string(plugin.duplicateOf) + " has the same identifier\n";
    }
    // The line appears only when checks were run, and a plugin without a result then says "not
    // checked" instead of passing silently.
    if (inspection.checked) {
        const CheckResult* check = CheckOf(inspection, plugin.position);
        text += "  Check:          " + (check != nullptr ? CheckWord(check->outcome) + " - " + check->summary
                                                          : std::string("not checked")) + "\n";
    }
    return text;
}

// An accepted leak shows "warn" in place of the outcome, four letters like those of CheckWord, so
// the lines stay aligned. The check's module index is used as a subscript without a test and must
// name a real module.
std::string UnloadCheckLine(const Inspection& inspection, const UnloadCheck& check) {
    std::string module = ToUtf8(ShownPath(inspection.load.modules[static_cast<size_t>(check.module)].path,
                                          inspection.load.root));
    return "  " + (check.leakAccepted ? std::string("warn") : CheckWord(check.outcome)) + "  unload " + module + ": " +
           check.summary + "\n";
}

}  // namespace

std::wstring ShownPath(const std::wstring& path, const std::wstring& root) {
    if (!root.empty() && path.size() > root.size() && Lower(path.substr(0, root.size())) == Lower(root)) {
        return path.substr(root.size());
    }
    return path;
}

// Builds the report from top to bottom: manager and root, plugins, modules with their problems,
// notes, checks, and the result as the last line.
std::string TextReport(const Inspection& inspection) {
    const LoadReport& load = inspection.load;
    std::string text = "Plugin manager: " + ToUtf8(inspection.dllPath) + " (version " + VersionText(inspection.version) + ")\n";
    if (!inspection.moduleFile.empty()) {
        text += "Module file:    " + ToUtf8(inspection.moduleFile) + " (scanned in a folder of its own)\n";
    } else {
        text += "Plugin root:    " + ToUtf8(load.root) + "\n";
    }
    // The timeout doubles as the sign of isolation: zero or less means that no isolation line is
    // printed.
    if (inspection.isolationTimeout > 0) {
        text += std::string("Isolation:      ") +
                (inspection.describedByProbe ? "modules described by the manager's probe (avplugin-scan.exe), " : "") +
                "plugin code ran in child processes, " + std::to_string(inspection.isolationTimeout) +
                " s each at most\n";
    }
    text += "\n";

    // With one plugin in focus or a module file as root, each plugin gets its full detail view;
    // otherwise the table further down lists them one per line. The two conditions are opposites,
    // so a plugin is not printed in both forms.
    if (inspection.focus >= 0 || !inspection.moduleFile.empty()) {
        for (const PluginRecord& plugin : inspection.plugins) {
            if (inspection.CheckInFocus(plugin.position)) text += DetailView(inspection, plugin) + "\n";
        }
        if (inspection.plugins.empty()) text += "Plugins: 0\n";
    } else {
        text += "Plugins: " + std::to_string(inspection.plugins.size()) + "\n";
    }
    if (!inspection.plugins.empty() && inspection.focus < 0 && inspection.moduleFile.empty()) {
        Table table;
        table.Add({L"#", L"Identifier", L"Name", L"Type", L"Flags", L"Module"});
        for (const PluginRecord& plugin : inspection.plugins) {
            table.Add({std::to_wstring(plugin.position), Wide(GuidText(plugin.desc.guid)), DescName(plugin.desc),
                       Wide(TypeText(plugin.desc.type)), Wide(FlagsText(plugin.desc.flags)),
                       ModuleColumn(inspection, plugin)});
        }
        text += table.Render("  ");
    }

    // Modules outside the focus are neither counted here nor listed below.
    size_t shown = 0;
    for (size_t i = 0; i < load.modules.size(); ++i) shown += inspection.InFocus(static_cast<long>(i)) ? 1 : 0;
    bool detailed = inspection.focus >= 0 || !inspection.moduleFile.empty();  // a blank line ends each detail view
    // The modules a crashed or hung scan never reached are found too, so that the counts add up.
    size_t untried = inspection.focus < 0 ? inspection.untried.size() : 0;
    // With 5 modules shown, 1 of them refused, and 2 untried, this reads 7 found, 4 loaded, 1
    // refused, 2 untried, and 4 + 1 + 2 makes 7 again. The subtraction is unsigned, so
    // RefusedModules() must not count a module outside the focus.
    text += (inspection.focus >= 0 ? "Module: " : detailed ? "Modules: " : "\nModules: ") +
            std::to_string(shown + untried) + " found, " + std::to_string(shown - inspection.RefusedModules()) +
            " loaded, " + std::to_string(inspection.RefusedModules()) + " refused";
    if (untried > 0) text += ", " + std::to_string(untried) + " untried";
    if (inspection.focus >= 0 && load.modules.size() > shown) {
        text += " (" + Plural(load.modules.size() - shown, "other module", "other modules") + " not shown)";
    }
    text += "\n";
    for (size_t i = 0; i < load.modules.size(); ++i) {
        if (!inspection.InFocus(static_cast<long>(i))) continue;
        const ModuleReport& module = load.modules[i];
        std::string state = ModuleState(module);
        // A module whose records were all invalid is tested for first, because a count of its
        // plugins would not tell why there are none. A module that was not kept gets no remark
        // here; its state and problems say enough.
        std::string plugins = module.EveryRecordRefused() ? "  (refused: every record was invalid)"
                              : module.kept               ? "  (" + Plural(module.registered.size(), "plugin", "plugins") + ")"
                                                          : "";
        char head[16];
        // Two spaces, the state padded to eight and one more space make 11 columns, the same
        // indent as the "why" and "fix" lines and the width of the UNTRIED, SKIPPED and WARNING
        // heads. The 16 bytes hold this for the states ModuleState returns; a longer word would be
        // cut short.
        std::snprintf(head, sizeof(head), "  %-8s ", state.c_str());
        text += head + ToUtf8(ShownPath(module.path, load.root)) + plugins + ProbeTime(module) + "\n";
        for (const Problem& problem : module.problems) {
            Explanation why = Explain(problem, module.path);
            text += "           why: " + why.reason + "\n";
            // ManagerReason gives an empty string when it has nothing to add, and the probe line
            // is then dropped.
            std::string manager = ManagerReason(problem);
            if (!manager.empty()) text += "           probe: " + manager + "\n";
            text += "           fix: " + why.advice + "\n";
        }
    }
    for (const std::wstring& path : inspection.untried) {
        text += "  UNTRIED  " + ToUtf8(ShownPath(path, load.root)) + "\n";
        text += "           why: the scan stopped at the module above that crashed or hung, before it reached this one\n";
    }
    if (inspection.focus < 0) {
        for (const std::wstring& line : load.scanProblems) text += "  SKIPPED  " + ToUtf8(line) + "\n";
        for (const std::string& warning : inspection.warnings) text += "  WARNING  " + warning + "\n";
    }
    if (!inspection.notes.empty()) {
        text += "\nNotes: " + std::to_string(inspection.notes.size()) + " (not counted as failures)\n";
        for (const Note& note : inspection.notes) text += "  NOTE     " + note.text + "\n";
    }

    if (inspection.checked) {
        // Plugin checks and unload checks share one total, and passes are what is left after the
        // failures. FailedChecks() therefore has to cover the same two lists under the same focus,
        // or the unsigned subtraction goes wrong.
        size_t total = 0;
        for (const CheckResult& check : inspection.checks) total += inspection.CheckInFocus(check.position) ? 1 : 0;
        for (const UnloadCheck& check : inspection.unloadChecks) total += inspection.InFocus(check.module) ? 1 : 0;
        text += "\nChecks: " + std::to_string(total - inspection.FailedChecks()) + " passed, " +
                std::to_string(inspection.FailedChecks()) + " failed\n";
        for (const CheckResult& check : inspection.checks) {
            if (!inspection.CheckInFocus(check.position)) continue;
            // The check's position serves directly as a subscript, so the plugins must be stored
            // in order of position, with none missing.
            const PluginRecord& plugin = inspection.plugins[static_cast<size_t>(check.position)];
            text += "  " + CheckWord(check.outcome) + "  #" + std::to_string(check.position) + " " +
                    ToUtf8(DescName(plugin.desc)) + ": " + check.summary + "\n";
        }
        for (const UnloadCheck& check : inspection.unloadChecks) {
            if (inspection.InFocus(check.module)) text += UnloadCheckLine(inspection, check);
        }
    }
    if (!inspection.ended.empty()) text += "\nEnded: " + inspection.ended + "\n";
    text += "\n" + ResultLine(inspection) + "\n";
    return text;
}

// Builds the document key by key, using the same focus tests as the text report. Keys that depend
// on the run, such as focus, checks and log, are absent when they do not apply, while an unknown
// value under a fixed key is written as null. Changing what a key means calls for a higher
// kSchemaVersion.
std::string JsonReport(const Inspection& inspection, bool withLog) {
    using nlohmann::json;
    const LoadReport& load = inspection.load;
    json document;
    document["schemaVersion"] = kSchemaVersion;
    // The library turns a braced list into an object when each element is a pair that starts with
    // a string, and into an array otherwise. So this becomes an object with a path and a version,
    // and the version is an array of three numbers.
    document["manager"] = {{"path", ToUtf8(inspection.dllPath)},
                           {"version", {inspection.version[0], inspection.version[1], inspection.version[2]}}};
    document["root"] = ToUtf8(load.root);
    document["moduleFile"] = inspection.moduleFile.empty() ? json() : json(ToUtf8(inspection.moduleFile));
    if (inspection.focus >= 0) document["focus"] = inspection.focus;
    document["isolated"] = inspection.isolationTimeout > 0;
    if (inspection.isolationTimeout > 0) {
        document["timeoutSeconds"] = inspection.isolationTimeout;
        document["describedByProbe"] = inspection.describedByProbe;
        if (inspection.describedByProbe) document["probesAtOnce"] = inspection.mostProbes;
    }

    // Created as an array explicitly: a plain json value is null, and would be written as null
    // instead of [] when there are no plugins.
    json plugins = json::array();
    for (const PluginRecord& plugin : inspection.plugins) {
        if (!inspection.CheckInFocus(plugin.position)) continue;
        json entry = {{"index", plugin.position},
                      {"id", GuidText(plugin.desc.guid)},
                      {"name", ToUtf8(DescName(plugin.desc))},
                      {"type", plugin.desc.type},
                      {"typeText", TypeChars(plugin.desc.type)},
                      {"flagsText", FlagsDecoded(plugin.desc.flags)},
                      {"instanceRule", InstanceRule(plugin.desc.flags)},
                      {"flags", plugin.desc.flags},
                      {"multiInstance", (plugin.desc.flags & AVPF_MULTI_INSTANCE) != 0},
                      {"reserved1", plugin.desc.reserved1},
                      {"reserved2", plugin.desc.reserved2},
                      {"module", plugin.module >= 0 ? json(ToUtf8(load.modules[static_cast<size_t>(plugin.module)].path)) : json()},
                      {"moduleIndex", plugin.moduleIndex}};
        if (plugin.duplicateOf >= 0) entry["duplicateOf"] = plugin.duplicateOf;
        plugins.push_back(entry);
    }
    document["plugins"] = plugins;

    json modules = json::array();
    for (size_t i = 0; i < load.modules.size(); ++i) {
        if (!inspection.InFocus(static_cast<long>(i))) continue;
        const ModuleReport& module = load.modules[i];
        json problems = json::array();
        for (const Problem& problem : module.problems) {
            Explanation why = Explain(problem, module.path);
            // The kind is the code from Explain, not the number of the enumerator, so reordering
            // ProblemKind does not by itself change the output.
            json entry = {{"kind", why.code}, {"reason", why.reason}, {"advice", why.advice}};
            // A negative index is left out instead of being written as a position, and the error
            // number is given only for a failed load.
            if (problem.index >= 0) entry["index"] = problem.index;
            if (problem.kind == ProblemKind::LoadFailed) entry["error"] = problem.error;
            std::string manager = ManagerReason(problem);
            if (!manager.empty()) entry["probeReason"] = manager;
            problems.push_back(entry);
        }
        // There are three states here against five in the text: a crash or hang has no status of
        // its own and has to be read from the problems. A missing probe time is null, which keeps
        // it apart from a probe that took 0 ms.
        modules.push_back({{"path", ToUtf8(module.path)},
                           {"relativePath", ToUtf8(ShownPath(module.path, load.root))},
                           {"status", module.Refused() ? "refused" : module.problems.empty() ? "loaded" : "partly"},
                           {"plugins", module.registered},
                           {"probeMs", module.probeMs >= 0 ? json(module.probeMs) : json()},
                           {"problems", problems}});
    }
    document["modules"] = modules;

    // Skipped files, warnings, untried modules and notes are written whatever the focus, unlike in
    // the text report, which leaves skipped files and warnings out when one plugin is in focus.
    json skipped = json::array();
    for (const std::wstring& line : load.scanProblems) skipped.push_back(ToUtf8(line));
    document["skipped"] = skipped;
    document["warnings"] = inspection.warnings;
    json untried = json::array();
    for (const std::wstring& path : inspection.untried) untried.push_back(ToUtf8(path));
    document["untried"] = untried;
    json notes = json::array();
    for (const Note& note : inspection.notes) {
        notes.push_back({{"kind", note.kind}, {"path", ToUtf8(note.path)}, {"text", note.text}});
    }
    document["notes"] = notes;

    // Without a check run both check lists are absent, so a reader can tell "not checked" from
    // "checked, with nothing to list", which gives an empty array.
    if (inspection.checked) {
        json checks = json::array();
        for (const CheckResult& check : inspection.checks) {
            if (!inspection.CheckInFocus(check.position)) continue;
            checks.push_back({{"index", check.position},
                              {"id", GuidText(inspection.plugins[static_cast<size_t>(check.position)].desc.guid)},
                              {"passed", check.Passed()},
                              {"outcome", OutcomeWord(check.outcome)},
                              {"summary", check.summary}});
        }
        document["checks"] = checks;
        json unloads = json::array();
        for (const UnloadCheck& check : inspection.unloadChecks) {
            if (!inspection.InFocus(check.module)) continue;
            unloads.push_back({{"module", ToUtf8(load.modules[static_cast<size_t>(check.module)].path)},
                               {"passed", check.Passed()},
                               {"outcome", check.leakAccepted ? "warning" : OutcomeWord(check.outcome)},
                               {"cycles", check.cycles},
                               {"tlsSlotsPerUnload", check.tlsSlots},
                               {"handlesPerUnload", check.handles},
                               {"bytesPerUnload", check.bytes},
                               {"stayedLoaded", check.stayedLoaded},
                               {"summary", check.summary}});
        }
        document["unloadChecks"] = unloads;
    }
    if (withLog) {
        json log = json::array();
        for (const std::wstring& line : inspection.log) {
            // Takes off one closing line feed, since each array element is already a line of its
            // own. The test for an empty line must come first, because back() on an empty string
            // is undefined.
            std::wstring trimmed = !line.empty() && line.back() == L'\n' ? line.substr(0, line.size() - 1) : line;
            log.push_back(ToUtf8(trimmed));
        }
        document["log"] = log;
    }
    if (!inspection.ended.empty()) document["error"] = inspection.ended;
    // Stricter than Passed() alone: a crash, a hang or an inspection that ended early makes this
    // false too.
    document["passed"] = inspection.Passed() && !inspection.CrashedOrHung() && inspection.ended.empty();
    document["summary"] = ResultLine(inspection);
    // Indents by 2 and leaves non-ASCII characters as UTF-8. The replace handler puts a
    // replacement character where a string holds invalid UTF-8; the default handler would throw,
    // and one bad plugin name would cost the whole report.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// For when there is no Inspection to report. It uses the same schemaVersion, passed and error keys
// as JsonReport, so a program can test for failure in the same way in both documents.
std::string JsonError(const std::string& message) {
    nlohmann::json document = {{"schemaVersion", kSchemaVersion}, {"passed", false}, {"error", message}};
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Reads three consecutive values, so the pointer must lead to at least that many. The first is
// written in hexadecimal and the others in decimal, while the JSON report gives all three as plain
// numbers.
std::string VersionText(const DWORD* version) {
    return hostside::Hex(version[0]) + " " + std::to_string(version[1]) + " " + std::to_string(version[2]);
}

}  // namespace inspect
