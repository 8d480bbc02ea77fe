/*
 * Helpers that look at a probe from outside, through the system's process list, process handles
 * and a file holding a number, and one that loads a module right here to give records to set
 * beside a probe's. They share no state, and failures come back as an empty list, 0 or true, not
 * as test failures.
 */
#include "ProbeTestSupport.h"

#include <tlhelp32.h>

#include <cstring>
#include <cwctype>
#include <fstream>

#include "AVPluginManager/AVPluginSdk.h"
#include "HostSide/UniqueHandle.h"
#include "describe/PluginRecords.h"
#include "TestPaths.h"

using namespace AVPluginManager::Probe;

namespace probe_tests {

std::wstring HostileModule(const std::wstring& kind) { return L"AVPlugin_Hostile" + kind + L".dll"; }

std::vector<DWORD> ChildProcesses(const wchar_t* program) {
    std::vector<DWORD> found;
    // A failed snapshot is INVALID_HANDLE_VALUE, as with CreateFileW, while OpenProcess fails with
    // null; hence the two handle types.
    hostside::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.Valid()) return found;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless dwSize is set.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(entry.szExeFile, program) == 0) {
            hostside::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
            // An ended process can still be listed while someone holds a handle to it; a zero wait
            // that times out shows it is still running.
            if (process.Valid() && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT) {
                found.push_back(entry.th32ProcessID);
            }
        }
    }
    return found;
}

bool ProcessEnds(DWORD id, DWORD milliseconds) {
    hostside::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
    if (!process.Valid()) return true;  // gone, id and all
    return WaitForSingleObject(process.Get(), milliseconds) == WAIT_OBJECT_0;
}

DWORD ReadNumber(const std::wstring& path) {
    // Sharing write access lets the file be read while its writer still has it open.
    hostside::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    if (!file.Valid()) return 0;
    // The last byte is never read into, so the text stays terminated; a failed or empty read gives
    // 0.
    char text[32] = {};
    DWORD read = 0;
    ReadFile(file.Get(), text, sizeof(text) - 1, &read, nullptr);
    return static_cast<DWORD>(std::strtoul(text, nullptr, 10));
}

std::vector<AnswerRecord> DescribeInProcess(const std::wstring& path) {
    std::vector<AnswerRecord> records;
    hostside::UniqueModule module(LoadLibraryW(path.c_str()));
    if (!module.Valid()) return records;
    auto getCount = reinterpret_cast<ZKAVPluginGetCountFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module.Get(), AVPLUGIN_GETCOUNT_EXPORT)));
    auto getInfo = reinterpret_cast<ZKAVPluginGetInfoFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module.Get(), AVPLUGIN_GETINFO_EXPORT)));
    LONG count = 0;
    // An empty result means a failed load, a missing export or a failed count, but also a count of
    // 0.
    if (getCount == nullptr || getInfo == nullptr || FAILED(getCount(&count))) return records;
    records.resize(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i) {
        std::memset(&records[i], 0, sizeof(AnswerRecord));
        // The record is checked only once getInfo has succeeded; any fault found then becomes
        // kNullFunction.
        records[i].status = FAILED(getInfo(i, &records[i].info))                                   ? kInfoFailed
                            : AVPluginManager::CheckPluginRecord(records[i].info) == AVPluginManager::RecordFault::None
                                ? kRecordValid
                                : kNullFunction;
    }
    return records;
}

}  // namespace probe_tests
