#include "ModuleProbe.h"

#include <cwchar>

#include <cstdint>

#include "CheckedCall.h"
#include "ChildOutput.h"
#include "CrashGuard.h"
#include "HostSide/ProcessMark.h"
#include "HostSide/UniqueHandle.h"
#include "RecordSlots.h"
#include "describe/DescribeModule.h"

namespace inspect {

const char kProbeChildOption[] = "--isolated-probe";
const char kCyclesOption[] = "--unload-cycles";
const char kSlotsOption[] = "--probe-slots";

namespace {

using nlohmann::json;

// Records are asked for at most this many indexes; a count past it is the module's fault, not a reason to wait.
const LONG kMostIndexes = 64;

// The platform's limits a leaking module runs into: TLS slots per process,
// handles per process, and a 32-bit process's address space.
const long kTlsSlots = 1088;
const long kHandles = 1L << 24;
const long long kAddressSpace = 2LL << 30;

UINT ReportCrashToParent(const std::string& description) {
    Emit({{"crash", description}});
    return 1;
}

struct Usage {
    long tlsInUse = 0;   // the first free TLS index
    long handles = 0;    // the next handle value, in handles
    long long privateBytes = 0;
};

Usage Measure() {
    hostside::ProcessMark mark = hostside::TakeMark();
    Usage usage;
    usage.tlsInUse = mark.firstFreeTlsIndex == TLS_OUT_OF_INDEXES ? kTlsSlots : static_cast<long>(mark.firstFreeTlsIndex);
    // Handle values are multiples of 4.
    usage.handles = static_cast<long>(mark.nextHandleValue / 4);
    usage.privateBytes = static_cast<long long>(mark.privateCommittedBytes);
    return usage;
}

// Calls the record's create function with no host and 0, then its destroy
// function with the handle, each through the stack check and marked for the
// parent first, and sends the parent what either left on the stack. Where
// the platform has one calling convention there is nothing to find.
void CallSlots(LONG index, const AVPluginInfo& info) {
#if defined(_WIN64)
    (void)index;
    (void)info;
#else
    auto call = [index, &info](int slot, const uintptr_t* arguments) {
        Emit({{"calling", {{"index", index}, {"slot", slot}}}});
        CheckedResult result = CheckedCall(SlotFunction(info, slot), arguments, SlotArguments(slot));
        if (result.leftOnStack != 0) {
            Emit({{"slotStack", {{"index", index}, {"slot", slot}, {"left", result.leftOnStack}}}});
        }
        return result.value;
    };
    if (info.pfnCreate == nullptr) return;
    const uintptr_t createArguments[] = {0, 0};
    uintptr_t handle = call(AVPLUGIN_SLOT_Create, createArguments);
    if (handle != 0 && info.pfnDestroy != nullptr) {
        const uintptr_t destroyArguments[] = {handle};
        call(AVPLUGIN_SLOT_Destroy, destroyArguments);
    }
#endif
}

// What the module's calls show, for the parent: each export called through
// the stack check, the count and every record sent as it comes back.
class WatchedCalls : public AVPluginManager::DescribeSink {
public:
    WatchedCalls(bool report, bool slots) : m_report(report), m_slots(slots) {}

    HRESULT CallCount(ZKAVPluginGetCountFn getCount, LONG* count) override {
        uintptr_t arguments[] = {reinterpret_cast<uintptr_t>(count)};
        if (m_report) SetActivity(Phase::Probing, "calling ZKAVPluginGetCount");
        CheckedResult counted = CheckedCall(reinterpret_cast<const void*>(getCount), arguments, 1);
        if (m_report) {
            Emit({{"count", {{"result", static_cast<long>(counted.value)}, {"count", *count},
                             {"leftOnStack", counted.leftOnStack}}}});
        }
        return static_cast<HRESULT>(counted.value);
    }
    HRESULT CallInfo(ZKAVPluginGetInfoFn getInfo, LONG index, AVPluginInfo* info) override {
        uintptr_t arguments[] = {static_cast<uintptr_t>(index), reinterpret_cast<uintptr_t>(info)};
        CheckedResult described = CheckedCall(reinterpret_cast<const void*>(getInfo), arguments, 2);
        m_leftOnStack = described.leftOnStack;
        return static_cast<HRESULT>(described.value);
    }
    LONG Counted(LONG count) override { return count < kMostIndexes ? count : kMostIndexes; }
    AVPluginInfo* RecordSlot(LONG) override {
        m_info = AVPluginInfo{};
        return &m_info;
    }
    void Record(LONG index, HRESULT result, AVPluginManager::RecordFault) override {
        if (m_report) {
            Emit({{"info", {{"index", index}, {"result", static_cast<long>(result)}, {"leftOnStack", m_leftOnStack},
                            {"nullSlots", NullSlots(m_info)},
                            {"nameFull", std::wmemchr(m_info.desc.name, L'\0', AVPLUGIN_NAME_UNITS) == nullptr}}}});
        }
        if (m_slots && SUCCEEDED(result) && m_leftOnStack == 0) CallSlots(index, m_info);
    }

private:
    bool m_report;
    bool m_slots;
    AVPluginInfo m_info = {};
    int32_t m_leftOnStack = 0;
};

// One load of the module as the manager makes it (DescribeModule, its folder
// current): count, every record up to a bound, free. With report set, what
// the calls show is sent to the parent; with slots too, each record's create
// and destroy functions are called.
bool Cycle(const std::wstring& path, bool report, bool slots, bool* stayedLoaded) {
    WBASELIB::WDynamicLibrary library;
    WatchedCalls calls(report, slots);
    AVPluginManager::DescribeSettings settings;
    settings.folder = AVPluginManager::FolderRule::Enter;
    AVPluginManager::DescribeResult result = AVPluginManager::DescribeModule(path.c_str(), library, settings, calls);
    if (result.fault == AVPluginManager::DescribeFault::LoadFailed) {
        if (report) Emit({{"loadError", static_cast<long>(result.error)}});
        return false;
    }
    if (result.fault == AVPluginManager::DescribeFault::ExportMissing) {
        if (report) Emit({{"missingExport", true}});
        return false;
    }
    library.Free();
    HMODULE still = nullptr;
    *stayedLoaded = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &still) != 0;
    return true;
}

std::string Thousands(long long value) {
    std::string digits = std::to_string(value);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
    return digits;
}

// Two significant digits are all an estimate like this deserves.
long long Rounded(long long value) {
    long long scale = 1;
    while (value / scale >= 100) scale *= 10;
    return value / scale * scale;
}

std::string Count(long count, const char* one, const char* many) {
    return count == 1 ? std::string("a ") + one : std::to_string(count) + " " + many;
}

}  // namespace

std::vector<std::string> NullSlots(const AVPluginInfo& info) {
    std::vector<std::string> nulls;
#define AVPI_NULL_SLOT(name, arguments, mustNotBeNull, forwarded, filler) \
    if (mustNotBeNull && info.pfn##name == nullptr) nulls.push_back("pfn" #name);
    AVPLUGIN_RECORD_SLOTS(AVPI_NULL_SLOT)
#undef AVPI_NULL_SLOT
    return nulls;
}

std::vector<std::string> NullSlotsInProcess(const std::wstring& modulePath, LONG index) {
    HMODULE loaded = nullptr;
    // Only a module that is loaded already: the manager keeps one whose record it refused.
    if (!GetModuleHandleExW(0, modulePath.c_str(), &loaded)) return {};
    hostside::UniqueModule module(loaded);
    std::vector<std::string> nulls;
    FARPROC getInfo = GetProcAddress(module.Get(), AVPLUGIN_GETINFO_EXPORT);
    if (getInfo != nullptr) {
        AVPluginInfo info = {};
        uintptr_t arguments[] = {static_cast<uintptr_t>(index), reinterpret_cast<uintptr_t>(&info)};
        CheckedResult described = CheckedCall(reinterpret_cast<const void*>(getInfo), arguments, 2);
        if (static_cast<LONG>(described.value) >= 0) nulls = NullSlots(info);
    }
    return nulls;
}

std::string LeakWords(long tlsSlots, long handles, long bytes, long tlsInUse, long handlesInUse,
                      long long privateBytes) {
    std::vector<std::string> parts;
    long long reloads = -1;
    auto limit = [&reloads](long long left, long perUnload) {
        long long n = left > 0 ? left / perUnload : 0;
        if (reloads < 0 || n < reloads) reloads = n;
    };
    if (tlsSlots > 0) {
        parts.push_back(Count(tlsSlots, "TLS slot", "TLS slots"));
        limit(kTlsSlots - tlsInUse, tlsSlots);
    }
    if (handles > 0) {
        parts.push_back(Count(handles, "handle", "handles"));
        limit(kHandles - handlesInUse, handles);
    }
    if (bytes > 0) {
        parts.push_back(bytes < 1024 ? std::to_string(bytes) + " bytes" : std::to_string((bytes + 512) / 1024) + " KB");
        limit(kAddressSpace - privateBytes, bytes);
    }
    if (parts.empty()) return {};
    std::string items;
    for (size_t i = 0; i < parts.size(); ++i) {
        items += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    }
    return "leaves " + items + " behind on every unload; a host that reloads it about " +
           Thousands(Rounded(reloads)) + " times is ended";
}

int RunProbeChild(const std::wstring& modulePath, int cycles, bool slots) {
    InstallCrashGuard(ReportCrashToParent);
    // As in the manager's scan: the module's folder is current while it loads.
    std::wstring folder = modulePath.substr(0, modulePath.find_last_of(L"\\/") + 1);
    SetCurrentDirectoryW(folder.c_str());
    bool stayedLoaded = false;
    if (Cycle(modulePath, true, slots, &stayedLoaded) && cycles > 0) {
        SetActivity(Phase::Probing, "loading and freeing the module " + std::to_string(cycles) + " times");
        // The first load leaves what any first load leaves (the loader's own records); count from after it.
        Usage before = Measure();
        for (int i = 0; i < cycles && Cycle(modulePath, false, false, &stayedLoaded); ++i) {
        }
        Usage after = Measure();
        long tls = (after.tlsInUse - before.tlsInUse) / cycles;
        long handles = (after.handles - before.handles) / cycles;
        long long grown = (after.privateBytes - before.privateBytes) / cycles;
        // Below this the heap's own growth in steps is all that shows.
        long bytes = grown >= 512 ? static_cast<long>(grown) : 0;
        Emit({{"unload",
               {{"cycles", cycles}, {"tlsSlots", tls > 0 ? tls : 0}, {"handles", handles > 0 ? handles : 0},
                {"bytes", bytes}, {"stayedLoaded", stayedLoaded},
                {"words", LeakWords(tls > 0 ? tls : 0, handles > 0 ? handles : 0, bytes, after.tlsInUse,
                                    after.handles, after.privateBytes)}}}});
    }
    Emit({{"done", true}});
    return 0;
}

}  // namespace inspect
