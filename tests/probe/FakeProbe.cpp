// A probe program gone wrong, put where the real one should be: it reads the
// channel as the real probe does, but answers as the variable
// AVPM_FAKE_PROBE says:
//   garbage        greets, then writes noise for every request
//   too-much       answers with a size past every bound
//   other-module   answers for another path
//   other-request  answers with another request's number
//   bad-record     claims a record valid whose functions are null
//   size-mismatch  claims two records and sends one
//   wrong-machine  greets as the other architecture
//   silent         never greets
//   greets-late    greets after 2.5 s, then answers as the real probe would
//   exit-lingering starts ProbeLinger.exe (beside the module asked about),
//                  which inherits the channel, then ends with status 5
//   dies-at        counts its starts in the file AVPM_FAKE_PROBE_COUNT and
//                  ends before it greets (status 3) at the starts listed in
//                  AVPM_FAKE_PROBE_DIE_AT ("1,3": the first and the third)
// In every mode a request for a module whose file name holds "EndsProbe"
// ends the probe (status 5) without an answer, as a module that crashes it.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "probe/ProbeProtocol.h"

using namespace AVPluginManager::Probe;

namespace {

HANDLE Channel() {
    const WCHAR* option = std::wcsstr(GetCommandLineW(), kChannelOption);
    if (option == nullptr) return nullptr;
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(option + std::wcslen(kChannelOption), nullptr, 10)));
}

void Write(HANDLE channel, const void* bytes, DWORD size) {
    DWORD written = 0;
    WriteFile(channel, bytes, size, &written, nullptr);
}

bool Read(HANDLE channel, void* bytes, DWORD size) {
    DWORD read = 0;
    auto* next = static_cast<unsigned char*>(bytes);
    while (size > 0) {
        if (!ReadFile(channel, next, size, &read, nullptr) || read == 0) return false;
        next += read;
        size -= read;
    }
    return true;
}

std::wstring Mode() {
    WCHAR mode[64] = {};
    GetEnvironmentVariableW(L"AVPM_FAKE_PROBE", mode, 64);
    return mode;
}

void Answer(HANDLE channel, AnswerHead head, const std::vector<AnswerRecord>& records, DWORD declared) {
    MessageHeader header = {kMagic, kVersion, kAnswer, declared};
    Write(channel, &header, sizeof(header));
    Write(channel, &head, sizeof(head));
    if (!records.empty()) Write(channel, records.data(), static_cast<DWORD>(records.size() * sizeof(AnswerRecord)));
}

// This start's number, counted in a file to which every start of the fake appends one byte.
DWORD CountStart() {
    WCHAR counter[MAX_PATH] = {};
    GetEnvironmentVariableW(L"AVPM_FAKE_PROBE_COUNT", counter, MAX_PATH);
    HANDLE file = CreateFileW(counter, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD written = 0;
    WriteFile(file, "s", 1, &written, nullptr);
    DWORD size = GetFileSize(file, nullptr);
    CloseHandle(file);
    return size;
}

// Whether start is one of AVPM_FAKE_PROBE_DIE_AT's numbers.
bool DiesAt(DWORD start) {
    WCHAR list[64] = {};
    GetEnvironmentVariableW(L"AVPM_FAKE_PROBE_DIE_AT", list, 64);
    const WCHAR* next = list;
    while (*next != L'\0') {
        WCHAR* end = nullptr;
        if (std::wcstoul(next, &end, 10) == start) return true;
        if (*end != L',') return false;
        next = end + 1;
    }
    return false;
}

bool EndsTheProbe(const WCHAR* path) { return std::wcsstr(path, L"EndsProbe") != nullptr; }

}  // namespace

int main() {
    HANDLE channel = Channel();
    std::wstring mode = Mode();
    if (mode == L"dies-at" && DiesAt(CountStart())) {
        return 3;
    }
    if (mode == L"silent") {
        Sleep(INFINITE);
    }
    if (mode == L"greets-late") {
        Sleep(2500);
    }
    if (mode == L"dies-once") {
        // The first start ends before it greets, as a start the system
        // spoils under load; the next one (the file is there) serves.
        WCHAR flag[MAX_PATH] = {};
        GetEnvironmentVariableW(L"AVPM_FAKE_PROBE_FLAG", flag, MAX_PATH);
        HANDLE made = CreateFileW(flag, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (made != INVALID_HANDLE_VALUE) {
            CloseHandle(made);
            return 3;
        }
    }
    Hello hello = {OwnMachine(), sizeof(void*), sizeof(AVPluginInfo), static_cast<DWORD>(kMaxRecords),
                   GetCurrentProcessId()};
    if (mode == L"wrong-machine") {
        hello.machine = OwnMachine() == IMAGE_FILE_MACHINE_I386 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
    }
    MessageHeader greeting = {kMagic, kVersion, kHello, sizeof(hello)};
    Write(channel, &greeting, sizeof(greeting));
    Write(channel, &hello, sizeof(hello));
    for (;;) {
        MessageHeader header;
        Request request;
        if (!Read(channel, &header, sizeof(header)) || !Read(channel, &request, sizeof(request))) return 0;
        if (EndsTheProbe(request.path)) ExitProcess(5);
        AnswerHead head = {};
        head.sequence = request.sequence;
        head.outcome = kDescribed;
        head.count = 1;
        std::memcpy(head.path, request.path, sizeof(head.path));
        std::vector<AnswerRecord> records(1);
        std::memset(records.data(), 0, sizeof(AnswerRecord));
        records[0].status = kRecordValid;
        // Any non-null values pass the checks: the functions only have to be present.
        auto** slots = reinterpret_cast<void**>(&records[0].info.pfnCreate);
        for (int i = 0; i < 11; ++i) slots[i] = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x1000 + i));
        DWORD full = static_cast<DWORD>(sizeof(head) + sizeof(AnswerRecord));
        if (mode == L"garbage") {
            std::vector<unsigned char> noise(4096);
            for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 131 + 7);
            Write(channel, noise.data(), static_cast<DWORD>(noise.size()));
        } else if (mode == L"too-much") {
            Answer(channel, head, records, kMaxAnswerBytes + 1);
        } else if (mode == L"other-module") {
            std::wcscpy(head.path, L"C:\\elsewhere\\AVPlugin_Other.dll");
            Answer(channel, head, records, full);
        } else if (mode == L"other-request") {
            head.sequence += 7;
            Answer(channel, head, records, full);
        } else if (mode == L"bad-record") {
            records[0].info.pfnDestroy = nullptr;
            Answer(channel, head, records, full);
        } else if (mode == L"size-mismatch") {
            head.count = 2;
            Answer(channel, head, records, full);
        } else if (mode == L"exit-lingering") {
            std::wstring program = request.path;
            program = program.substr(0, program.find_last_of(L'\\') + 1) + L"ProbeLinger.exe";
            STARTUPINFOW startup = {};
            startup.cb = sizeof(startup);
            PROCESS_INFORMATION started = {};
            // The channel is inheritable in this process: the child holds it open.
            if (CreateProcessW(program.c_str(), nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &started)) {
                WaitForInputIdle(started.hProcess, 2000);
                CloseHandle(started.hThread);
                CloseHandle(started.hProcess);
            }
            ExitProcess(5);
        } else {
            Answer(channel, head, records, full);
        }
    }
}
