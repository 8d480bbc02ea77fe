/*
 * Turns a problem found with a plugin module into three texts: a short fixed code, a reason for
 * people to read, and advice on how to fix it. Explain picks the wording by the problem's kind and
 * by whether the manager's isolated probe reported it. Load failures and missing exports are
 * explained by reading the module file again with ReadPeImage, since the error number alone does
 * not say which architecture, DLL or export is at fault. The functions at the end use the same
 * reading of the file for the manager DLL itself, and describe stack differences measured around a
 * slot call.
 */
#include "Explain.h"

#include <windows.h>

#include <algorithm>

#include "AVPluginManager/AVPluginTypes.h"
#include "HostLog/LogFormat.h"
#include "HostSide/HostPaths.h"
#include "HostSide/HostText.h"
#include "PeImage.h"
#include "RecordSlots.h"

namespace inspect {

namespace {

std::string Number(LONG value) { return std::to_string(value); }

// The manager keeps a module's path, terminator included, in MAX_PATH units.
const LONG kLongestPath = MAX_PATH - 1;

// The machine this inspector, and so the manager it loads, is built for.
#if defined(_WIN64)
const WORD kOwnMachine = IMAGE_FILE_MACHINE_AMD64;
// These texts are set into the sentences below, so both branches must define the same names and
// agree with kOwnMachine.
const char* const kOwnModules = "x64 modules";
const char* const kOwnWindows = "64-bit Windows (x64)";
const char* const kOwnName = "x64";
#else
const WORD kOwnMachine = IMAGE_FILE_MACHINE_I386;
const char* const kOwnModules = "32-bit x86 modules";
const char* const kOwnWindows = "32-bit Windows (x86)";
const char* const kOwnName = "x86";
#endif

// A DLL the module imports counts as present when it lies beside the module
// (the manager makes the scanned folder current while it loads) or on the
// loader's own search path.
bool CanFindDll(const std::string& name, const std::wstring& moduleDirectory) {
    std::wstring wide = hostlog::FromUtf8(name);
    // The two parts are joined as they are, so moduleDirectory has to end in a separator.
    if (GetFileAttributesW((moduleDirectory + wide).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    WCHAR found[MAX_PATH];
    // A result longer than the buffer also returns a nonzero length, and rightly counts as found.
    return SearchPathW(nullptr, wide.c_str(), nullptr, MAX_PATH, found, nullptr) != 0;
}

std::string Join(const std::vector<std::string>& items) {
    std::string text;
    // The separator goes in front of an item once there is text: a.dll and b.dll give "a.dll,
    // b.dll", and an empty list gives an empty string.
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Goes from what the file is to what the loader said: a folder first, then a file of the wrong
// sort, then the error number. Each reason ends with the number, such as " (Windows error 126)",
// so that it can be looked up.
Explanation ExplainLoadFailure(LONG error, const std::wstring& path) {
    std::string code = " (Windows error " + Number(error) + ")";
    if (hostside::IsDirectory(path)) {
        return {"load-failed", "a folder named like a plugin module" + code,
                "rename the folder: names matching AVPlugin_*.dll are taken for modules"};
    }
    PeImage image = ReadPeImage(path);
    // A file that is no image comes in here whatever the error number, because what the file is
    // explains the failure better than the code does.
    if (error == ERROR_BAD_EXE_FORMAT || error == ERROR_EXE_MACHINE_TYPE_MISMATCH ||
        image.kind == PeImage::Kind::NotAnImage) {
        if (image.kind == PeImage::Kind::NotAnImage) {
            return {"load-failed", "not a Windows DLL: the file is not an executable image at all" + code,
                    "replace it with the plugin's built AVPlugin_*.dll, or remove it"};
        }
        // The architecture is compared before isDll, so a program built for another machine is
        // reported for its machine. Both tests ask for Kind::Image first, because the header
        // fields mean something only for a file that was read as an image.
        if (image.kind == PeImage::Kind::Image && image.machine != kOwnMachine) {
            return {"load-failed",
                    "built for " + MachineName(image.machine) + "; this manager loads " + kOwnModules + " only" + code,
                    std::string("rebuild the plugin for ") + kOwnWindows +
                        ", or put it beside the manager built for its own architecture"};
        }
        if (image.kind == PeImage::Kind::Image && !image.isDll) {
            return {"load-failed", "a program, not a DLL" + code, "build the plugin as a DLL (avplugin_add_module does)"};
        }
        // What is left has the right machine and is marked as a DLL, or could not be read as an
        // image, yet the loader rejected its format.
        return {"load-failed", std::string("not a valid ") + kOwnWindows + " DLL (damaged or truncated?)" + code,
                "rebuild the plugin, or copy it again"};
    }
    switch (error) {
        // The loader does not say which DLL is missing, so each import is looked for here. The
        // list can stay empty, as the same error arises when a DLL that an import itself needs is
        // missing; the sentence then names none.
        case ERROR_MOD_NOT_FOUND: {
            std::vector<std::string> missing;
            for (const std::string& name : image.imports) {
                if (!CanFindDll(name, hostside::FolderOf(path))) missing.push_back(name);
            }
            std::string which = missing.empty() ? "" : ": " + Join(missing);
            return {"missing-dependency", "a DLL it depends on cannot be found" + which + code,
                    "put the missing DLL beside the plugin module, or link the plugin statically"};
        }
        case ERROR_PROC_NOT_FOUND:
            return {"missing-dependency",
                    "a DLL it depends on lacks a function it imports (an older version of that DLL?)" + code,
                    "ship the DLL version the plugin was built against beside it"};
        case ERROR_DLL_INIT_FAILED:
            return {"init-failed", "its DllMain refused to start (returned FALSE)" + code,
                    "see why the plugin's DllMain fails; it must return TRUE on process attach"};
        case ERROR_ACCESS_DENIED:
            return {"load-failed", "the file cannot be read" + code, "check the file's permissions"};
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return {"load-failed", "the file disappeared while the folder was scanned" + code, "run again"};
        case ERROR_SXS_CANT_GEN_ACTCTX:
            return {"missing-dependency", "a side-by-side runtime it needs is not installed" + code,
                    "install the runtime the plugin was built with, or link it statically"};
        // For the other errors the system's own message is the explanation; the number still
        // follows it.
        default:
            return {"load-failed", "the loader refused it: " + hostside::SystemMessage(static_cast<DWORD>(error)) + code,
                    std::string("check that it is a working ") + kOwnWindows + " DLL"};
    }
}

// Compares the export names in the file with the two the manager needs, and looks for decorated
// forms of those that are absent. For a wanted ZKAVPluginGetCount, an exported
// _ZKAVPluginGetCount@4 fails the exact comparison but contains the name, so it is listed as a
// lookalike.
Explanation ExplainMissingExport(const std::wstring& path) {
    PeImage image = ReadPeImage(path);
    std::vector<std::string> lacking;
    std::vector<std::string> lookalikes;
    for (const char* wanted : {AVPLUGIN_GETCOUNT_EXPORT, AVPLUGIN_GETINFO_EXPORT}) {
        if (std::find(image.exports.begin(), image.exports.end(), wanted) != image.exports.end()) continue;
        lacking.push_back(wanted);
        for (const std::string& name : image.exports) {
            if (name.find(wanted) != std::string::npos) lookalikes.push_back(name);
        }
    }
    // Both names can be present in the file although the manager reported one missing; the reason
    // then stays general instead of naming an export that is there.
    std::string reason = lacking.empty() ? std::string("an export the manager needs was not found")
                                         : "it does not export " + Join(lacking);
    // Lookalikes get their own advice: the functions exist, and only their exported names need
    // changing.
    if (!lookalikes.empty()) {
        return {"missing-export", reason + "; it exports " + Join(lookalikes) + " instead",
                "export the plain names: define them with AVPLUGIN_EXPORT and build with avplugin_add_module "
                "(it writes the .def file that removes the @n decoration)"};
    }
    return {"missing-export", reason,
            "define ZKAVPluginGetCount and ZKAVPluginGetInfo with AVPLUGIN_EXPORT (see AVPluginSdk.h)"};
}

}  // namespace

// Gives the probe's own sentence for showing beside the explanation. It is empty when no probe
// ran, and for the three kinds whose explanation already contains the probe's detail and code, so
// that nothing is said twice.
std::string ManagerReason(const Problem& problem) {
    if (!problem.probed || problem.kind == ProblemKind::Crashed || problem.kind == ProblemKind::Hung ||
        problem.kind == ProblemKind::ProbeRefused) {
        return std::string();
    }
    return problem.detail + " (" + hostside::Hex(static_cast<DWORD>(problem.error)) + ")";
}

namespace {

// A verdict of the manager's isolated probe, in its reason's words.
Explanation ExplainProbed(const Problem& problem) {
    // The cast makes a negative LONG print as the familiar unsigned code: -1073741819 becomes
    // 0xC0000005.
    std::string code = hostside::Hex(static_cast<DWORD>(problem.error));
    switch (problem.kind) {
        case ProblemKind::Crashed:
            return {"crashed", "it crashed the manager's isolated probe: " + problem.detail + " (" + code + ")",
                    "fix the crash in its DllMain (at load or unload), ZKAVPluginGetCount or ZKAVPluginGetInfo; "
                    "every host that scans this folder without isolation crashes here"};
        case ProblemKind::Hung:
            return {"hung", "it hung the manager's isolated probe: " + problem.detail + " (" + code + ")",
                    "find what its DllMain, ZKAVPluginGetCount or ZKAVPluginGetInfo waits for; every host that "
                    "scans this folder without isolation stops here"};
        // Callers pass only Crashed, Hung and ProbeRefused, so this branch stands for
        // ProbeRefused. A further kind sent here would be described as refused by the probe.
        default:
            return {"probe-refused", "the manager's isolated probe refused it: " + problem.detail + " (" + code + ")",
                    "make it load and describe at least one plugin validly, built for this architecture"};
    }
}

// Declared ahead because Explain calls it from outside the unnamed namespace, before the
// definition. Reopening that namespace below continues the same one, so this declaration and the
// definition match.
Explanation ExplainFound(const Problem& problem, const std::wstring& path);

}  // namespace

Explanation Explain(const Problem& problem, const std::wstring& path) {
    if (!problem.probed) return ExplainFound(problem, path);
    // Keep these kinds the same as in ManagerReason: a kind listed only there would lose the
    // probe's sentence, and one listed only here would show it twice.
    if (problem.kind == ProblemKind::Crashed || problem.kind == ProblemKind::Hung ||
        problem.kind == ProblemKind::ProbeRefused) {
        return ExplainProbed(problem);
    }
    // The inspector's reading of the file says more than the probe's sentence,
    // which the report shows beside it (ManagerReason).
    return ExplainFound(problem, path);
}

namespace {

// Explains a problem by its kind, using path only where the file has to be read. Crashed and Hung
// are worded for a process that stopped at this module and never reached the later ones, unlike
// the probed wording in ExplainProbed.
Explanation ExplainFound(const Problem& problem, const std::wstring& path) {
    std::string index = Number(problem.index);
    switch (problem.kind) {
        case ProblemKind::LoadFailed:
            return ExplainLoadFailure(problem.error, path);
        case ProblemKind::MissingExport:
            return ExplainMissingExport(path);
        case ProblemKind::CountFailed:
            return {"count-failed", "ZKAVPluginGetCount failed or reported no plugin",
                    "return S_OK from ZKAVPluginGetCount and store a count of at least 1"};
        case ProblemKind::InfoFailed:
            return {"info-failed", "ZKAVPluginGetInfo failed for plugin index " + index + "; that plugin was skipped",
                    "make ZKAVPluginGetInfo succeed for every index below the count it reports"};
        case ProblemKind::NullFunction:
            // detail names the function that is null; without it the sentence speaks of the record
            // as a whole.
            if (!problem.detail.empty()) {
                return {"null-function",
                        "the record of plugin index " + index + " has a null function (" + problem.detail +
                            "); it was refused",
                        "set " + problem.detail +
                            "; every function of the record must be set (AVPluginSetDefaults, after "
                            "AVPluginDescribe, fills the methods a plugin does not use)"};
            }
            return {"null-function", "the record of plugin index " + index + " has a null function; it was refused",
                    "set every function of the record; AVPluginSetDefaults, after AVPluginDescribe, fills the unused methods"};
        case ProblemKind::WrongConvention:
            return {"wrong-calling-convention",
                    "its exports are not stdcall: " + problem.detail +
                        ", as a cdecl function does; the manager calls them as stdcall, so the stack is off after "
                        "every call and the host crashes sooner or later",
                    "declare them as AVPluginSdk.h does, HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG* pCount) and "
                    "HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo* pInfo) (AVPLUGIN_CALL is "
                    "__stdcall), and the record's functions with AVPLUGIN_CALL too"};
        // The advice allows one unit less than the array holds, because the last one is needed for
        // the terminating zero.
        case ProblemKind::NameNotTerminated:
            return {"name-not-terminated",
                    "the name of plugin index " + index + " fills all " + Number(AVPLUGIN_NAME_UNITS) +
                        " units without a terminating zero; it was refused",
                    "keep names to " + Number(AVPLUGIN_NAME_UNITS - 1) + " characters (AVPluginDescribe cuts them)"};
        // MAX_PATH is 260 and includes the terminator, so the sentence says 259 characters.
        case ProblemKind::PathTooLong:
            return {"path-too-long", "its path is longer than the manager accepts (" + Number(kLongestPath) + " characters)",
                    "install the plugins in a folder with a shorter path"};
        case ProblemKind::Crashed:
            return {"crashed", "the process crashed while the manager loaded it: " + problem.detail,
                    "fix the crash in its DllMain, ZKAVPluginGetCount or ZKAVPluginGetInfo; every host that scans "
                    "this folder crashes here, and the modules after it were not tried"};
        case ProblemKind::Hung:
            return {"hung", "the manager did not get past it: " + problem.detail,
                    "find what its DllMain, ZKAVPluginGetCount or ZKAVPluginGetInfo waits for; every host that "
                    "scans this folder stops here, and the modules after it were not tried"};
        // Reached only for a problem not marked as probed, since Explain sends the probed ones to
        // ExplainProbed directly.
        case ProblemKind::ProbeRefused:
            return ExplainProbed(problem);
    }
    // Answers for a value that has no case above. A new ProblemKind needs its own case, or its
    // reports end here without advice.
    return {"unknown", "refused", ""};
}

}  // namespace

// Describes a slot function that left the stack pointer in the wrong place. Call it only when
// leftOnStack is not 0, because each text it returns is a complaint.
std::string ExplainSlotStack(int slot, int32_t leftOnStack, const std::string& which) {
    std::string text = std::string("slot `") + SlotName(slot) + "` of " + which;
    // The sign chooses the words and the size is printed without it: -4 reads "took 4 bytes too
    // many off the stack".
    int32_t bytes = leftOnStack > 0 ? leftOnStack : -leftOnStack;
    // A stdcall callee takes back 4 bytes per argument; a cdecl one leaves them all.
    if (leftOnStack == 4 * SlotArguments(slot)) {
        return text + " left " + Number(bytes) + " bytes on the stack, as a cdecl function does; declare it AVPLUGIN_CALL";
    }
    return text + (leftOnStack > 0 ? " left " : " took ") + Number(bytes) +
           (leftOnStack > 0 ? " bytes on the stack" : " bytes too many off the stack") + "; declare it AVPLUGIN_CALL with the " +
           Number(SlotArguments(slot)) + " arguments AVPluginTypes.h gives it";
}

// Returns an empty string when the file is not a readable image or its machine matches; callers
// take that as no architecture conflict.
std::string OtherArchitecture(const std::wstring& path) {
    PeImage image = ReadPeImage(path);
    if (image.kind != PeImage::Kind::Image || image.machine == kOwnMachine) return {};
    return std::string("this inspector is ") + kOwnName + " and " + hostlog::ToUtf8(path) + " is built for " +
           MachineName(image.machine);
}

std::string ManagerAdvice(const std::wstring& path) {
    PeImage image = ReadPeImage(path);
    if (image.kind == PeImage::Kind::Image && image.machine != kOwnMachine) {
        std::string other = MachineName(image.machine);
        // A name without a space is kept whole, since npos + 1 wraps to 0.
        std::string name = other.substr(other.find(' ') + 1);  // "x86" of "32-bit x86"
        return "run the " + name + " inspector, the avplugin-inspect.exe built for " + other +
               " (beside that AVPluginManager.dll in its build or package), which loads that manager and its plugins.";
    }
    return "pass the plugin manager's path with --dll PATH.";
}

std::string ExplainManagerLoad(LONG error, const std::wstring& path) {
    // The plainest causes are ruled out first, so that a missing file or a manager of the other
    // architecture is not described in the words meant for plugin modules.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return "the file does not exist";
    std::string other = OtherArchitecture(path);
    if (!other.empty()) return other;
    // The index is -1 because no plugin is involved. LoadFailed leads to ExplainLoadFailure
    // whether or not the problem counts as probed. Only the reason is passed on, as the advice
    // there is about plugin modules; ManagerAdvice has the advice for a manager.
    Problem problem(ProblemKind::LoadFailed, -1, error);
    return Explain(problem, path).reason;
}

}  // namespace inspect
