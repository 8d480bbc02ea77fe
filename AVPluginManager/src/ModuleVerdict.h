// What was decided about one module file: the one value that its cache
// entry, a step's outcome and its status record each are, plus their own
// fields. A new part of a verdict is a field here (with CopyVerdict and
// AdoptVerdict), its entry in the cache's layout (CacheFile.h), and where
// it is given and used.
#pragma once

#include <windows.h>

#include <memory>

#include "AVPluginManager/IAVPluginManager3.h"

namespace AVPluginManager {

// A state only a cache entry holds: a host died while loading the file
// once, which is not yet a verdict (CrashMark.h).
constexpr DWORD kModuleSuspect = 0x100u;
// A verdict's sentence, terminator included, at most.
constexpr DWORD kVerdictSentenceUnits = 128;

struct ModuleVerdict {
    DWORD state = AVMODULE_REFUSED;  // AVMODULE_*, or kModuleSuspect in a cache entry
    DWORD flags = 0;                 // AVMODULEF_*; a cache entry keeps AVMODULEF_PROBED and AVMODULEF_WINDOW alone
    HRESULT detail = E_FAIL;
    ULONGLONG time = 0;              // when a failure was first given (a FILETIME); 0: unknown or registered
    // The verdict's own sentence (the probe's, or one remembered), held only
    // when there is one; without it the status makes one from its reason.
    std::unique_ptr<WCHAR[]> sentence;

    ModuleVerdict() = default;
    ModuleVerdict(const ModuleVerdict&) = delete;
    ModuleVerdict& operator=(const ModuleVerdict&) = delete;

    bool Probed() const { return (flags & AVMODULEF_PROBED) != 0; }
    // Whether the module's plugins are registered (loaded here or not).
    bool Registered() const { return state == AVMODULE_LOADED || state == AVMODULE_DEFERRED; }
    // A failure: refused, crashed or hung.
    bool Failed() const { return state == AVMODULE_REFUSED || state == AVMODULE_CRASHED || state == AVMODULE_HUNG; }
    const WCHAR* Sentence() const { return sentence ? sentence.get() : L""; }
    // Keeps a copy of text, cut to kVerdictSentenceUnits - 1 units; an empty
    // text keeps none. False without memory, no sentence held then.
    bool SetSentence(const WCHAR* text);
    // Becomes a copy of from; false without memory for its sentence.
    bool CopyVerdict(const ModuleVerdict& from);
    // Takes from's verdict (its sentence moves); the flags join those held.
    void AdoptVerdict(ModuleVerdict& from);
    // A failure given now is stamped with the time, once.
    void StampFailure();
};

}  // namespace AVPluginManager
