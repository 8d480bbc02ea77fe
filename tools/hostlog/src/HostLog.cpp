// The installed host log service: a factory and its logs over one shared
// line sink. Nothing here throws out to the module that writes a line, and a
// line that cannot be formatted or written is dropped.
#include "AVPluginManager/HostLog.h"

#include <windows.h>

#include <cstdarg>
#include <new>
#include <string>
#include <utility>

#include "HostLog/LogBase.h"
#include "HostLog/LogFormat.h"
#include "HostSide/UniqueHandle.h"

namespace hostlog {
namespace {

// Holds an SRW lock for a scope; such a lock needs no set-up or clean-up.
class SrwHold {
public:
    explicit SrwHold(SRWLOCK* lock) : m_lock(lock) { AcquireSRWLockExclusive(m_lock); }
    ~SrwHold() { ReleaseSRWLockExclusive(m_lock); }
    SrwHold(const SrwHold&) = delete;
    SrwHold& operator=(const SrwHold&) = delete;

private:
    SRWLOCK* m_lock;
};

// Where the lines of a factory's logs go. Counted, so that it lives as long
// as the factory or any log it made, whichever goes last.
class LineSink {
public:
    void AddRef() { InterlockedIncrement(&m_references); }
    void Release() {
        if (InterlockedDecrement(&m_references) == 0) {
            delete this;
        }
    }
    // Called with the line formatted and its final line feed taken off.
    virtual void Write(const std::wstring& logName, const std::wstring& line) = 0;

protected:
    LineSink() = default;
    virtual ~LineSink() = default;

private:
    LONG m_references = 1;
};

class CallbackSink final : public LineSink {
public:
    CallbackSink(AVHostLogLineFn callback, void* context) : m_callback(callback), m_context(context) {}
    void Write(const std::wstring& logName, const std::wstring& line) override {
        m_callback(m_context, logName.c_str(), line.c_str());
    }

private:
    AVHostLogLineFn m_callback;
    void* m_context;
};

// "name: line\n" in UTF-8, for files and pipes.
std::string TextLine(const std::wstring& logName, const std::wstring& line) {
    return ToUtf8(logName + L": " + line + L"\n");
}

bool WriteAll(HANDLE handle, const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

class FileSink final : public LineSink {
public:
    explicit FileSink(hostside::UniqueFile file) : m_file(std::move(file)) {}
    void Write(const std::wstring& logName, const std::wstring& line) override {
        std::string bytes = TextLine(logName, line);
        SrwHold hold(&m_lock);  // one write per line, so lines of several threads never mix
        WriteAll(m_file.Get(), bytes);
    }

private:
    ~FileSink() override = default;
    hostside::UniqueFile m_file;
    SRWLOCK m_lock = SRWLOCK_INIT;
};

class StandardErrorSink final : public LineSink {
public:
    void Write(const std::wstring& logName, const std::wstring& line) override {
        // Looked up per line: the host may point standard error elsewhere at any time.
        HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
            return;
        }
        DWORD mode = 0;
        if (GetConsoleMode(handle, &mode)) {
            std::wstring text = logName + L": " + line + L"\n";
            SrwHold hold(&m_lock);
            DWORD written = 0;
            WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
            return;
        }
        std::string bytes = TextLine(logName, line);
        SrwHold hold(&m_lock);
        WriteAll(handle, bytes);
    }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
};

// AddRef and Release of a host-side object that deletes itself at its last reference.
template <typename Object, typename Interface>
class Counted : public Interface {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_references)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&m_references);
        if (left == 0) {
            delete static_cast<Object*>(this);
        }
        return static_cast<ULONG>(left);
    }

protected:
    ~Counted() = default;

private:
    LONG m_references = 1;
};

class SinkLog final : public Counted<SinkLog, LogBase> {
public:
    SinkLog(LineSink* sink, std::wstring name) : m_sink(sink), m_name(std::move(name)) { m_sink->AddRef(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return AnswerQueryInterface(static_cast<IUnknown*>(this), IsEqualGUID(riid, IID_IUnknown), ppv);
    }

    HRESULT __cdecl Trace(const WCHAR* format, ...) override {
        va_list values;
        va_start(values, format);
        HRESULT hr = S_OK;
        try {
            std::wstring line = FormatLogLine(format, values);
            if (!line.empty() && line.back() == L'\n') {
                line.pop_back();
                if (!line.empty() && line.back() == L'\r') {
                    line.pop_back();
                }
            }
            m_sink->Write(m_name, line);
        } catch (...) {
            hr = E_OUTOFMEMORY;  // the line is lost; the writer goes on
        }
        va_end(values);
        return hr;
    }

private:
    friend class Counted<SinkLog, LogBase>;
    ~SinkLog() { m_sink->Release(); }

    LineSink* m_sink;
    std::wstring m_name;
};

class SinkLogFactory final : public Counted<SinkLogFactory, ILogFactory> {
public:
    // Takes over the caller's reference on sink.
    explicit SinkLogFactory(LineSink* sink) : m_sink(sink) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        bool accepted = IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ILogFactory);
        return AnswerQueryInterface(static_cast<ILogFactory*>(this), accepted, ppv);
    }

    // The two numbers select nothing here: every log writes every line.
    HRESULT STDMETHODCALLTYPE CreateLog(const WCHAR* name, LONG, LONG, ILog** ppLog) override {
        if (ppLog == nullptr) {
            return E_POINTER;
        }
        *ppLog = nullptr;
        try {
            SinkLog* log = new (std::nothrow) SinkLog(m_sink, name != nullptr ? name : L"");
            if (log == nullptr) {
                return E_OUTOFMEMORY;
            }
            *ppLog = log;
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;  // the name could not be copied
        }
    }

private:
    friend class Counted<SinkLogFactory, ILogFactory>;
    ~SinkLogFactory() { m_sink->Release(); }

    LineSink* m_sink;
};

// Hands a new sink to a new factory; on failure the sink is released.
HRESULT MakeFactory(LineSink* sink, ILogFactory** ppFactory) {
    if (sink == nullptr) {
        return E_OUTOFMEMORY;
    }
    SinkLogFactory* factory = new (std::nothrow) SinkLogFactory(sink);
    if (factory == nullptr) {
        sink->Release();
        return E_OUTOFMEMORY;
    }
    *ppFactory = factory;
    return S_OK;
}

}  // namespace
}  // namespace hostlog

extern "C" HRESULT AVHostLogCreateCallbackFactory(AVHostLogLineFn callback, void* context, ILogFactory** ppFactory) {
    if (ppFactory == nullptr) {
        return E_POINTER;
    }
    *ppFactory = nullptr;
    if (callback == nullptr) {
        return E_POINTER;
    }
    return hostlog::MakeFactory(new (std::nothrow) hostlog::CallbackSink(callback, context), ppFactory);
}

extern "C" HRESULT AVHostLogCreateFileFactory(const WCHAR* path, ILogFactory** ppFactory) {
    if (ppFactory == nullptr) {
        return E_POINTER;
    }
    *ppFactory = nullptr;
    if (path == nullptr) {
        return E_POINTER;
    }
    hostside::UniqueFile file(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    // The file stays with this function, and is closed, when the sink cannot be made.
    hostlog::FileSink* sink = new (std::nothrow) hostlog::FileSink(std::move(file));
    if (sink == nullptr) {
        return E_OUTOFMEMORY;
    }
    return hostlog::MakeFactory(sink, ppFactory);
}

extern "C" HRESULT AVHostLogCreateStandardErrorFactory(ILogFactory** ppFactory) {
    if (ppFactory == nullptr) {
        return E_POINTER;
    }
    *ppFactory = nullptr;
    return hostlog::MakeFactory(new (std::nothrow) hostlog::StandardErrorSink(), ppFactory);
}
