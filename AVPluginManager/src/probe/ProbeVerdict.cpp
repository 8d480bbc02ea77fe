/*
 * Builds and converts the verdicts the probe's client hands to the manager. Set goes through
 * Reset, which frees the records, so whatever a sentence needs from the old verdict has to be read
 * before Set is called. RefuseWithoutValidRecords follows that order, and TakeProbeVerdict then
 * carries state, detail and sentence over into the manager's own module verdict. The two text
 * helpers at the end fill buffers of the caller's and need no verdict.
 */
#include "probe/ProbeVerdict.h"

#include <cstdarg>
#include <cwchar>

#include "registry/ModuleStatus.h"
#include "describe/PluginRecords.h"

namespace AVPluginManager {

void ProbeVerdict::Reset() {
    delete[] records;
    records = nullptr;
    count = 0;
    state = ProbeState::Refused;
    detail = E_FAIL;
    reason[0] = L'\0';
    ofTheModule = true;
    stopped = false;
    endedProbe = false;
    window = false;
    windowTitle[0] = L'\0';
}

// Reset has emptied reason and freed the records before format is read, so no argument may point
// into this verdict.
bool ProbeVerdict::Set(ProbeState newState, HRESULT newDetail, const WCHAR* format, ...) {
    Reset();
    state = newState;
    detail = newDetail;
    // 127 for a reason of 128 units. _vsnwprintf returns a negative number and writes no
    // terminator when the sentence is longer, hence the one set by hand below.
    constexpr int kRoom = static_cast<int>(sizeof(reason) / sizeof(reason[0])) - 1;
    va_list values;
    va_start(values, format);
    int written = _vsnwprintf(reason, kRoom, format, values);
    va_end(values);
    reason[kRoom] = L'\0';
    return written >= 0 && written < kRoom;
}

void RefuseWithoutValidRecords(ProbeVerdict* verdict) {
    LONG index = -1;
    RecordRefusal why = RecordRefusal::None;
    const WCHAR* function = nullptr;
    // Stops at the first refused record. With no records, or none refused, index stays -1 and that
    // is what the sentence is made from.
    for (LONG i = 0; i < verdict->count && index < 0; ++i) {
        const Probe::AnswerRecord& record = verdict->records[i];
        if (record.status == Probe::kRecordValid) {
            continue;
        }
        index = i;
        why = record.status == Probe::kNullFunction      ? RecordRefusal::NullFunction
              : record.status == Probe::kNameNotTerminated ? RecordRefusal::NameNotTerminated
                                                          : RecordRefusal::InfoFailed;
        function = why == RecordRefusal::NullFunction ? SlotFunctionName(NullFunctionSlot(record.info)) : nullptr;
    }
    // Made in a local buffer because Set clears reason before it formats.
    WCHAR sentence[sizeof(verdict->reason) / sizeof(verdict->reason[0])];
    NoValidRecordText(index, why, function, sentence, sizeof(sentence) / sizeof(sentence[0]));
    const bool endedProbe = verdict->endedProbe;  // still the probe's own fate, whenever the refusal is made
    verdict->Set(ProbeState::Refused, E_FAIL, L"%ls", sentence);
    verdict->endedProbe = endedProbe;
}

bool TakeProbeVerdict(const ProbeVerdict& probe, ModuleVerdict* verdict) {
    // Described would become a refusal here too, so the caller deals with a described module
    // first.
    verdict->state = probe.state == ProbeState::Crashed ? AVMODULE_CRASHED
                     : probe.state == ProbeState::Hung  ? AVMODULE_HUNG
                                                        : AVMODULE_REFUSED;
    verdict->flags = AVMODULEF_PROBED | (probe.window ? AVMODULEF_WINDOW : 0u);
    verdict->detail = probe.detail;
    return verdict->SetSentence(probe.reason);
}

void LeadWithWindow(const WCHAR* title, const WCHAR* cause, WCHAR* text, std::size_t capacity) {
    if (capacity == 0) {
        return;
    }
    static const WCHAR kLead[] = L"The module showed a window \u201C";
    static const WCHAR kJoin[] = L"\u201D and ";
    static const WCHAR kSubject[] = L"The module ";
    const std::size_t subject = sizeof(kSubject) / sizeof(WCHAR) - 1;
    if (std::wcsncmp(cause, kSubject, subject) == 0) {
        cause += subject;
    }
    const std::size_t lead = sizeof(kLead) / sizeof(WCHAR) - 1;
    const std::size_t join = sizeof(kJoin) / sizeof(WCHAR) - 1;
    const std::size_t causeUnits = std::wcslen(cause);
    const std::size_t fixed = lead + join + causeUnits;
    std::size_t titleUnits = std::wcslen(title);
    // Compared before subtracting, as the unsigned difference would wrap. With capacity 128 and
    // the cause "The module did not answer", fixed is 28 + 6 + 14 = 48 and room 79, so a title of
    // 100 units is cut to 78 and the ellipsis.
    const std::size_t room = capacity - 1 > fixed ? capacity - 1 - fixed : 0;
    const bool cut = titleUnits > room;
    if (cut) {
        titleUnits = room > 0 ? room - 1 : 0;  // room for the ellipsis that says so
    }
    std::size_t length = 0;
    auto put = [&](const WCHAR* from, std::size_t units) {
        // Leaves one unit for the terminator, so a cause too long even without a title is cut at
        // its end.
        for (std::size_t i = 0; i < units && length + 1 < capacity; ++i) {
            text[length++] = from[i];
        }
    };
    put(kLead, lead);
    put(title, titleUnits);
    if (cut && room > 0) {
        put(L"\u2026", 1);
    }
    put(kJoin, join);
    put(cause, causeUnits);
    text[length] = L'\0';
}

void SystemMessage(DWORD error, WCHAR* text, int capacity) {
    // Inserts are ignored because a system message may hold %1 and no arguments are passed for it.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  static_cast<DWORD>(capacity), nullptr);
    if (length == 0) {
        _snwprintf(text, static_cast<size_t>(capacity) - 1, L"error %lu", error);
        text[capacity - 1] = L'\0';
        return;
    }
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ' ||
                          text[length - 1] == L'.')) {
        --length;
    }
    text[length] = L'\0';
}

}  // namespace AVPluginManager
