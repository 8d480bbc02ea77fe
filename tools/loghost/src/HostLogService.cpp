/*
 * Creates logs on request, formats what is written to them and gathers the lines for the host's
 * owner. Each log is born with one reference, which goes to the caller of CreateLog, and gets a
 * second that the host gives up in its destructor. The host's mutex guards its list of logs and is
 * taken before a log's own mutex, which guards that log's lines.
 */
#include "HostLog/HostLogService.h"

#include "HostLog/LogFormat.h"

namespace hostlog {

RecordingLog::RecordingLog(std::wstring name, LONG arg1, LONG arg2, Sink sink)
    : m_name(std::move(name)), m_arg1(arg1), m_arg2(arg2), m_sink(std::move(sink)) {}

HRESULT STDMETHODCALLTYPE RecordingLog::QueryInterface(REFIID riid, void** ppv) {
    return AnswerQueryInterface(static_cast<IUnknown*>(this), IsEqualGUID(riid, IID_IUnknown), ppv);
}

ULONG STDMETHODCALLTYPE RecordingLog::AddRef() { return static_cast<ULONG>(++m_references); }

ULONG STDMETHODCALLTYPE RecordingLog::Release() {
    LONG left = --m_references;
    if (left == 0) {
        delete this;
    }
    // The count is returned from the local copy, as the member is gone after the delete.
    return static_cast<ULONG>(left);
}

HRESULT __cdecl RecordingLog::Trace(const WCHAR* format, ...) {
    ++m_written;
    // Read once, so a switch made during the call cannot change the decision halfway.
    bool record = m_record.load();
    if (!record && !m_sink) {
        return S_OK;  // nobody reads the line, so it is not even formatted
    }
    va_list values;
    va_start(values, format);
    std::wstring line = FormatLogLine(format, values);
    va_end(values);
    if (record) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.push_back(line);
    }
    // Called with the mutex released, so a sink may call Lines or ClearLines on this log without
    // deadlocking.
    if (m_sink) {
        m_sink(line);
    }
    return S_OK;
}

std::vector<std::wstring> RecordingLog::Lines() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_lines;
}

void RecordingLog::ClearLines() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_lines.clear();
}

LogHost::LogHost(RecordingLog::Sink sink) : m_sink(std::move(sink)) {}

LogHost::~LogHost() {
    // A log its caller still holds drops from 2 references to 1 here and outlives the host, with
    // its own copy of the sink.
    for (RecordingLog* log : m_logs) {
        log->Release();
    }
}

HRESULT STDMETHODCALLTYPE LogHost::QueryInterface(REFIID riid, void** ppv) {
    bool accepted = IsEqualGUID(riid, IID_IUnknown) || (IsEqualGUID(riid, IID_ILogFactory) && !m_refuseFactory);
    return AnswerQueryInterface(static_cast<ILogFactory*>(this), accepted, ppv);
}

ULONG STDMETHODCALLTYPE LogHost::AddRef() { return static_cast<ULONG>(++m_references); }

ULONG STDMETHODCALLTYPE LogHost::Release() { return static_cast<ULONG>(--m_references); }

HRESULT STDMETHODCALLTYPE LogHost::CreateLog(const WCHAR* name, LONG arg1, LONG arg2, ILog** ppLog) {
    ++m_createCalls;
    if (ppLog == nullptr) {
        return E_POINTER;
    }
    // Checked after the count, so refused calls are counted too; *ppLog is then left untouched.
    HRESULT failure = m_createFailure;
    if (FAILED(failure)) {
        return failure;
    }
    RecordingLog* log = new RecordingLog(name != nullptr ? name : L"", arg1, arg2, m_sink);
    log->AddRef();  // the host's own reference, so lines stay readable
    {
        // Reading m_record and listing the log under one lock means a concurrent RecordLines
        // cannot miss the new log.
        std::lock_guard<std::mutex> hold(m_mutex);
        log->RecordLines(m_record);
        m_logs.push_back(log);
    }
    *ppLog = log;
    return S_OK;
}

RecordingLog* LogHost::LastLog() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_logs.empty() ? nullptr : m_logs.back();
}

std::vector<std::wstring> LogHost::Lines() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    std::vector<std::wstring> all;
    // Goes log by log in creation order: A1, B1, A2 written in that order come back as A1, A2, B1.
    for (RecordingLog* log : m_logs) {
        std::vector<std::wstring> lines = log->Lines();
        all.insert(all.end(), lines.begin(), lines.end());
    }
    return all;
}

void LogHost::ClearLines() {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (RecordingLog* log : m_logs) {
        log->ClearLines();
    }
}

void LogHost::RecordLines(bool record) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_record = record;
    for (RecordingLog* log : m_logs) {
        log->RecordLines(record);
    }
}

long LogHost::LinesWritten() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    long written = 0;
    for (const RecordingLog* log : m_logs) {
        // ClearLines does not lower these counts.
        written += log->LinesWritten();
    }
    return written;
}

}  // namespace hostlog
