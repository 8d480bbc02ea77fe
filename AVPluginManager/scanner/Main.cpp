// avplugin-scan.exe: the isolated probe. The manager starts it with the
// handle of a pipe on its command line (--channel <number>) and its standard
// handles on the null device, greets on the pipe, then describes one module
// per request until the pipe closes, telling the windows the module shows
// meanwhile (WindowWatch.h). A module that crashes or hangs ends
// only this process; the manager sees that on the process handle.
#include <windows.h>

#include <cwchar>
#include <cwctype>

#include "probe/ProbeProtocol.h"
#include "ModuleDescription.h"
#include "WindowWatch.h"

using namespace AVPluginManager::Probe;

namespace {

// A fault nothing handled ends the probe at once with its code as the exit
// status, which is what the manager reports; no dialog, no debugger.
LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS* pointers) {
    TerminateProcess(GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The channel's handle from "--channel <decimal number>"; null when absent.
HANDLE ChannelFromCommandLine() {
    const WCHAR* option = std::wcsstr(GetCommandLineW(), kChannelOption);
    if (option == nullptr) {
        return nullptr;
    }
    const WCHAR* digits = option + std::wcslen(kChannelOption);
    while (*digits == L' ') {
        ++digits;
    }
    if (!std::iswdigit(*digits)) {
        return nullptr;
    }
    unsigned long long value = std::wcstoull(digits, nullptr, 10);
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value));
}

bool ReadAll(HANDLE channel, void* bytes, DWORD size) {
    auto* next = static_cast<unsigned char*>(bytes);
    while (size > 0) {
        DWORD read = 0;
        if (!ReadFile(channel, next, size, &read, nullptr) || read == 0) {
            return false;
        }
        next += read;
        size -= read;
    }
    return true;
}

// The answer when this process had no memory for the real one: made without
// allocating, so that the manager hears the probe failed, not the module.
bool SendNoMemory(AVPluginScan::WindowWatch& watch, const Request& request) {
    AnswerHead head = {};
    head.sequence = request.sequence;
    head.outcome = kProbeNoMemory;
    head.detail = E_OUTOFMEMORY;
    std::wmemcpy(head.path, request.path, MAX_PATH);
    return watch.Send(kAnswer, &head, sizeof(head));
}

}  // namespace

int main() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndWithExceptionCode);
    HANDLE channel = ChannelFromCommandLine();
    if (channel == nullptr) {
        return 2;
    }
    // A process a plugin starts must not hold the channel: it is the manager's and this probe's alone.
    SetHandleInformation(channel, HANDLE_FLAG_INHERIT, 0);

    Hello hello = {OwnMachine(), sizeof(void*), sizeof(AVPluginInfo), static_cast<DWORD>(kMaxRecords),
                   GetCurrentProcessId()};
    AVPluginScan::WindowWatch watch(channel);
    if (!watch.Send(kHello, &hello, sizeof(hello))) {
        return 1;
    }
    // Without the watch's thread modules are described all the same, their windows untold.
    watch.Start();
    for (;;) {
        MessageHeader header;
        Request request;
        if (!ReadAll(channel, &header, sizeof(header))) {
            return 0;  // the manager closed the channel: the scan is over
        }
        if (header.magic != kMagic || header.version != kVersion || header.kind != kRequest ||
            header.size != sizeof(request) || !ReadAll(channel, &request, sizeof(request))) {
            return 1;
        }
        request.path[MAX_PATH - 1] = L'\0';
        AVPluginScan::Description description;
        watch.Watch(request.sequence);
        const bool described = description.Describe(request.sequence, request.path);
        watch.Stop();  // the module is freed: what it showed is told before the answer, never after
        bool sent = described ? watch.Send(kAnswer, description.Bytes(), description.Size())
                              : SendNoMemory(watch, request);
        if (!sent) {
            return 1;
        }
    }
}
