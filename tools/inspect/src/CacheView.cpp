/*
 * Reports on a plugin manager's registry cache as text or JSON and turns the findings into an exit
 * code. RunCacheView takes one of two ways. RefreshCache lets the manager scan in isolation
 * against the cache file and lists the status it gives for the modules. ShowFile works without a
 * manager: it parses the file, gathers the crash marks beside it and pairs them with entries by
 * module path, so the state shown is the one the next scan goes by. Both build text and JSON in
 * the same pass and print one of the two at the end.
 */
#include "CacheView.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <vector>

#include "AVPluginManager/IAVPluginManager2.h"
#include "BaseLib/WFile.h"
#include "BaseLib/WFileSearch.h"
#include "BaseLib/WFullPath.h"
#include "cache/CacheFile.h"
#include "cache/CrashMark.h"
#include "HostSide/UniqueHandle.h"
#include "HostLog/LogFormat.h"
#include "HostSide/HostPaths.h"
#include "Inspection.h"
#include "Isolation.h"
#include "ManagerSession.h"
#include "Output.h"

namespace inspect {

namespace {

// Names a state from a live scan; a value outside the five known ones reads "unknown", so a newer
// manager's states do not break the report.
const char* StateName(DWORD state) {
    switch (state) {
        case AVMODULE_LOADED: return "loaded";
        case AVMODULE_DEFERRED: return "deferred";
        case AVMODULE_REFUSED: return "refused";
        case AVMODULE_CRASHED: return "crashed";
        case AVMODULE_HUNG: return "hung";
    }
    return "unknown";
}

// Names a verdict as the cache file holds it, which has states a live scan does not report, such
// as suspect. The Refused that state starts with is never shown by itself: when CachedStateOf
// cannot classify the verdict, the function returns "unknown" before the switch.
const char* CachedStateName(const AVPluginManager::ModuleVerdict& verdict) {
    AVPluginManager::CachedState state = AVPluginManager::CachedState::Refused;
    if (!AVPluginManager::CachedStateOf(verdict, &state)) {
        return "unknown";
    }
    switch (state) {
        case AVPluginManager::CachedState::Registered: return "registered";
        case AVPluginManager::CachedState::Refused: return "refused";
        case AVPluginManager::CachedState::Crashed: return "crashed";
        case AVPluginManager::CachedState::Hung: return "hung";
        case AVPluginManager::CachedState::Suspect: return "suspect";
        case AVPluginManager::CachedState::HostSkipped: return "skipped by the host";
    }
    return "unknown";
}

// Where a module's plugins came from in this scan, in words; every state
// that is not registered reads "none: <state> now" or "none: <state> in an
// earlier scan".
std::string Source(const AVModuleStatus& status) {
    bool remembered = (status.flags & AVMODULEF_REMEMBERED) != 0;
    bool probed = (status.flags & AVMODULEF_PROBED) != 0;
    switch (status.state) {
        case AVMODULE_LOADED: return remembered ? "from the cache" : "loaded now";
        case AVMODULE_DEFERRED:
            // Only a module that was probed and not remembered reads "probed now". With neither
            // flag set, a deferred module still counts as coming from the cache.
            return remembered || !probed ? "from the cache, loaded at first use" : "probed now, loaded at first use";
        case AVMODULE_REFUSED:
        case AVMODULE_CRASHED:
        case AVMODULE_HUNG:
            return std::string("none: ") + StateName(status.state) + (remembered ? " in an earlier scan" : " now");
    }
    return "none";
}

// Whether the module file an entry describes is still the one it was made
// from, by the identity the manager compares (size and last-write time),
// read from the directory without opening the module.
const char* OnDisk(const AVPluginManager::CachedModule& module) {
    WBASELIB::FileIdentity identity;
    if (!WBASELIB::GetFileIdentity(module.path, &identity)) {
        // The error must be read before any other call can replace it. A missing file or folder
        // reads "missing"; any other error, such as denied access, says only that the file could
        // not be looked at.
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "missing" : "cannot be read";
    }
    // Both parts must match: a rebuilt module of the same size still shows "changed" through its
    // write time.
    return identity.size == module.identity.size && identity.lastWrite == module.identity.lastWrite ? "current"
                                                                                                      : "changed";
}

std::string Hex(HRESULT value) {
    char text[16];
    // Eight digits with leading zeros, so S_OK prints as 0x00000000 and E_FAIL as 0x80004005; the
    // cast gives %lX the unsigned type it expects.
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

// Takes a FILETIME packed in 64 bits, counted from 1601 in UTC. Zero is a valid time here and
// prints as 1601-01-01 00:00:00 UTC, so callers for whom zero means "no time" must test for it
// first. A value with the top bit set cannot be converted and gives "?".
std::string FileTimeText(ULONGLONG value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    SYSTEMTIME utc;
    if (!FileTimeToSystemTime(&time, &utc)) return "?";
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
                  utc.wMinute, utc.wSecond);
    return text;
}

// A crash mark beside the cache file: the module a host was loading, read
// without taking the mark (a scan takes it, the view only looks).
struct MarkSeen {
    std::wstring file;                                 // the mark's full path
    bool hostRunning = false;                          // its host holds it open: loading the module now
    std::unique_ptr<AVPluginManager::CachedModule> entry;  // what the next scan makes of it (suspect, crashed)
    bool shown = false;                                // beside the file's entry of its module
};

// A live host holds its mark open, shared for reading only; a mark nobody
// holds was left by a host that died.
bool HeldByItsHost(const std::wstring& path) {
    // A share mode of 0 asks to be the only opener, which fails with a sharing violation while the
    // host has its handle open. Any other failure, such as a mark deleted in the meantime, does
    // not count as held. When the open succeeds, the handle is closed again on return.
    hostside::UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file && GetLastError() == ERROR_SHARING_VIOLATION;
}

// Every mark beside cacheFile that names a module: cacheFile.<process>.loading
// and cacheFile.<process>.<n>.loading, as the manager names them. An emptied
// mark (its host between two loads, or ended between them) names none.
std::vector<MarkSeen> MarksBeside(const std::wstring& cacheFile) {
    std::vector<MarkSeen> marks;
    WCHAR folder[MAX_PATH];
    if (!WBASELIB::FolderOf(cacheFile.c_str(), folder)) return marks;
    // For C:\c\reg.bin this finds C:\c\reg.bin.1234.loading as well as
    // C:\c\reg.bin.1234.2.loading, since the star also matches the dot.
    const std::wstring pattern = cacheFile + L".*.loading";
    WIN32_FIND_DATAW found;
    WBASELIB::WFileSearch search;
    for (bool more = search.Start(pattern.c_str(), &found); more; more = search.Next(&found)) {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        MarkSeen mark;
        // The search gives bare file names, so the folder is put back in front to get a path that
        // can be opened.
        mark.file = std::wstring(folder) + found.cFileName;
        unsigned char* data = nullptr;
        DWORD size = 0;
        if (WBASELIB::ReadWholeFile(mark.file.c_str(), AVPluginManager::kMarkMaxBytes, &data, &size) != ERROR_SUCCESS) {
            // data starts as null, so this delete is harmless when the read failed before a buffer
            // was made. An unreadable or oversized mark is passed over, and the view goes on with
            // the others.
            delete[] data;
            continue;
        }
        std::unique_ptr<unsigned char[]> bytes(data);
        mark.entry.reset(new (std::nothrow) AVPluginManager::CachedModule());
        // A mark whose bytes do not yield an entry is dropped here, so every mark in the returned
        // list has a non-null entry. MarkLine, MarkJson and ShowFile dereference it without a
        // test.
        if (!mark.entry || !AVPluginManager::EntryFromCrashMark(bytes.get(), size, mark.entry.get())) continue;
        mark.hostRunning = HeldByItsHost(mark.file);
        marks.push_back(std::move(mark));
    }
    return marks;
}

// Compares without regard to case and independent of the locale, as file names are compared:
// C:\P\A.dll and c:\p\a.DLL are the same module. The -1 lengths mean both strings end at their
// terminator.
bool SamePath(const WCHAR* a, const WCHAR* b) { return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL; }

// Splits at a backslash only, unlike the function of this name in hostside, and returns UTF-8
// ready for the report.
std::string FileNameOf(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L'\\');
    return hostlog::ToUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// The line a mark adds to its module's entry, in words.
std::string MarkLine(const MarkSeen& mark) {
    const std::string name = FileNameOf(mark.file);
    if (mark.hostRunning) return "a running host is loading it now (its crash mark " + name + ")";
    // A dead host's entry is either crashed or suspect, and its state alone decides the wording:
    // crashed means the module already had one such death behind it.
    return std::string(mark.entry->state == AVMODULE_CRASHED
                           ? "a host died loading it, a second time: the next scan holds it as crashed"
                           : "a host died loading it: the next scan takes it as a suspect, probed or loaded once more") +
           " (crash mark " + name + ")";
}

// Gives JSON null when the module has no mark, so a reader can tell "no mark" from a mark with
// empty fields. nextScan stays empty while the host runs, because its load has not ended and there
// is no verdict to foretell.
nlohmann::json MarkJson(const MarkSeen* mark) {
    if (mark == nullptr) return nullptr;
    return {{"file", hostlog::ToUtf8(mark->file)},
            {"hostRunning", mark->hostRunning},
            {"hostDied", !mark->hostRunning},
            {"nextScan", mark->hostRunning ? "" : CachedStateName(*mark->entry)}};
}

// Checks what the scan needs from the cheapest to the dearest: the probe program, the manager, its
// second interface, then the options. Each failure ends in Unusable with a hint, before anything
// is scanned. From the QueryInterface on, each way out has to release manager.
int RefreshCache(const Options& options, const std::wstring& dll, const std::wstring& root) {
    const std::wstring scanner = hostside::FolderOf(dll) + kProbeProgram;
    // Checked before the manager is opened, so a missing probe program is reported by its path
    // instead of turning up later as a failed scan.
    if (GetFileAttributesW(scanner.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return Unusable(options, "the manager's probe program " + hostlog::ToUtf8(scanner) + " is missing",
                        "--refresh-cache scans isolated: put avplugin-scan.exe beside the DLL.");
    }
    ManagerSession session(nullptr);
    if (!session.Open(dll)) return Unusable(options, session.Error(), "pass the plugin manager's path with --dll PATH.");
    IAVPluginManager2* manager = nullptr;
    // This is the test for a manager that can keep a cache at all; a failure leaves no reference
    // to release.
    if (FAILED(session.Manager()->QueryInterface(IID_IAVPluginManager2, reinterpret_cast<void**>(&manager)))) {
        return Unusable(options, "this plugin manager has no registry cache (IAVPluginManager2)",
                        "use a plugin manager of version 1.1 or later.");
    }
    // Zeroed first so that fields not set here have a defined value; cbSize tells the manager
    // which layout it is given.
    AVScanOptions scanOptions = {};
    scanOptions.cbSize = sizeof scanOptions;
    // Isolated: nothing of a new or changed module runs in the inspector.
    scanOptions.flags = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE | AVSCAN_ISOLATE;
    scanOptions.cacheFile = options.cacheFile.c_str();
    scanOptions.scanner = scanner.c_str();
    scanOptions.probeTimeoutMs = ProbeTimeoutMs(options.timeoutSeconds);
    // Anything but S_OK ends the run, other success codes included, so no scan starts with options
    // that were not fully taken.
    if (manager->SetScanOptions(&scanOptions) != S_OK) {
        manager->Release();
        return Unusable(options, "the cache file " + hostlog::ToUtf8(options.cacheFile) + " cannot be used",
                        "pass a full path of at most 235 characters.");
    }
    // An empty root is passed as null, which stands for the default folder that rootText names in
    // the report.
    manager->InitPlugins(root.empty() ? nullptr : root.c_str());
    nlohmann::json modules = nlohmann::json::array();
    const std::string rootText = root.empty() ? "the AVPlugins folder beside the DLL" : hostlog::ToUtf8(root);
    std::string text = "Registry cache " + hostlog::ToUtf8(options.cacheFile) + ", refreshed by an isolated scan of " +
                       rootText + "\n";
    // Starts true and can only turn false, so a scan that finds no modules counts as passed.
    bool allRegistered = true;
    bool anyCrashedOrHung = false;
    for (LONG i = 0, count = manager->GetModuleCount(); i < count; ++i) {
        AVModuleStatus status = {};
        status.cbSize = sizeof status;
        // A module whose status cannot be read is left out of the list, of the module total and of
        // the exit code.
        if (manager->GetModuleStatus(i, &status) != S_OK) continue;
        std::string path = hostlog::ToUtf8(status.path);
        std::string reason = hostlog::ToUtf8(status.reason);
        // Deferred modules are registered: their plugins are listed and created at first use.
        allRegistered = allRegistered && (status.state == AVMODULE_LOADED || status.state == AVMODULE_DEFERRED);
        anyCrashedOrHung = anyCrashedOrHung || status.state == AVMODULE_CRASHED || status.state == AVMODULE_HUNG;
        text += "  " + std::string(StateName(status.state)) + "  " + path + "\n    plugins: " +
                std::to_string(status.plugins) + ", " + Source(status) + "\n";
        // The detail code is printed only beside a reason; the JSON carries it for each listed
        // module, as 0x00000000 when it is S_OK.
        if (!reason.empty()) text += "    " + reason + " (" + Hex(status.detail) + ")\n";
        modules.push_back({{"path", path},
                           {"state", StateName(status.state)},
                           {"remembered", (status.flags & AVMODULEF_REMEMBERED) != 0},
                           {"probed", (status.flags & AVMODULEF_PROBED) != 0},
                           {"detail", Hex(status.detail)},
                           {"plugins", status.plugins},
                           {"source", Source(status)},
                           {"reason", reason}});
    }
    // Has to be asked before the Release below, as manager may not be used after it.
    LONG plugins = manager->GetPluginCount();
    text += std::to_string(plugins) + " plugins registered from " + std::to_string(modules.size()) + " modules\n";
    // The extra reference goes back before the session closes, so that no interface pointer
    // outlives the session it came from.
    manager->Release();
    session.Close();
    if (options.json) {
        nlohmann::json report = {{"cacheFile", hostlog::ToUtf8(options.cacheFile)},
                                 {"root", rootText},
                                 {"plugins", plugins},
                                 {"modules", modules}};
        Print(report.dump(2) + "\n");
    } else {
        Print(text);
    }
    // A crash or hang outranks a refusal: one refused and one hung module give kExitCrashedOrHung,
    // while a refused one alone gives kExitFailed. Deferred modules do not lower the result.
    if (anyCrashedOrHung) return kExitCrashedOrHung;
    return allRegistered ? kExitPassed : kExitFailed;
}

// Reads the file and nothing else: no manager, no module loaded, the file
// left as it was.
int ShowFile(const Options& options) {
    const std::wstring& file = options.cacheFile;
    unsigned char* data = nullptr;
    DWORD size = 0;
    DWORD error = WBASELIB::ReadWholeFile(file.c_str(), AVPluginManager::kCacheMaxBytes, &data, &size);
    // Doubles as the verdict on the file: it stays empty only when the read and the parse both
    // succeeded.
    std::string why;
    AVPluginManager::CacheImage image;
    // Handled apart from other errors because the limit is the cache format's own, and a system
    // message would not say so.
    if (error == ERROR_FILE_TOO_LARGE) {
        why = "the file is larger than a cache can be";
    } else if (error != ERROR_SUCCESS) {
        WCHAR message[160];
        WBASELIB::DescribeSystemError(error, message, 160);
        why = "the file cannot be read: " + hostlog::ToUtf8(message);
    } else {
        AVPluginManager::CacheFault fault = image.Parse(data, size);
        if (fault != AVPluginManager::CacheFault::None) why = hostlog::ToUtf8(AVPluginManager::CacheFaultText(fault));
    }
    // image is read until the end of the function, long after this, so Parse must keep no pointer
    // into data.
    delete[] data;
    const std::string name = hostlog::ToUtf8(file);
    if (!why.empty()) {
        if (options.json) {
            Print(nlohmann::json({{"cacheFile", name}, {"valid", false}, {"reason", why}}).dump(2) + "\n");
        } else {
            Print("Registry cache " + name + " is not valid: " + why + ".\n");
        }
        return kExitFailed;
    }
    std::vector<MarkSeen> marks = MarksBeside(file);
    nlohmann::json modules = nlohmann::json::array();
    std::string text = "Registry cache " + name + ": " + std::to_string(image.Count()) + " modules, " +
                       std::to_string(size) + " bytes\n";
    for (int i = 0; i < image.Count(); ++i) {
        const AVPluginManager::CachedModule& module = *image.At(i);
        // A mark of a host that died stands in place of the entry at the next
        // scan, as it does in the manager; a running host's mark only tells.
        MarkSeen* mark = nullptr;
        // The loop does not stop at the first match, because each mark of this module must be
        // flagged as shown or it would be listed again as having no entry. A chosen mark is
        // replaced only while its host is running, so a dead host's mark wins. With marks running
        // A, dead B and dead C, A is taken first, B replaces it, and C is only flagged.
        for (MarkSeen& seen : marks) {
            if (!seen.shown && SamePath(seen.entry->path, module.path)) {
                seen.shown = true;
                if (mark == nullptr || mark->hostRunning) mark = &seen;
            }
        }
        const bool died = mark != nullptr && !mark->hostRunning;
        // With a dead host's mark the state comes from the mark, otherwise from the entry. A
        // module registered in the file can thus show as suspect, while the text and stateInFile
        // still say registered.
        const char* shownState = CachedStateName(died ? *mark->entry : module);
        std::string path = hostlog::ToUtf8(module.path);
        const char* onDisk = OnDisk(module);
        text += "  " + std::string(shownState) + "  " + path + "\n    size " +
                std::to_string(module.identity.size) + ", written " + FileTimeText(module.identity.lastWrite) +
                "; file on disk: " + onDisk + "\n    " + CachedStateName(module) + " in an earlier scan";
        if (!module.Registered()) text += ", detail " + Hex(module.detail);
        text += "\n";
        if (mark != nullptr) text += "    " + MarkLine(*mark) + "\n";
        std::string reason = hostlog::ToUtf8(module.Sentence());
        if (!reason.empty()) {
            // Puts together one bracket in two steps, as in "(the probe's verdict, given
            // 2024-01-02 03:04:05 UTC)"; both branches of the next line have to close it.
            text += "    " + reason + (module.Probed() ? " (the probe's verdict" : " (verdict");
            // A time of zero means none was stored; without this test it would print as a date in
            // 1601.
            text += module.time != 0 ? ", given " + FileTimeText(module.time) + ")\n" : ")\n";
        }
        nlohmann::json records = nlohmann::json::array();
        for (LONG r = 0; r < module.recordCount; ++r) {
            const AVPluginManager::CachedRecord& record = module.records[r];
            std::string pluginName = hostlog::ToUtf8(DescName(record.desc));
            // The number in brackets is the index stored with the record, not the loop position,
            // so the two may differ.
            text += "    [" + std::to_string(record.index) + "] " + pluginName + " " + GuidText(record.desc.guid) +
                    " type " + TypeText(record.desc.type) + " flags " + FlagsText(record.desc.flags) + "\n";
            records.push_back({{"index", record.index},
                               {"name", pluginName},
                               {"guid", GuidText(record.desc.guid)},
                               {"type", record.desc.type},
                               {"flags", record.desc.flags}});
        }
        // state is what the next scan goes by and stateInFile what the entry itself says; they can
        // differ only when a dead host's mark belongs to the module.
        modules.push_back({{"path", path},
                           {"size", module.identity.size},
                           {"lastWrite", FileTimeText(module.identity.lastWrite)},
                           {"state", shownState},
                           {"stateInFile", CachedStateName(module)},
                           {"onDisk", onDisk},
                           {"detail", Hex(module.detail)},
                           {"reason", hostlog::ToUtf8(module.Sentence())},
                           {"probed", module.Probed()},
                           {"given", module.time != 0 ? FileTimeText(module.time) : std::string()},
                           {"crashMark", MarkJson(mark)},
                           {"records", records}});
    }
    // Marks of modules the file holds no entry for: a host that died in its
    // first scan of them, before it wrote the file again.
    for (const MarkSeen& mark : marks) {
        // Marks already paired with an entry were flagged in the loop above, which is why that
        // loop has to run to its end first.
        if (mark.shown) continue;
        const AVPluginManager::CachedModule& module = *mark.entry;
        const bool died = !mark.hostRunning;
        // While the host still runs there is neither an entry nor a verdict, so the state reads
        // "none", the detail S_OK and the reason is empty. Once it has died, all three come from
        // the mark.
        const char* shownState = died ? CachedStateName(module) : "none";
        std::string path = hostlog::ToUtf8(module.path);
        const char* onDisk = OnDisk(module);
        text += "  " + std::string(shownState) + "  " + path + "\n    size " + std::to_string(module.identity.size) +
                ", written " + FileTimeText(module.identity.lastWrite) + "; file on disk: " + onDisk +
                "\n    no entry in the file\n    " + MarkLine(mark) + "\n";
        if (died) text += "    " + hostlog::ToUtf8(module.Sentence()) + "\n";
        // Uses the same keys as an entry from the file, with an empty records list, so a reader of
        // the JSON can treat both kinds alike.
        modules.push_back({{"path", path},
                           {"size", module.identity.size},
                           {"lastWrite", FileTimeText(module.identity.lastWrite)},
                           {"state", shownState},
                           {"stateInFile", "none"},
                           {"onDisk", onDisk},
                           {"detail", Hex(died ? module.detail : S_OK)},
                           {"reason", died ? hostlog::ToUtf8(module.Sentence()) : std::string()},
                           {"probed", false},
                           {"given", ""},
                           {"crashMark", MarkJson(&mark)},
                           {"records", nlohmann::json::array()}});
    }
    if (options.json) {
        Print(nlohmann::json({{"cacheFile", name}, {"valid", true}, {"bytes", size}, {"modules", modules}}).dump(2) + "\n");
    } else {
        Print(text);
    }
    // The code tells that the file could be read and parsed, not how its modules fared: a valid
    // cache full of crashed modules still passes.
    return kExitPassed;
}

}  // namespace

// dll and root matter only for a refresh; showing the file uses neither.
int RunCacheView(const Options& options, const std::wstring& dll, const std::wstring& root) {
    return options.refreshCache ? RefreshCache(options, dll, root) : ShowFile(options);
}

}  // namespace inspect
