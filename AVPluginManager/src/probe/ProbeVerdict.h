// What the isolated probe made of one module, as the manager uses it: its
// records when it described itself, else why not (refused, crashed, hung),
// as a result code and one sentence for a person.
#pragma once

#include <windows.h>

#include <cstddef>

#include "probe/ProbeProtocol.h"
#include "ModuleVerdict.h"

namespace AVPluginManager {

enum class ProbeState {
    Described,  // loaded in the probe and described itself; records hold what it said
    Refused,    // it could not be loaded or described, or the probe's answer was not valid
    Crashed,    // the probe ended while on it; detail is the exit status or exception code
    Hung,       // no answer within the timeout; the probe was ended
};

struct ProbeVerdict {
    ProbeVerdict() = default;
    ~ProbeVerdict() { Reset(); }
    ProbeVerdict(const ProbeVerdict&) = delete;
    ProbeVerdict& operator=(const ProbeVerdict&) = delete;

    void Reset();
    // Sets a verdict without records; the reason is formatted from format.
    // False when the sentence had to be cut to fit.
    bool Set(ProbeState newState, HRESULT newDetail, const WCHAR* format, ...);

    ProbeState state = ProbeState::Refused;
    HRESULT detail = E_FAIL;
    LONG count = 0;                          // entries of records, one per index of the module
    Probe::AnswerRecord* records = nullptr;  // owned; each checked with the record checks
    WCHAR reason[128] = {};                  // empty when described
    // False when the verdict tells of the probe, not of the module: the
    // program could not start, its answer was not valid, memory ran out.
    // Such a refusal says nothing about the module's file to remember.
    bool ofTheModule = true;
    // True when the wait for the answer was interrupted (the module skipped,
    // the scan cancelled) and the probe ended: no verdict on the module at all.
    bool stopped = false;
    // True when the module's answer, crash or hang ended the probe, so the next module gets a new one.
    bool endedProbe = false;
    // True when the module showed a window while it was described; windowTitle is the last one's.
    bool window = false;
    WCHAR windowTitle[128] = {};
};

// A sentence about the module that leads with the window it showed: "The
// module showed a window “title” and " then cause without its leading "The
// module " (a cause that does not start so follows whole), the title cut so
// that the cause fits in text (always terminated).
void LeadWithWindow(const WCHAR* title, const WCHAR* cause, WCHAR* text, std::size_t capacity);

// Makes a verdict of a module that described itself but no record validly
// a refusal that names the first record refused and why.
void RefuseWithoutValidRecords(ProbeVerdict* verdict);

// The module's verdict from a probe's that is not Described: its state,
// detail and sentence, marked as the probe's. False without memory for the
// sentence, which the verdict then lacks.
bool TakeProbeVerdict(const ProbeVerdict& probe, ModuleVerdict* verdict);

// The system's message for error, on one line without its final period, in
// text (always terminated).
void SystemMessage(DWORD error, WCHAR* text, int capacity);

}  // namespace AVPluginManager
