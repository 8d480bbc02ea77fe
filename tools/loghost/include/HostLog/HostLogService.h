// A host's log service for the component module: the host object answers
// ILogFactory, and each log it creates keeps every line written to it (and
// hands each line to an optional sink as it arrives). A host that only needs
// the module to have a log, such as a benchmark, can switch the keeping off;
// lines are then still counted.
//
// The host object is not reference counted for its life: it lives as long
// as its owner keeps it, and only counts references so tests can check them.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "AVPluginManager/AVComponentModule.h"
#include "HostLog/LogBase.h"

namespace hostlog {

class RecordingLog final : public LogBase {
public:
    using Sink = std::function<void(const std::wstring& line)>;

    RecordingLog(std::wstring name, LONG arg1, LONG arg2, Sink sink);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT __cdecl Trace(const WCHAR* format, ...) override;

    const std::wstring& Name() const { return m_name; }
    LONG Arg1() const { return m_arg1; }
    LONG Arg2() const { return m_arg2; }
    LONG References() const { return m_references.load(); }
    std::vector<std::wstring> Lines() const;
    void ClearLines();
    // Keep (the default) or drop the lines written from now on.
    void RecordLines(bool record) { m_record = record; }
    // Every line written to this log, kept or not.
    long LinesWritten() const { return m_written.load(); }

private:
    ~RecordingLog() = default;

    std::wstring m_name;
    LONG m_arg1;
    LONG m_arg2;
    Sink m_sink;
    std::atomic<LONG> m_references{1};
    std::atomic<bool> m_record{true};
    std::atomic<long> m_written{0};
    mutable std::mutex m_mutex;
    std::vector<std::wstring> m_lines;
};

class LogHost final : public ILogFactory {
public:
    explicit LogHost(RecordingLog::Sink sink = nullptr);
    ~LogHost();

    LogHost(const LogHost&) = delete;
    LogHost& operator=(const LogHost&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateLog(const WCHAR* name, LONG arg1, LONG arg2, ILog** ppLog) override;

    IUnknown* AsHost() { return this; }

    // Makes the next CreateLog calls fail with hr and store nothing (S_OK: succeed again).
    void FailCreateLog(HRESULT hr) { m_createFailure = hr; }
    // Makes QueryInterface refuse ILogFactory.
    void RefuseFactory(bool refuse) { m_refuseFactory = refuse; }

    int CreateLogCalls() const { return m_createCalls.load(); }
    LONG References() const { return m_references.load(); }
    // The most recently created log, or null; the host keeps its own reference.
    RecordingLog* LastLog() const;
    // Every line of every log this host created, in order of arrival per log.
    std::vector<std::wstring> Lines() const;
    void ClearLines();
    // Makes this host's logs, those it has created and those it will, keep
    // (the default) or drop the lines written from now on.
    void RecordLines(bool record);
    // Every line written to this host's logs, kept or not.
    long LinesWritten() const;

private:
    RecordingLog::Sink m_sink;
    bool m_record = true;
    std::atomic<LONG> m_references{0};
    std::atomic<int> m_createCalls{0};
    std::atomic<HRESULT> m_createFailure{S_OK};
    std::atomic<bool> m_refuseFactory{false};
    mutable std::mutex m_mutex;
    std::vector<RecordingLog*> m_logs;
};

}  // namespace hostlog
