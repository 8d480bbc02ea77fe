#include "probe/ProbeClient.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "AVPluginManager/IAVPluginManager2.h"
#include "BaseLib/WClock.h"
#include "BaseLib/WEvent.h"
#include "BaseLib/WFile.h"
#include "BaseLib/WJobObject.h"
#include "BaseLib/WModulePath.h"
#include "BaseLib/WPipeChannel.h"
#include "BaseLib/WProcess.h"
#include "describe/PluginRecords.h"
#include "ThisModule.h"

using WBASELIB::WPipeChannel;
using namespace AVPluginManager::Probe;

namespace AVPluginManager {

namespace {

// A new probe greets within this long at least, however short the modules' timeout.
constexpr DWORD kGreetingMs = 10000;
// How long an ended probe is given to be gone before it is left to its job.
constexpr DWORD kEndingMs = 5000;
// How long a window shown may hold a module's timeout.
constexpr ULONGLONG kWindowLimitMs = 10ull * 60ull * 1000ull;
// The exit status a probe ended from here gets.
constexpr UINT kEndedByManager = ERROR_TIMEOUT;

ULONGLONG DeadlineIn(DWORD milliseconds) { return GetTickCount64() + milliseconds; }

// The probe program beside this module's file.
bool ProgramBesideThisModule(WCHAR (&program)[MAX_PATH]) {
    WCHAR path[MAX_PATH];
    DWORD length = WBASELIB::GetModuleFilePath(GetThisModule(), path);
    DWORD end = 0;
    for (DWORD i = 0; i < length; ++i) {
        if (path[i] == L'\\' || path[i] == L'/') {
            end = i + 1;
        }
    }
    std::size_t name = std::wcslen(kProgramName);
    if (end == 0 || end + name >= MAX_PATH) {
        return false;
    }
    std::wmemcpy(program, path, end);
    std::wmemcpy(program + end, kProgramName, name + 1);
    return true;
}

const WCHAR* MachineName(DWORD machine) {
    switch (machine) {
        case IMAGE_FILE_MACHINE_I386: return L"x86 (32-bit)";
        case IMAGE_FILE_MACHINE_AMD64: return L"x64 (64-bit)";
        case IMAGE_FILE_MACHINE_ARM64: return L"ARM64";
        case IMAGE_FILE_MACHINE_ARMNT: return L"ARM (32-bit)";
        default: return L"another machine";
    }
}

bool Terminated(const WCHAR* text, std::size_t capacity) { return wmemchr(text, L'\0', capacity) != nullptr; }

// What a record's status claims must be what the record checks find here.
bool StatusHolds(const AnswerRecord& record) {
    RecordFault fault = CheckPluginRecord(record.info);
    switch (record.status) {
        case kRecordValid: return fault == RecordFault::None;
        case kNullFunction: return fault == RecordFault::NullFunction;
        case kNameNotTerminated: return fault == RecordFault::NameNotTerminated;
        case kInfoFailed: return true;
        default: return false;
    }
}

}  // namespace

struct ProbeClient::Running {
    WBASELIB::WJobObject job;
    WBASELIB::WPipeChannel channel;
    WBASELIB::WProcess process;
    DWORD sequence = 0;
};

ProbeClient::ProbeClient(const WCHAR* scanner, DWORD timeoutMs) : m_timeoutMs(timeoutMs) {
    if (scanner != nullptr) {
        std::size_t length = std::wcslen(scanner);
        if (length < MAX_PATH) {
            std::wmemcpy(m_program, scanner, length + 1);
        }
    } else if (!ProgramBesideThisModule(m_program)) {
        m_program[0] = L'\0';
    }
}

ProbeClient::~ProbeClient() { Stop(); }

bool ProbeClient::HasProgram() const {
    WBASELIB::FileIdentity identity;
    return m_program[0] != L'\0' && WBASELIB::GetFileIdentity(m_program, &identity);
}

void ProbeClient::End() {
    Stop();
    m_endedBadly = false;
}

void ProbeClient::Stop() {
    if (m_running == nullptr) {
        return;
    }
    // Ends the probe and whatever a plugin started in it, then waits a
    // moment so that none of them is still running when this returns.
    m_running->job.Terminate(kEndedByManager);
    m_running->process.WaitForEnd(kEndingMs);
    m_running.reset();  // closes the channel, the process, its thread and the job
}

void ProbeClient::Unavailable(ProbeVerdict* failure, const WCHAR* what, DWORD error) {
    WCHAR message[96];
    SystemMessage(error, message, static_cast<int>(sizeof(message) / sizeof(message[0])));
    // Want of memory is told as every other want of memory in a scan is.
    bool noMemory = error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
    HRESULT detail = noMemory ? E_OUTOFMEMORY : HRESULT_FROM_WIN32(error);
    // The program by its file name; where even that leaves no room for the
    // cause and the system's message, without it.
    const WCHAR* name = m_program;
    for (const WCHAR* unit = m_program; *unit != L'\0'; ++unit) {
        if (*unit == L'\\' || *unit == L'/') {
            name = unit + 1;
        }
    }
    if (!failure->Set(ProbeState::Refused, detail, L"The probe program %ls %ls: %ls.", name, what, message)) {
        failure->Set(ProbeState::Refused, detail, L"The probe program %ls: %ls.", what, message);
    }
    failure->ofTheModule = false;
    // Want of memory passes; anything else would fail again for every module.
    if (!noMemory) {
        m_state = State::Unavailable;
        m_unavailableDetail = failure->detail;
        std::wmemcpy(m_unavailableReason, failure->reason, sizeof(m_unavailableReason) / sizeof(WCHAR));
    }
    Stop();
}

void ProbeClient::Interrupted(ProbeVerdict* verdict) {
    verdict->Set(ProbeState::Refused, E_ABORT, L"The probe was ended before the module was described.");
    verdict->ofTheModule = false;
    verdict->stopped = true;
    Stop();
    m_endedBadly = false;  // no fault of a module's: the next one starts a new probe, not a replacement
}

bool ProbeClient::Launch(ProbeVerdict* failure) {
    // A start the system refuses now and then on a loaded machine is tried
    // once more before the probe is given up for the rest of the scan.
    bool again = false;
    return LaunchOnce(failure, &again) || (again && LaunchOnce(failure, nullptr));
}

bool ProbeClient::LaunchOnce(ProbeVerdict* failure, bool* again) {
    if (m_program[0] == L'\0') {
        m_state = State::Unavailable;
        m_unavailableDetail = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        failure->Set(ProbeState::Refused, m_unavailableDetail, L"The probe program's path could not be made.");
        failure->ofTheModule = false;
        std::wmemcpy(m_unavailableReason, failure->reason, sizeof(m_unavailableReason) / sizeof(WCHAR));
        return false;
    }
    m_running.reset(new (std::nothrow) Running());
    if (m_running == nullptr) {
        failure->Set(ProbeState::Refused, E_OUTOFMEMORY, L"There was no memory to start the probe.");
        failure->ofTheModule = false;
        return false;
    }
    if (!m_running->job.Create()) {
        Unavailable(failure, L"could not get a job object", GetLastError());
        return false;
    }
    if (!m_running->channel.Create()) {
        Unavailable(failure, L"could not get a channel", GetLastError());
        return false;
    }
    WCHAR commandLine[MAX_PATH + 64];
    _snwprintf(commandLine, sizeof(commandLine) / sizeof(WCHAR) - 1, L"\"%ls\" %ls %llu", m_program, kChannelOption,
               static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(m_running->channel.ChildEnd())));
    commandLine[sizeof(commandLine) / sizeof(WCHAR) - 1] = L'\0';
    if (!m_running->process.Start(m_program, commandLine, m_running->channel.ChildEnd())) {
        DWORD error = GetLastError();
        if (again != nullptr && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
            error != ERROR_NOT_ENOUGH_MEMORY && error != ERROR_OUTOFMEMORY) {
            Stop();
            *again = true;
            return false;
        }
        Unavailable(failure, L"could not start", error);
        return false;
    }
    // In the job before its first instruction, so nothing it starts escapes.
    if (!m_running->job.Assign(m_running->process.Handle())) {
        DWORD error = GetLastError();
        m_running->process.Terminate(kEndedByManager);
        Unavailable(failure, L"could not be put in a job object", error);
        return false;
    }
    m_running->channel.CloseChildEnd();
    if (!m_running->process.Resume()) {
        Unavailable(failure, L"could not start", GetLastError());
        return false;
    }
    ++m_starts;
    if (m_endedBadly) {
        ++m_restarts;
        m_endedBadly = false;
    }
    return true;
}

ULONGLONG ProbeClient::GreetingDeadline() const {
    return DeadlineIn(m_timeoutMs > kGreetingMs ? m_timeoutMs : kGreetingMs);
}

bool ProbeClient::Greeted(WPipeChannel::Result greeted, const MessageHeader& header, ULONGLONG deadline,
                          ProbeVerdict* failure, bool* again) {
    Hello hello;
    HANDLE process = m_running->process.Handle();
    if (greeted == WPipeChannel::Result::Done && header.magic == kMagic && header.version == kVersion &&
        header.kind == kHello && header.size == sizeof(hello)) {
        greeted = m_running->channel.Read(&hello, sizeof(hello), process, deadline);
        if (greeted == WPipeChannel::Result::Done && hello.machine == OwnMachine() &&
            hello.pointerBytes == sizeof(void*) && hello.recordBytes == sizeof(AVPluginInfo) &&
            hello.maxRecords == static_cast<DWORD>(kMaxRecords)) {
            return true;
        }
    }
    if (greeted == WPipeChannel::Result::Done) {
        Unavailable(failure, L"is not a probe of this version and architecture", ERROR_BAD_FORMAT);
    } else if (greeted == WPipeChannel::Result::TimedOut) {
        Unavailable(failure, L"did not greet in time", ERROR_TIMEOUT);
    } else if (again != nullptr) {
        Stop();
        *again = true;
    } else {
        Unavailable(failure, L"ended before it greeted", ERROR_PROCESS_ABORTED);
    }
    return false;
}

bool ProbeClient::Broken(WPipeChannel::Result result, ProbeVerdict* verdict) {
    if (result == WPipeChannel::Result::Done) {
        return false;
    }
    if (result == WPipeChannel::Result::Interrupted) {
        Interrupted(verdict);
    } else {
        ProbeEnded(result == WPipeChannel::Result::TimedOut, verdict);
    }
    return true;
}

void ProbeClient::ProbeEnded(bool timedOut, ProbeVerdict* verdict) {
    if (timedOut) {
        verdict->Set(ProbeState::Hung, HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                     L"The module did not answer the probe within %lu ms; the probe was ended.", m_timeoutMs);
    } else if (!m_running->process.WaitForEnd(kEndingMs)) {
        // The channel failed while the probe runs on: nothing it says can be trusted now.
        verdict->Set(ProbeState::Refused, E_UNEXPECTED, L"The probe's answer was not valid: its channel failed.");
        verdict->ofTheModule = false;
    } else {
        DWORD status = 0;
        m_running->process.ExitCode(&status);
        if (status >= 0xC0000000u) {
            verdict->Set(ProbeState::Crashed, static_cast<HRESULT>(status),
                         L"The module crashed the probe: exception 0x%08lX.", status);
        } else {
            // No exit status is a success of the module's, nor a result code.
            verdict->Set(ProbeState::Crashed, AVMODULE_E_PROBE_EXITED,
                         L"The module ended the probe with exit status %lu.", status);
        }
    }
    Stop();
    m_endedBadly = true;
    verdict->endedProbe = true;
}

void ProbeClient::InvalidAnswer(ProbeVerdict* verdict, const WCHAR* why) {
    verdict->Set(ProbeState::Refused, HRESULT_FROM_WIN32(ERROR_INVALID_DATA), L"The probe's answer was not valid: %ls.",
                 why);
    verdict->ofTheModule = false;
    Stop();
    m_endedBadly = true;
    verdict->endedProbe = true;
}

void ProbeClient::Describe(const WCHAR* path, ProbeVerdict* verdict) {
    // The one way there is, waited for here: each Continue waits for what
    // the probe owes next, to its deadline.
    if (Begin(path, verdict)) {
        while (!Continue(verdict)) {
        }
    }
}

bool ProbeClient::ReadAnswer(WPipeChannel::Result read, const MessageHeader& header, const WCHAR* path,
                             DWORD sequence, ULONGLONG deadline, ProbeVerdict* verdict) {
    HANDLE process = m_running->process.Handle();
    if (Broken(read, verdict)) {
        return false;
    }
    if (header.magic != kMagic || header.version != kVersion || header.kind != kAnswer) {
        InvalidAnswer(verdict, L"it is not an answer");
        return false;
    }
    if (header.size < sizeof(AnswerHead) || header.size > kMaxAnswerBytes) {
        InvalidAnswer(verdict, L"its size is out of bounds");
        return false;
    }
    AnswerHead head;
    read = m_running->channel.Read(&head, sizeof(head), process, deadline);
    if (Broken(read, verdict)) {
        return false;
    }
    if (head.sequence != sequence || !Terminated(head.path, MAX_PATH) || std::wcscmp(head.path, path) != 0) {
        InvalidAnswer(verdict, L"it is for another module");
        return false;
    }
    bool described = head.outcome == kDescribed;
    if (described ? (head.count < 1 || head.count > kMaxRecords || FAILED(head.detail)) : head.count != 0) {
        InvalidAnswer(verdict, L"its count is out of bounds");
        return false;
    }
    DWORD recordBytes = static_cast<DWORD>(head.count) * sizeof(AnswerRecord);
    if (header.size != sizeof(AnswerHead) + recordBytes) {
        InvalidAnswer(verdict, L"its size does not match its count");
        return false;
    }
    switch (head.outcome) {
        case kDescribed:
            break;
        case kLoadFailed:
            if (!FAILED(head.detail)) break;
            verdict->Set(ProbeState::Refused, head.detail, L"The module could not be loaded (error %lu).",
                         HRESULT_FACILITY(head.detail) == FACILITY_WIN32 ? HRESULT_CODE(head.detail)
                                                                          : static_cast<DWORD>(head.detail));
            return true;
        case kExportMissing:
            verdict->Set(ProbeState::Refused, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND),
                         L"The module lacks %hs or %hs.", AVPLUGIN_GETCOUNT_EXPORT, AVPLUGIN_GETINFO_EXPORT);
            return true;
        case kCountFailed:
            if (!FAILED(head.detail)) break;
            verdict->Set(ProbeState::Refused, head.detail, L"%hs failed or reported no plugins.",
                         AVPLUGIN_GETCOUNT_EXPORT);
            return true;
        case kOtherMachine:
            if (head.machine == OwnMachine() || head.machine == 0) break;
            verdict->Set(ProbeState::Refused, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT),
                         L"The module is built for %ls; this manager and its probe run %ls.",
                         MachineName(head.machine), MachineName(OwnMachine()));
            return true;
        case kTooManyPlugins:
            verdict->Set(ProbeState::Refused, kTooManyPluginsDetail, L"The module describes more than %ld plugins.", kMaxRecords);
            return true;
        case kProbeNoMemory:
            // The probe's own want, not the module's: tried again, not remembered.
            verdict->Set(ProbeState::Refused, E_OUTOFMEMORY, L"The probe had no memory for the module's answer.");
            verdict->ofTheModule = false;
            return true;
        default:
            break;
    }
    if (!described) {
        InvalidAnswer(verdict, L"its outcome is unknown");
        return false;
    }
    std::unique_ptr<AnswerRecord[]> records(new (std::nothrow) AnswerRecord[head.count]);
    if (!records) {
        // The probe is left with the rest of its answer: it cannot serve on.
        Stop();
        verdict->Set(ProbeState::Refused, E_OUTOFMEMORY, L"There was no memory for the probe's answer.");
        verdict->ofTheModule = false;
        return false;
    }
    read = m_running->channel.Read(records.get(), recordBytes, process, deadline);
    if (Broken(read, verdict)) {
        return false;
    }
    for (LONG index = 0; index < head.count; ++index) {
        if (!StatusHolds(records[index])) {
            InvalidAnswer(verdict, L"a record fails the record checks");
            return false;
        }
    }
    verdict->Reset();
    verdict->state = ProbeState::Described;
    verdict->detail = S_OK;
    verdict->count = head.count;
    verdict->records = records.release();
    return true;
}

bool ProbeClient::Begin(const WCHAR* path, ProbeVerdict* verdict) {
    verdict->Reset();
    m_windowShown = false;
    m_windowSeen = false;
    m_windowNews = false;
    m_windowTitle[0] = L'\0';
    std::size_t length = std::wcslen(path);
    if (length >= MAX_PATH) {
        verdict->Set(ProbeState::Refused, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
                     L"The module's path is too long.");
        return false;
    }
    if (m_state == State::Unavailable) {
        verdict->Set(ProbeState::Refused, m_unavailableDetail, L"%ls", m_unavailableReason);
        verdict->ofTheModule = false;
        return false;
    }
    if (m_running != nullptr && m_running->process.WaitForEnd(0)) {
        Stop();  // ended after its last answer: no fault of this module's
        m_endedBadly = true;
    }
    const bool greeting = m_running == nullptr;
    const ULONGLONG begun = WBASELIB::MicrosecondsNow();
    if (greeting && !Launch(verdict)) {
        return false;
    }
    // The request goes at once, before the greeting is read: the channel
    // holds it until the probe, having greeted, reads it.
    std::wmemcpy(m_begunPath, path, length + 1);
    Request request = {};
    request.sequence = ++m_running->sequence;
    m_begunSequence = request.sequence;
    std::wmemcpy(request.path, path, length + 1);
    MessageHeader header = {kMagic, kVersion, kRequest, sizeof(request)};
    m_begunDeadline = greeting ? GreetingDeadline() : DeadlineIn(m_timeoutMs);
    HANDLE process = m_running->process.Handle();
    WPipeChannel::Result sent = m_running->channel.Write(&header, sizeof(header), process, m_begunDeadline);
    if (sent == WPipeChannel::Result::Done) {
        sent = m_running->channel.Write(&request, sizeof(request), process, m_begunDeadline);
    }
    if (sent != WPipeChannel::Result::Done) {
        if (!greeting) {
            ProbeEnded(sent == WPipeChannel::Result::TimedOut, verdict);
        } else if (sent != WPipeChannel::Result::TimedOut && !m_greetRetried) {
            // A new probe that ended before it could take the request ended
            // before it greeted: the same module once more, on a new probe.
            Stop();
            m_greetRetried = true;
            WCHAR again[MAX_PATH];
            std::wmemcpy(again, path, length + 1);
            return Begin(again, verdict);
        } else {
            Unavailable(verdict, L"ended before it greeted", ERROR_PROCESS_ABORTED);
        }
        return false;
    }
    if (!m_running->channel.BeginRead(&m_begunHeader, sizeof(m_begunHeader))) {
        ProbeEnded(false, verdict);
        return false;
    }
    m_state = greeting ? State::Greeting : State::Answering;
    (greeting ? m_launchedAt : m_answeringSince) = begun;
    m_firstInHand = greeting;
    return true;
}

HANDLE ProbeClient::Signal() const { return m_running != nullptr ? m_running->channel.Pending() : nullptr; }

HANDLE ProbeClient::Process() const { return m_running != nullptr ? m_running->process.Handle() : nullptr; }

bool ProbeClient::Continue(ProbeVerdict* verdict) {
    if (!Busy() || m_running == nullptr) {
        if (Busy()) {
            m_state = State::Idle;
        }
        return true;
    }
    HANDLE process = m_running->process.Handle();
    WPipeChannel::Result read = m_running->channel.FinishRead(process, m_begunDeadline);
    if (m_state == State::Greeting) {
        m_state = State::Idle;
        bool again = false;
        if (!Greeted(read, m_begunHeader, m_begunDeadline, verdict, m_greetRetried ? nullptr : &again)) {
            if (again) {
                // Ended before it greeted: the same module once more, on a new probe.
                m_greetRetried = true;
                WCHAR path[MAX_PATH];
                std::wmemcpy(path, m_begunPath, MAX_PATH);
                return !Begin(path, verdict);
            }
            return true;
        }
        m_greetRetried = false;
        // Greeted: the module's own time starts now.
        m_begunDeadline = DeadlineIn(m_timeoutMs);
        m_answeringSince = WBASELIB::MicrosecondsNow();
        m_costs.startMicroseconds += m_answeringSince - m_launchedAt;
        ++m_costs.startsGreeted;
        if (!m_running->channel.BeginRead(&m_begunHeader, sizeof(m_begunHeader))) {
            ProbeEnded(false, verdict);
            return true;
        }
        m_state = State::Answering;
        return false;
    }
    if (read == WPipeChannel::Result::Done && m_begunHeader.magic == kMagic && m_begunHeader.version == kVersion &&
        m_begunHeader.kind == kWindow) {
        if (ReadWindowNote(m_begunHeader, verdict)) {
            if (m_running->channel.BeginRead(&m_begunHeader, sizeof(m_begunHeader))) {
                return false;  // the answer is still to come
            }
            ProbeEnded(false, verdict);
        }
        m_state = State::Idle;
        TellWindow(verdict);
        return true;
    }
    m_state = State::Idle;
    // A crash or a timeout is what that module's description cost too.
    const ULONGLONG took = WBASELIB::MicrosecondsNow() - m_answeringSince;
    (m_firstInHand ? m_costs.firstMicroseconds : m_costs.describeMicroseconds) += took;
    ++(m_firstInHand ? m_costs.firstsDescribed : m_costs.described);
    ReadAnswer(read, m_begunHeader, m_begunPath, m_begunSequence, m_begunDeadline, verdict);
    TellWindow(verdict);
    return true;
}

void ProbeClient::AddCosts(Costs* costs) const {
    costs->startMicroseconds += m_costs.startMicroseconds;
    costs->startsGreeted += m_costs.startsGreeted;
    costs->firstMicroseconds += m_costs.firstMicroseconds;
    costs->firstsDescribed += m_costs.firstsDescribed;
    costs->describeMicroseconds += m_costs.describeMicroseconds;
    costs->described += m_costs.described;
}

bool ProbeClient::InHand(ULONGLONG now, ULONGLONG* microseconds) const {
    // An answer in the channel, not read yet while the scan was busy, has
    // cost what it cost: the wait for the scan to read it is not the module's.
    if (m_state != State::Answering || WBASELIB::IsSignalled(Signal())) {
        return false;
    }
    *microseconds = now > m_answeringSince ? now - m_answeringSince : 0;
    return true;
}

bool ProbeClient::ReadWindowNote(const MessageHeader& header, ProbeVerdict* verdict) {
    WindowNote note;
    if (header.size != sizeof(note)) {
        InvalidAnswer(verdict, L"a window note's size is wrong");
        return false;
    }
    WPipeChannel::Result read = m_running->channel.Read(&note, sizeof(note), m_running->process.Handle(), m_begunDeadline);
    if (Broken(read, verdict)) {
        return false;
    }
    if (note.sequence != m_begunSequence || note.shown > 1 || !Terminated(note.title, 128) ||
        !Terminated(note.windowClass, 64)) {
        InvalidAnswer(verdict, L"a window note is not valid");
        return false;
    }
    const ULONGLONG now = GetTickCount64();
    const bool shown = note.shown == 1;
    if (m_pauseForWindows && shown && !m_windowShown) {
        // The user may be reading it: the module's own time waits, up to the limit.
        m_leftMs = m_begunDeadline > now ? m_begunDeadline - now : 0;
        m_begunDeadline = now + kWindowLimitMs;
    } else if (m_pauseForWindows && !shown && m_windowShown) {
        m_begunDeadline = now + m_leftMs;
    }
    m_windowShown = shown;
    m_windowNews = true;
    if (shown) {
        m_windowSeen = true;
        std::wmemcpy(m_windowTitle, note.title, 128);
    }
    return true;
}

void ProbeClient::TellWindow(ProbeVerdict* verdict) const {
    if (!m_windowSeen) {
        return;
    }
    verdict->window = true;
    std::wmemcpy(verdict->windowTitle, m_windowTitle, 128);
    if (verdict->ofTheModule && (verdict->state == ProbeState::Crashed || verdict->state == ProbeState::Hung)) {
        WCHAR cause[sizeof(verdict->reason) / sizeof(WCHAR)];
        std::wmemcpy(cause, verdict->reason, sizeof(cause) / sizeof(WCHAR));
        LeadWithWindow(m_windowTitle, cause, verdict->reason, sizeof(verdict->reason) / sizeof(WCHAR));
    }
}

void ProbeClient::Abandon(ProbeVerdict* verdict) {
    if (m_running != nullptr) {
        m_running->channel.CancelRead();
    }
    if (Busy()) {
        m_state = State::Idle;
    }
    Interrupted(verdict);
    TellWindow(verdict);  // ended with its window up: the step that skips it says so
}

}  // namespace AVPluginManager
