/*
 * Turns what the manager and its log say into an inspection: which plugins there are, which module
 * each came from, and whether their instances behave as described. Scan runs the manager, parses
 * its log and then matches registry entries with the log's registrations, so the load report must
 * be in place before AddRegistry runs. CheckPlugin creates and releases instances through a helper
 * that also marks the record slot in use for crash reports. The verdicts are computed on demand
 * from the stored problems, warnings and checks, narrowed to the plugin in focus when there is
 * one. The remaining functions find plugins and word their fields.
 */
#include "Inspection.h"

#include <cstdio>
#include <cctype>

#include "CrashGuard.h"
#include "HostLog/LogFormat.h"
#include "HostSide/HostPaths.h"

namespace inspect {

namespace {

using hostside::Hex;

// Names the codes a reader is likely to know; any other is given in hex, so no code is lost.
std::string ResultText(HRESULT hr) {
    switch (hr) {
        case S_OK: return "S_OK";
        case E_FAIL: return "E_FAIL";
        case E_UNEXPECTED: return "E_UNEXPECTED";
        case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
        case E_NOINTERFACE: return "E_NOINTERFACE";
        case E_POINTER: return "E_POINTER";
        default: return Hex(static_cast<DWORD>(hr));
    }
}

// The record slot the manager calls while one of its calls below runs, for a crash report.
class SlotCall {
public:
    explicit SlotCall(int slot) { SetSlot(slot); }
    // Goes back to no slot, not to the slot set before, so these objects must not be nested.
    ~SlotCall() { SetSlot(-1); }
    SlotCall(const SlotCall&) = delete;
    SlotCall& operator=(const SlotCall&) = delete;
};

// Instances created during one check, released on every way out.
class Instances {
public:
    // The manager is borrowed and must outlive this object, whose destructor still calls it.
    explicit Instances(IAVPluginManager* manager) : m_manager(manager) {}
    ~Instances() {
        // Marks the destroy slot for the whole loop, so a crash during this cleanup is also put
        // down to the plugin's destroy function.
        SlotCall call(AVPLUGIN_SLOT_Destroy);
        for (IAVPlugin* plugin : m_live) m_manager->ReleasePlugin(plugin);
    }
    Instances(const Instances&) = delete;
    Instances& operator=(const Instances&) = delete;

    HRESULT Create(const GUID& id, IAVPlugin** plugin) {
        *plugin = nullptr;
        SlotCall call(AVPLUGIN_SLOT_Create);
        HRESULT hr = m_manager->CreatePlugin(&id, 0, plugin);
        // Only a success that also gave an object is recorded; there is nothing to release
        // otherwise.
        if (SUCCEEDED(hr) && *plugin != nullptr) m_live.push_back(*plugin);
        return hr;
    }
    HRESULT Release(IAVPlugin* plugin) {
        for (size_t i = 0; i < m_live.size(); ++i) {
            // Taken off the list before the manager gets it, since whatever stays listed is
            // released by the destructor.
            if (m_live[i] == plugin) m_live.erase(m_live.begin() + static_cast<long>(i));
        }
        SlotCall call(AVPLUGIN_SLOT_Destroy);
        return m_manager->ReleasePlugin(plugin);
    }
    size_t Count() const { return m_live.size(); }
    // Looks only at the first before entries, so an instance just added can be compared with the
    // older ones without finding itself.
    bool Contains(IAVPlugin* plugin, size_t before) const {
        for (size_t i = 0; i < before && i < m_live.size(); ++i) {
            if (m_live[i] == plugin) return true;
        }
        return false;
    }

private:
    IAVPluginManager* m_manager;
    std::vector<IAVPlugin*> m_live;
};

// How many instances of a multi-instance plugin are made at once.
const size_t kMultiInstances = 3;

}  // namespace

const char* OutcomeWord(CheckResult::Outcome outcome) {
    switch (outcome) {
        case CheckResult::Outcome::Passed: return "passed";
        case CheckResult::Outcome::Failed: return "failed";
        case CheckResult::Outcome::Crashed: return "crashed";
        case CheckResult::Outcome::Hung: return "hung";
    }
    // Reached only by a value outside the enumeration, which is not to be read as a pass.
    return "failed";
}

// Tries out one plugin's create and destroy functions through the manager. The outcome is set to
// Passed only at the very end, so every earlier return leaves the result as not passed, with the
// reason in its summary.
CheckResult CheckPlugin(IAVPluginManager* manager, const PluginRecord& record) {
    CheckResult result;
    result.position = record.position;
    // Settled without calling the manager: creation goes by identifier, so the request would reach
    // the earlier plugin and test the wrong one.
    if (record.duplicateOf >= 0) {
        result.summary = "shares its identifier with plugin #" + std::to_string(record.duplicateOf) +
                         ", so it can never be created; give it an identifier of its own";
        return result;
    }
    const GUID& id = record.desc.guid;
    Instances instances(manager);
    IAVPlugin* first = nullptr;
    HRESULT hr = instances.Create(id, &first);
    // A success code without an object counts as a failure too, because the calls below need an
    // instance.
    if (FAILED(hr) || first == nullptr) {
        result.summary = hr == E_UNEXPECTED ? "its create function returned 0 (no instance) for param 0"
                                            : "CreatePlugin failed with " + ResultText(hr);
        return result;
    }
    // Every finding is kept, so that one run shows all that is wrong.
    std::vector<std::string> findings;
    // The description was given at registration and the instance answers for itself, so a plugin
    // can contradict its own record. Both values are compared, and a mismatch does not end the
    // check.
    DWORD type = first->GetType();
    DWORD flags = first->GetFlags();
    if (type != record.desc.type) {
        findings.push_back("GetType gives " + Hex(type) + " but the description says " + Hex(record.desc.type));
    }
    if (flags != record.desc.flags) {
        findings.push_back("GetFlags gives " + Hex(flags) + " but the description says " + Hex(record.desc.flags));
    }
    std::string done;
    // The description's flag chooses the test, not the instance's answer, which may differ.
    if ((record.desc.flags & AVPF_MULTI_INSTANCE) != 0) {
        // The first instance exists already, so n = 1 and 2 create numbers 2 and 3. An earlier
        // finding, even a mismatch in type or flags, keeps the loop from creating more.
        for (size_t n = 1; n < kMultiInstances && findings.empty(); ++n) {
            IAVPlugin* more = nullptr;
            hr = instances.Create(id, &more);
            if (FAILED(hr) || more == nullptr) {
                findings.push_back("multi-instance, but creating instance " + std::to_string(n + 1) + " failed with " +
                                   ResultText(hr));
            } else if (instances.Contains(more, instances.Count() - 1)) {
                findings.push_back("two live instances were handed out as the same object");
            }
        }
        done = std::to_string(kMultiInstances) + " instances live at once";
    } else {
        IAVPlugin* second = nullptr;
        // Asked for while the first instance is still live, so refusal with exactly E_FAIL is the
        // right answer and any other code is a finding.
        hr = instances.Create(id, &second);
        if (hr != E_FAIL) {
            findings.push_back("single-instance, but a second CreatePlugin gave " + ResultText(hr) +
                               " instead of E_FAIL");
        }
        // Must come before the third creation, which tests that the release made room for a new
        // instance.
        instances.Release(first);
        IAVPlugin* again = nullptr;
        hr = instances.Create(id, &again);
        if (FAILED(hr) || again == nullptr) {
            findings.push_back("after its instance was released, a new CreatePlugin failed with " + ResultText(hr));
        }
        done = "one instance at a time (second refused with E_FAIL, created again after release)";
    }
    if (!findings.empty()) {
        for (const std::string& finding : findings) result.summary += (result.summary.empty() ? "" : "; ") + finding;
        return result;
    }
    result.outcome = CheckResult::Outcome::Passed;
    result.summary = done + ", type and flags match";
    return result;
}

size_t Inspection::RefusedModules() const {
    size_t refused = 0;
    for (size_t i = 0; i < load.modules.size(); ++i) {
        // The conditional covers the whole && expression, so a module adds 1 only when it is both
        // refused and in focus.
        refused += load.modules[i].Refused() && InFocus(static_cast<long>(i)) ? 1 : 0;
    }
    return refused;
}

// Counts modules with a problem of whatever kind, so it can differ from the number refused.
size_t Inspection::ModulesWithProblems() const {
    size_t count = 0;
    for (size_t i = 0; i < load.modules.size(); ++i) {
        count += !load.modules[i].problems.empty() && InFocus(static_cast<long>(i)) ? 1 : 0;
    }
    return count;
}

// Adds up two kinds of check with different keys: instance checks are matched to the focus by
// registry position, unload checks by module index.
size_t Inspection::FailedChecks() const {
    size_t failed = 0;
    for (const CheckResult& check : checks) failed += !check.Passed() && CheckInFocus(check.position) ? 1 : 0;
    for (const UnloadCheck& check : unloadChecks) failed += !check.Passed() && InFocus(check.module) ? 1 : 0;
    return failed;
}

// With a plugin in focus only its own module and checks decide. For a whole folder, scan problems
// and warnings count as well, and a folder without plugins does not pass, even if nothing went
// wrong.
bool Inspection::Passed() const {
    if (focus >= 0) return ModulesWithProblems() == 0 && FailedChecks() == 0;
    return ModulesWithProblems() == 0 && load.scanProblems.empty() && warnings.empty() && FailedChecks() == 0 &&
           !plugins.empty();
}

// A crash or hang may be recorded in three places: as a module's problem, in an instance check or
// in an unload check. All three are searched, within the focus.
bool Inspection::CrashedOrHung() const {
    for (size_t i = 0; i < load.modules.size(); ++i) {
        if (!InFocus(static_cast<long>(i))) continue;
        for (const Problem& problem : load.modules[i].problems) {
            if (problem.kind == ProblemKind::Crashed || problem.kind == ProblemKind::Hung) return true;
        }
    }
    for (const CheckResult& check : checks) {
        if (CheckInFocus(check.position) && (check.outcome == CheckResult::Outcome::Crashed ||
                                             check.outcome == CheckResult::Outcome::Hung)) {
            return true;
        }
    }
    for (const UnloadCheck& check : unloadChecks) {
        if (InFocus(check.module) && (check.outcome == CheckResult::Outcome::Crashed ||
                                      check.outcome == CheckResult::Outcome::Hung)) {
            return true;
        }
    }
    return false;
}

// Gives -1 when no plugin is in focus, when the position is out of range, or when the plugin could
// not be traced to a module.
long Inspection::FocusModule() const {
    return focus >= 0 && static_cast<size_t>(focus) < plugins.size() ? plugins[static_cast<size_t>(focus)].module : -1;
}

namespace {

std::string Upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // the bytes of non-ASCII UTF-8 text can be.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Tries the selector as an identifier over all plugins first, then as a name, so an identifier
// match wins. Case is ignored and a name must match in full. Among equals the lowest position is
// returned, and -1 when nothing matches.
LONG FindPlugin(const Inspection& inspection, const std::string& selector) {
    std::string wanted = Upper(selector);
    // Braces may be left out by the user; they are added here because the comparison is with the
    // braced form.
    if (!wanted.empty() && wanted.front() != '{') wanted = "{" + wanted + "}";
    for (const PluginRecord& plugin : inspection.plugins) {
        if (GuidText(plugin.desc.guid) == wanted) return plugin.position;
    }
    std::string name = Upper(selector);
    for (const PluginRecord& plugin : inspection.plugins) {
        if (Upper(hostlog::ToUtf8(DescName(plugin.desc))) == name) return plugin.position;
    }
    return -1;
}

std::string TypeChars(DWORD type) {
    std::string text;
    // Takes the lowest byte first, the order in which the four characters lie in memory on
    // Windows.
    for (int shift = 0; shift < 32; shift += 8) {
        unsigned char c = static_cast<unsigned char>((type >> shift) & 0xFF);
        // The backslash is escaped as well, so that an escape in the result cannot be confused
        // with the type's own characters. Type 0x41 gives A\x00\x00\x00.
        if (c >= 0x20 && c <= 0x7E && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

std::string FlagsDecoded(DWORD flags) {
    std::string text = Hex(flags);
    if ((flags & AVPF_MULTI_INSTANCE) != 0) text += " AVPF_MULTI_INSTANCE";
    // Takes out the one flag known here; whatever is left is shown as the plugin's own rather than
    // dropped.
    DWORD others = flags & ~static_cast<DWORD>(AVPF_MULTI_INSTANCE);
    if (others != 0) text += (flags & AVPF_MULTI_INSTANCE) != 0 ? " | the plugin's own bits " + Hex(others)
                                                                 : " the plugin's own bits " + Hex(others);
    if (flags == 0) text += " (none)";
    return text;
}

std::string InstanceRule(DWORD flags) {
    return (flags & AVPF_MULTI_INSTANCE) != 0
               ? "multi-instance: any number of instances may be live at once"
               : "single-instance: one live instance at a time; CreatePlugin gives E_FAIL until it is released";
}

void Scan(ManagerSession& session, const std::wstring& root, Inspection* inspection) {
    for (int i = 0; i < 3; ++i) inspection->version[i] = session.Version()[i];
    SetActivity(Phase::Scanning, "the manager loaded the plugin modules");
    // An empty root goes to the manager as a null pointer, not as an empty string.
    session.Manager()->InitPlugins(root.empty() ? nullptr : root.c_str());
    // The log is complete for the scan only once InitPlugins has returned.
    inspection->load = ReadLoadReport(session.Log().Lines());
    AddRegistry(ReadDescriptions(session.Manager()), inspection);
}

std::vector<AVPluginDesc> ReadDescriptions(IAVPluginManager* manager) {
    std::vector<AVPluginDesc> descriptions;
    LONG count = manager->GetPluginCount();
    for (LONG position = 0; position < count; ++position) {
        AVPluginDesc desc = {};
        // A position whose description cannot be read is left out, not filled with zeros.
        if (SUCCEEDED(manager->GetPluginInfo(position, &desc))) descriptions.push_back(desc);
    }
    return descriptions;
}

// Appends the descriptions to the plugin list, traces each to its module and marks repeated
// identifiers. Positions continue from the plugins already listed, and inspection->load must be
// filled first.
void AddRegistry(const std::vector<AVPluginDesc>& descriptions, Inspection* inspection) {
    for (const AVPluginDesc& desc : descriptions) {
        PluginRecord record;
        record.position = static_cast<LONG>(inspection->plugins.size());
        record.desc = desc;
        // The registry follows the order of the success lines, one for one.
        size_t position = static_cast<size_t>(record.position);
        if (position < inspection->load.registrations.size()) {
            const Registration& registration = inspection->load.registrations[position];
            // The name has to agree as well as the position. If it does not, the module fields
            // keep their defaults, which is better than naming the wrong module.
            if (registration.name == DescName(record.desc)) {
                record.module = static_cast<long>(registration.module);
                record.moduleIndex = registration.index;
            }
        }
        for (const PluginRecord& earlier : inspection->plugins) {
            // The search stops at the first plugin with the identifier, so if #0, #1 and #2 share
            // one, both #1 and #2 point to #0.
            if (IsEqualGUID(earlier.desc.guid, record.desc.guid)) {
                record.duplicateOf = earlier.position;
                inspection->warnings.push_back("plugin #" + std::to_string(record.position) +
                                               " has the same identifier as #" + std::to_string(earlier.position) +
                                               "; only #" + std::to_string(earlier.position) + " can ever be created");
                break;
            }
        }
        inspection->plugins.push_back(record);
    }
    // Entries are paired by position, so unequal counts mean that some plugins have no
    // registration line, or the reverse.
    if (inspection->plugins.size() != inspection->load.registrations.size()) {
        inspection->warnings.push_back("the manager reports " + std::to_string(inspection->plugins.size()) +
                                       " plugins but its log names " +
                                       std::to_string(inspection->load.registrations.size()) +
                                       "; some plugins cannot be traced to their module");
    }
}

// Says as much as is known: the number alone for a position outside the list, and no file name
// when the module is unknown. This keeps it usable for reports made in the middle of a run.
std::string PluginWhich(const Inspection& inspection, LONG position) {
    if (position < 0 || static_cast<size_t>(position) >= inspection.plugins.size()) {
        return "plugin #" + std::to_string(position);
    }
    const PluginRecord& plugin = inspection.plugins[static_cast<size_t>(position)];
    std::string text = "plugin #" + std::to_string(position) + " '" + hostlog::ToUtf8(DescName(plugin.desc)) + "'";
    if (plugin.module >= 0 && static_cast<size_t>(plugin.module) < inspection.load.modules.size()) {
        text += " in " + hostlog::ToUtf8(hostside::FileNameOf(inspection.load.modules[static_cast<size_t>(plugin.module)].path));
    }
    return text;
}

// The name field has a fixed size and may fill it without a terminating zero, so the length is
// bounded by the field as well.
std::wstring DescName(const AVPluginDesc& desc) {
    size_t length = 0;
    while (length < AVPLUGIN_NAME_UNITS && desc.name[length] != 0) ++length;
    return std::wstring(desc.name, length);
}

std::string FlagsText(DWORD flags) {
    std::string text = Hex(flags);
    text += (flags & AVPF_MULTI_INSTANCE) != 0 ? " multi-instance" : " single-instance";
    return text;
}

std::string TypeText(DWORD type) {
    std::string text = Hex(type);
    // Many plugins use four letters as their type; show them when they are.
    std::string letters;
    for (int shift = 0; shift < 32; shift += 8) {
        char c = static_cast<char>((type >> shift) & 0xFF);
        // A single byte outside printable ASCII leaves only the hex form. Where char is signed,
        // bytes from 0x80 up are negative and caught by the first test, otherwise by the second.
        // Type 0x54534554 passes and adds 'TEST', lowest byte first.
        if (c < 0x20 || c > 0x7E) return text;
        letters += c;
    }
    return text + " '" + letters + "'";
}

}  // namespace inspect
