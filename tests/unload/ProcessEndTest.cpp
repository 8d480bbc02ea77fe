// The host's log at the end of the process. When the process ends with the
// module still loaded, the host's log object may already be gone, so the
// module must not call it then; an unload gives it back exactly once. A child
// process does each and writes every call its log gets into a file.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "CaseName.h"
#include "HostSide/UniqueHandle.h"
#include "TempTree.h"
#include "TestPaths.h"
#include "UnloadModules.h"

using namespace testing_support;

namespace {

struct EndCase {
    const char* what;
    const wchar_t* mode;
    const char* expected;  // the record file after the child ended
};

class ProcessEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProcessEnd, TheLogIsGivenBackOnlyOnAnUnload) {
    TempTree tree;
    std::wstring dll = tree.CopyModule(AVPM_MANAGER_DLL, L"AVPluginManager.dll");
    std::wstring record = tree.Path(L"calls.txt");
    std::wstring quote = L"\"";
    std::wstring command = quote + BuiltModule(AVPM_EXIT_CHILD) + quote + L" " + quote + dll + quote + L" " + quote +
                           record + quote + L" " + GetParam().mode;

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    hostside::UniqueHandle processHandle(process.hProcess);
    hostside::UniqueHandle threadHandle(process.hThread);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    ASSERT_EQ(exitCode, 0u);

    std::ifstream file(record.c_str(), std::ios::binary);
    std::stringstream calls;
    calls << file.rdbuf();
    EXPECT_EQ(calls.str(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ProcessEnd,
    ::testing::Values(EndCase{"UnloadedFirst", L"unload", "log created\nlog release\nunloaded\nending\n"},
                      EndCase{"StillLoaded", L"keep", "log created\nending\n"}),
    CaseName);

}  // namespace
