// The manager's probe client against the real avplugin-scan.exe and real
// hostile modules, each among good ones in a folder of its own: whatever a
// module does to the probe, this process lives on, the good modules are
// described as this process would see them itself, the bad one gets its
// verdict, and no probe (nor anything a plugin started) is left running.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <cstring>
#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager2.h"
#include "probe/ProbeProtocol.h"
#include "AllocHook/AllocationHook.h"
#include "BaseLib/WEvent.h"
#include "CaseName.h"
#include "HostSide/UniqueHandle.h"
#include "probe/ProbeClient.h"
#include "ProbeModules.h"
#include "ProbeTestSupport.h"
#include "ReliabilityModules.h"
#include "TestPaths.h"

using AVPluginManager::ProbeClient;
using AVPluginManager::ProbeState;
using AVPluginManager::ProbeVerdict;
using namespace AVPluginManager::Probe;
using namespace probe_tests;
using testing_support::BuiltModule;
using testing_support::TempTree;

namespace {

const wchar_t* const kProbe = kProgramName;

const char* StateName(ProbeState state) {
    switch (state) {
        case ProbeState::Described: return "described";
        case ProbeState::Refused: return "refused";
        case ProbeState::Crashed: return "crashed";
        case ProbeState::Hung: return "hung";
    }
    return "?";
}

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) out += static_cast<char>(*text < 128 ? *text : '?');
    return out;
}

// A tree of good modules around one module under test, in scan order.
struct Tree {
    TempTree tree;
    std::vector<std::wstring> modules;  // in the order a scan meets them
    std::wstring subject;

    explicit Tree(const wchar_t* builtSubject) {
        tree.MakeDir(L"sub");
        tree.CopyModule(AVPM_PROBE_LINGER_EXE, L"ProbeLinger.exe");
        modules.push_back(tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_GoodA.dll"));
        subject = tree.CopyModule(builtSubject, L"AVPlugin_Subject.dll");
        modules.push_back(subject);
        modules.push_back(tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_GoodB.dll"));
        modules.push_back(tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"sub\\AVPlugin_GoodC.dll"));
    }
};

// The probe's records equal what this process sees loading the module
// itself; for a hostile module, what it sees loading a good one of the same
// file name, which describes the same records (they come from the name).
void ExpectDescribedAsInProcess(const std::wstring& path, const ProbeVerdict& verdict, bool hostile = false) {
    SCOPED_TRACE(Narrow(path.c_str()));
    ASSERT_EQ(verdict.state, ProbeState::Described) << Narrow(verdict.reason);
    EXPECT_EQ(verdict.detail, S_OK);
    EXPECT_EQ(verdict.reason[0], L'\0');
    std::vector<AnswerRecord> expected;
    if (hostile) {
        TempTree twin;
        expected = DescribeInProcess(twin.CopyModule(AVPM_HOSTILE_GOOD_DLL, testing_support::FileName(path)));
    } else {
        expected = DescribeInProcess(path);
    }
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(static_cast<size_t>(verdict.count), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(verdict.records[i].status, expected[i].status) << "index " << i;
        EXPECT_EQ(std::memcmp(&verdict.records[i].info.desc, &expected[i].info.desc, sizeof(AVPluginDesc)), 0)
            << "index " << i;
    }
}

void ExpectNothingLeftRunning(const TempTree& tree) {
    EXPECT_TRUE(ChildProcesses(kProbe).empty()) << "a probe process outlived its client";
    for (const wchar_t* mark : {L"linger.pid", L"loaded-by.pid"}) {
        DWORD id = ReadNumber(tree.Path(mark));
        if (id != 0 && id != GetCurrentProcessId()) {
            EXPECT_TRUE(ProcessEnds(id, 10000)) << Narrow(mark) << ": process " << id << " still runs";
        }
    }
}

struct HostileCase {
    const char* what;
    const wchar_t* module;
    ProbeState state;
    HRESULT detail;
    const wchar_t* reasonPart;
    // What the loader may make of a fault in DllMain instead: it catches an
    // exception there (Wine does, so does Windows for some faults) and
    // fails the load, or, at unload, goes on.
    bool loaderCatches;
    ProbeState loaderState;
    HRESULT loaderDetail;
};

// Crashes carry the exception code the probe ended with, or, for an exit
// status, AVMODULE_E_PROBE_EXITED with the status in the sentence.
const HostileCase kHostileCases[] = {
    {"AccessViolationInDllMain", AVPM_HOSTILE_ATTACH_AV_DLL, ProbeState::Crashed,
     static_cast<HRESULT>(EXCEPTION_ACCESS_VIOLATION), L"exception 0xC0000005", true,
     ProbeState::Refused, HRESULT_FROM_WIN32(ERROR_NOACCESS)},
    {"AccessViolationInGetCount", AVPM_HOSTILE_COUNT_AV_DLL, ProbeState::Crashed,
     static_cast<HRESULT>(EXCEPTION_ACCESS_VIOLATION), L"exception 0xC0000005", false, ProbeState::Described, S_OK},
    {"AccessViolationInGetInfo", AVPM_HOSTILE_INFO_AV_DLL, ProbeState::Crashed,
     static_cast<HRESULT>(EXCEPTION_ACCESS_VIOLATION), L"exception 0xC0000005", false, ProbeState::Described, S_OK},
    {"AccessViolationInDllMainAtUnload", AVPM_HOSTILE_DETACH_AV_DLL, ProbeState::Crashed,
     static_cast<HRESULT>(EXCEPTION_ACCESS_VIOLATION), L"exception 0xC0000005", true,
     ProbeState::Described, S_OK},
    // A fault at unload that no loader can catch counts against the module.
    {"TerminateProcessInDllMainAtUnload", AVPM_HOSTILE_DETACH_TERMINATE_DLL, ProbeState::Crashed, AVMODULE_E_PROBE_EXITED,
     L"exit status 11", false, ProbeState::Described, S_OK},
    {"StackOverflow", AVPM_HOSTILE_STACK_OVERFLOW_DLL, ProbeState::Crashed,
     static_cast<HRESULT>(EXCEPTION_STACK_OVERFLOW), L"exception 0xC00000FD", false, ProbeState::Described, S_OK},
    {"Abort", AVPM_HOSTILE_ABORT_DLL, ProbeState::Crashed, AVMODULE_E_PROBE_EXITED, L"exit status 3", false, ProbeState::Described, S_OK},
    {"ExitProcessInDllMain", AVPM_HOSTILE_EXIT_DLL, ProbeState::Crashed, AVMODULE_E_PROBE_EXITED, L"exit status 7", false, ProbeState::Described, S_OK},
    {"TerminateProcessOfItself", AVPM_HOSTILE_TERMINATE_DLL, ProbeState::Crashed, AVMODULE_E_PROBE_EXITED, L"exit status 9", false, ProbeState::Described, S_OK},
    {"HangInDllMain", AVPM_HOSTILE_ATTACH_HANG_DLL, ProbeState::Hung, HRESULT_FROM_WIN32(ERROR_TIMEOUT),
     L"within 3000 ms", false, ProbeState::Described, S_OK},
    {"HangInGetInfo", AVPM_HOSTILE_INFO_HANG_DLL, ProbeState::Hung, HRESULT_FROM_WIN32(ERROR_TIMEOUT),
     L"within 3000 ms", false, ProbeState::Described, S_OK},
    {"WritesToStandardOutput", AVPM_HOSTILE_WRITES_STDOUT_DLL, ProbeState::Described, S_OK, L"", false, ProbeState::Described, S_OK},
    {"StartsAChildThatInheritsAndLivesOn", AVPM_HOSTILE_LINGERING_CHILD_DLL, ProbeState::Described, S_OK, L"", false, ProbeState::Described, S_OK},
    {"DescribesOneHundredThousandRecords", AVPM_HOSTILE_MANY_RECORDS_DLL, ProbeState::Refused,
     kTooManyPluginsDetail, L"more than 16384 plugins", false, ProbeState::Described, S_OK},
};

class HostileModuleTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileModuleTest, TheHostLivesTheGoodModulesAreDescribedAndTheBadOneHasItsVerdict) {
    const HostileCase& c = GetParam();
    Tree tree(c.module);
    ProbeState state = c.state;
    {
        ProbeClient client(nullptr, 3000);
        for (const std::wstring& module : tree.modules) {
            ProbeVerdict verdict;
            client.Describe(module.c_str(), &verdict);
            if (module != tree.subject) {
                ExpectDescribedAsInProcess(module, verdict);
                continue;
            }
            EXPECT_TRUE(verdict.ofTheModule);
            if (c.loaderCatches && verdict.state == c.loaderState) {
                state = c.loaderState;
                EXPECT_EQ(verdict.detail, c.loaderDetail) << std::hex << verdict.detail;
            } else {
                EXPECT_EQ(verdict.state, c.state) << StateName(verdict.state) << ": " << Narrow(verdict.reason);
                EXPECT_EQ(verdict.detail, c.detail) << std::hex << verdict.detail;
                if (c.state != ProbeState::Described) {
                    EXPECT_TRUE(FAILED(verdict.detail)) << std::hex << verdict.detail;
                    EXPECT_NE(std::wcsstr(verdict.reason, c.reasonPart), nullptr) << Narrow(verdict.reason);
                }
            }
            if (state == ProbeState::Described) {
                ExpectDescribedAsInProcess(module, verdict, true);
            }
        }
        bool probeEnded = state == ProbeState::Crashed || state == ProbeState::Hung;
        EXPECT_EQ(client.Starts(), probeEnded ? 2 : 1);
        EXPECT_EQ(client.Restarts(), probeEnded ? 1 : 0);
        if (c.module == std::wstring(AVPM_HOSTILE_LINGERING_CHILD_DLL)) {
            DWORD lingering = 0;
            for (int i = 0; i < 100 && lingering == 0; ++i, Sleep(50)) lingering = ReadNumber(tree.tree.Path(L"linger.pid"));
            EXPECT_NE(lingering, 0u) << "the module's child never ran";
        }
    }
    ExpectNothingLeftRunning(tree.tree);
}

INSTANTIATE_TEST_SUITE_P(Probe, HostileModuleTest, testing::ValuesIn(kHostileCases), testing_support::CaseName);

// A module that takes 50 ms passes the timeout, and so does each of a run of
// them that together take longer than it: every module has the timeout to
// itself. One that takes 5 s does not pass, and the module after it is
// served by a new probe.
TEST(ProbeTimeout, AFiftyMillisecondModulePassesAFiveSecondOneHangs) {
    // Far beyond what the 50 ms module takes under load (at most 123 ms
    // measured, the suite running beside it at a load average of 30), far
    // below the 5 s one's sleep.
    const DWORD timeout = 1000;
    TempTree tree;
    std::wstring quick = tree.CopyModule(AVPM_HOSTILE_SLOW_50_DLL, L"AVPlugin_Quick.dll");
    std::wstring slow = tree.CopyModule(AVPM_HOSTILE_SLOW_5000_DLL, L"AVPlugin_Slow.dll");
    std::wstring after = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_After.dll");
    std::wstring first = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_First.dll");
    ProbeClient client(nullptr, timeout);
    ProbeVerdict verdict;
    // A first module pays what a new process pays at its first load, so
    // that the quick one is timed on its own 50 ms.
    client.Describe(first.c_str(), &verdict);
    ExpectDescribedAsInProcess(first, verdict);
    client.Describe(quick.c_str(), &verdict);
    ExpectDescribedAsInProcess(quick, verdict);
    // With the first one, longer together than the timeout.
    const DWORD quickOnes = timeout / 50;
    for (DWORD i = 1; i < quickOnes; ++i) {
        client.Describe(quick.c_str(), &verdict);
        ASSERT_EQ(verdict.state, ProbeState::Described) << "quick module " << i << ": " << Narrow(verdict.reason);
    }
    EXPECT_EQ(client.Starts(), 1);
    client.Describe(slow.c_str(), &verdict);
    EXPECT_EQ(verdict.state, ProbeState::Hung) << Narrow(verdict.reason);
    EXPECT_EQ(verdict.detail, HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    const std::wstring within = L"within " + std::to_wstring(timeout) + L" ms";
    EXPECT_NE(std::wcsstr(verdict.reason, within.c_str()), nullptr) << Narrow(verdict.reason);
    client.Describe(after.c_str(), &verdict);
    ExpectDescribedAsInProcess(after, verdict);
    EXPECT_EQ(client.Restarts(), 1);
    client.End();
    EXPECT_TRUE(ChildProcesses(kProbe).empty());
}

// A probe that ends between two modules (a thread one of them left behind
// ends it after its answer) is replaced, and the next module is not blamed.
TEST(ProbeRestart, AProbeThatEndedAfterItsAnswerIsReplacedWithoutBlamingTheNextModule) {
    TempTree tree;
    std::wstring late = tree.CopyModule(AVPM_HOSTILE_LATE_EXIT_DLL, L"AVPlugin_Late.dll");
    std::wstring next = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_Next.dll");
    ProbeClient client(nullptr, 5000);
    ProbeVerdict verdict;
    client.Describe(late.c_str(), &verdict);
    ExpectDescribedAsInProcess(late, verdict, true);
    DWORD probe = ReadNumber(tree.Path(L"loaded-by.pid"));
    ASSERT_NE(probe, 0u);
    ASSERT_TRUE(ProcessEnds(probe, 10000)) << "the module's thread did not end the probe";
    client.Describe(next.c_str(), &verdict);
    ExpectDescribedAsInProcess(next, verdict);
    EXPECT_EQ(client.Starts(), 2);
    EXPECT_EQ(client.Restarts(), 1);
}

// A probe without memory for its answer (the module left it too little
// address space for 16,384 records) says so: the refusal is the probe's, not
// the module's, and the same probe serves the next module.
TEST(ProbeMemory, AProbeWithoutMemoryForItsAnswerSaysSoAndServesOn) {
    TempTree tree;
    std::wstring starving = tree.CopyModule(AVPM_HOSTILE_STARVES_PROBE_DLL, L"AVPlugin_Starving.dll");
    std::wstring next = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_Next.dll");
    ProbeClient client(nullptr, 30000);
    ProbeVerdict verdict;
    client.Describe(starving.c_str(), &verdict);
    EXPECT_EQ(verdict.state, ProbeState::Refused) << StateName(verdict.state) << ": " << Narrow(verdict.reason);
    EXPECT_EQ(verdict.detail, E_OUTOFMEMORY) << std::hex << verdict.detail;
    EXPECT_STREQ(verdict.reason, L"The probe had no memory for the module's answer.");
    EXPECT_FALSE(verdict.ofTheModule);
    client.Describe(next.c_str(), &verdict);
    ExpectDescribedAsInProcess(next, verdict);
    EXPECT_EQ(client.Starts(), 1);
    EXPECT_EQ(client.Restarts(), 0);
}

// The most plugins one module may describe: 16,384 are described, each
// record as this process sees it; one more and the module is refused.
struct LimitCase {
    const char* what;
    const wchar_t* module;
    LONG count;
    ProbeState state;
    HRESULT detail;
};
const LimitCase kLimitCases[] = {
    {"ExactlySixteenThousandThreeHundredEightyFour", AVPM_HOSTILE_COUNT_16384_DLL, 16384, ProbeState::Described, S_OK},
    {"OneMore", AVPM_HOSTILE_COUNT_16385_DLL, 0, ProbeState::Refused, kTooManyPluginsDetail},
};

class ProbeLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(ProbeLimit, SixteenThousandThreeHundredEightyFourPluginsAreDescribedAndOneMoreIsRefused) {
    const LimitCase& c = GetParam();
    TempTree tree;
    std::wstring module = tree.CopyModule(c.module, L"AVPlugin_Many.dll");
    ProbeClient client(nullptr, 30000);
    ProbeVerdict verdict;
    client.Describe(module.c_str(), &verdict);
    EXPECT_EQ(verdict.state, c.state) << StateName(verdict.state) << ": " << Narrow(verdict.reason);
    EXPECT_EQ(verdict.detail, c.detail) << std::hex << verdict.detail;
    ASSERT_EQ(verdict.count, c.count);
    if (c.state == ProbeState::Described) {
        ExpectDescribedAsInProcess(module, verdict);
    } else {
        EXPECT_STREQ(verdict.reason, L"The module describes more than 16384 plugins.");
        EXPECT_TRUE(verdict.ofTheModule);
    }
    EXPECT_EQ(client.Restarts(), 0);
}

INSTANTIATE_TEST_SUITE_P(Probe, ProbeLimit, testing::ValuesIn(kLimitCases), testing_support::CaseName);

// A new probe may take longer to greet than one module may take to answer
// (a loaded machine, a slow start of the program): greeting after the
// module timeout but within its start allowance, it still serves the scan.
TEST(ProbeStart, AProbeThatGreetsAfterTheModuleTimeoutButWithinItsAllowanceServes) {
    TempTree tree;
    std::wstring module = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    std::wstring fake = BuiltModule(AVPM_FAKE_PROBE_EXE);
    SetEnvironmentVariableW(L"AVPM_FAKE_PROBE", L"greets-late");
    {
        ProbeClient client(fake.c_str(), 1000);
        ProbeVerdict verdict;
        client.Describe(module.c_str(), &verdict);
        EXPECT_EQ(verdict.state, ProbeState::Described) << StateName(verdict.state) << ": " << Narrow(verdict.reason);
        EXPECT_EQ(verdict.count, 1);
        EXPECT_EQ(client.Starts(), 1);
    }
    SetEnvironmentVariableW(L"AVPM_FAKE_PROBE", nullptr);
    EXPECT_TRUE(ChildProcesses(AVPM_FAKE_PROBE_EXE).empty());
}

// A probe that ends before it greets (as a process start the system spoils
// on a loaded machine does) is started once more, and the second one serves
// the scan: one such start does not refuse every module after it.
TEST(ProbeStart, AProbeThatEndsBeforeItGreetsIsStartedOnceMore) {
    TempTree tree;
    std::wstring module = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    std::wstring fake = BuiltModule(AVPM_FAKE_PROBE_EXE);
    SetEnvironmentVariableW(L"AVPM_FAKE_PROBE", L"dies-once");
    SetEnvironmentVariableW(L"AVPM_FAKE_PROBE_FLAG", tree.Path(L"died.flag").c_str());
    {
        ProbeClient client(fake.c_str(), 5000);
        ProbeVerdict verdict;
        client.Describe(module.c_str(), &verdict);
        EXPECT_EQ(verdict.state, ProbeState::Described) << StateName(verdict.state) << ": " << Narrow(verdict.reason);
        EXPECT_EQ(client.Starts(), 2);
        EXPECT_EQ(client.Restarts(), 0) << "no module ended a probe";
        EXPECT_NE(GetFileAttributesW(tree.Path(L"died.flag").c_str()), INVALID_FILE_ATTRIBUTES)
            << "the first start did not end before it greeted";
    }
    SetEnvironmentVariableW(L"AVPM_FAKE_PROBE", nullptr);
    SetEnvironmentVariableW(L"AVPM_FAKE_PROBE_FLAG", nullptr);
    EXPECT_TRUE(ChildProcesses(AVPM_FAKE_PROBE_EXE).empty());
}

// A handle this process made inheritable before the scan (a pipe to a
// program of the host's) does not reach the probe: with the probe running,
// the pipe ends as soon as this process closes its write end.
TEST(ProbeHandles, AnInheritableHandleOfTheHostIsNotInheritedByTheProbe) {
    TempTree tree;
    std::wstring module = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
    hostside::UniqueHandle reader(readEnd);
    hostside::UniqueHandle writer(writeEnd);
    ProbeClient client(nullptr, 5000);
    ProbeVerdict verdict;
    client.Describe(module.c_str(), &verdict);
    ASSERT_EQ(verdict.state, ProbeState::Described) << Narrow(verdict.reason);
    ASSERT_EQ(ChildProcesses(kProbe).size(), 1u) << "the probe is not running";
    writer.Reset();
    DWORD available = 0;
    SetLastError(0);
    EXPECT_FALSE(PeekNamedPipe(reader.Get(), nullptr, 0, nullptr, &available, nullptr))
        << "the pipe did not end: another process holds its write end";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(ChildProcesses(kProbe).size(), 1u);
}

// A process that a plugin starts inside the probe, inheriting every handle
// the probe lets be inherited, does not get the probe's channel.
TEST(ProbeHandles, AProcessAPluginStartsDoesNotHoldTheProbesChannel) {
    TempTree tree;
    tree.CopyModule(AVPM_PROBE_LINGER_EXE, L"ProbeLinger.exe");
    std::wstring module = tree.CopyModule(AVPM_HOSTILE_LINGERING_CHILD_DLL, L"AVPlugin_Starter.dll");
    ProbeClient client(nullptr, 5000);
    ProbeVerdict verdict;
    client.Describe(module.c_str(), &verdict);
    EXPECT_EQ(verdict.state, ProbeState::Described) << Narrow(verdict.reason);
    DWORD lingering = 0;
    for (int i = 0; i < 200 && lingering == 0; ++i, Sleep(50)) lingering = ReadNumber(tree.Path(L"linger.pid"));
    ASSERT_NE(lingering, 0u) << "the module's child never ran";
    // 1: the channel's number names no pipe in the child; 2: it holds the channel.
    EXPECT_EQ(ReadNumber(tree.Path(L"linger-channel.txt")), 1u);
    client.End();
    EXPECT_TRUE(ProcessEnds(lingering, 10000));
}

// The probe of this build refuses a module of the other architecture, in words.
TEST(ProbeMachine, AModuleOfTheOtherArchitectureIsRefusedInWords) {
    TempTree tree;
    std::wstring other = tree.CopyModule(AVPM_WRONG_MACHINE_DLL, L"AVPlugin_Other.dll");
    std::wstring good = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_Good.dll");
    ProbeClient client(nullptr, 5000);
    ProbeVerdict verdict;
    client.Describe(other.c_str(), &verdict);
    EXPECT_EQ(verdict.state, ProbeState::Refused);
    EXPECT_EQ(verdict.detail, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT));
#if defined(_WIN64)
    const wchar_t* expected = L"The module is built for x86 (32-bit); this manager and its probe run x64 (64-bit).";
#else
    const wchar_t* expected = L"The module is built for x64 (64-bit); this manager and its probe run x86 (32-bit).";
#endif
    EXPECT_STREQ(verdict.reason, expected);
    EXPECT_TRUE(verdict.ofTheModule);
    client.Describe(good.c_str(), &verdict);
    ExpectDescribedAsInProcess(good, verdict);
    EXPECT_EQ(client.Restarts(), 0);
}

// Without its program, the probe refuses every module, naming the program
// by its file name and the system's message, and tries to start it only
// once. A name too long to leave room for the cause is left out, never the cause.
TEST(ProbeProgram, AMissingProgramRefusesEveryModuleNamingIt) {
    TempTree tree;
    const std::wstring longName = std::wstring(150, L'n') + L".exe";
    struct { std::wstring name; std::wstring opening; } programs[] = {
        {L"avplugin-scan.exe", L"The probe program avplugin-scan.exe could not start: "},
        {longName, L"The probe program could not start: "},
    };
    std::wstring first = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    std::wstring second = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_B.dll");
    for (const auto& named : programs) {
        std::wstring program = tree.Path(L"absent\\" + named.name);
        ASSERT_LT(program.size(), static_cast<size_t>(MAX_PATH));
        ProbeClient client(program.c_str(), 5000);
        for (const std::wstring& module : {first, second}) {
            ProbeVerdict verdict;
            client.Describe(module.c_str(), &verdict);
            EXPECT_EQ(verdict.state, ProbeState::Refused);
            EXPECT_TRUE(verdict.detail == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
                        verdict.detail == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
                << std::hex << verdict.detail;
            std::wstring reason = verdict.reason;
            EXPECT_EQ(reason.rfind(named.opening, 0), 0u) << Narrow(reason.c_str());
            EXPECT_GT(reason.size(), named.opening.size() + 3);
            EXPECT_EQ(reason.find(tree.Root()), std::wstring::npos) << "a sentence names files by their file name";
            EXPECT_FALSE(verdict.ofTheModule);
        }
        EXPECT_EQ(client.Starts(), 0);
    }
}

struct FakeCase {
    const char* what;
    const wchar_t* mode;
    ProbeState state;
    HRESULT detail;
    const wchar_t* reasonPart;
    int starts;  // probes started for the two modules
};

const FakeCase kFakeCases[] = {
    {"Garbage", L"garbage", ProbeState::Refused, HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
     L"The probe's answer was not valid: it is not an answer.", 2},
    {"TooMuch", L"too-much", ProbeState::Refused, HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
     L"The probe's answer was not valid: its size is out of bounds.", 2},
    {"ForAnotherModule", L"other-module", ProbeState::Refused, HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
     L"The probe's answer was not valid: it is for another module.", 2},
    {"ForAnotherRequest", L"other-request", ProbeState::Refused, HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
     L"The probe's answer was not valid: it is for another module.", 2},
    {"ARecordFailingTheChecks", L"bad-record", ProbeState::Refused, HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
     L"The probe's answer was not valid: a record fails the record checks.", 2},
    {"SizeNotMatchingItsCount", L"size-mismatch", ProbeState::Refused, HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
     L"The probe's answer was not valid: its size does not match its count.", 2},
    {"GreetsAsTheOtherArchitecture", L"wrong-machine", ProbeState::Refused, HRESULT_FROM_WIN32(ERROR_BAD_FORMAT),
     L"is not a probe of this version and architecture", 1},
    {"NeverGreets", L"silent", ProbeState::Refused, HRESULT_FROM_WIN32(ERROR_TIMEOUT), L"did not greet in time", 1},
    // Its child holds the channel open: the end is seen on the process.
    {"EndsWhileItsChildHoldsTheChannel", L"exit-lingering", ProbeState::Crashed, AVMODULE_E_PROBE_EXITED, L"exit status 5", 2},
};

class FakeProbeTest : public testing::TestWithParam<FakeCase> {
protected:
    void TearDown() override { SetEnvironmentVariableW(L"AVPM_FAKE_PROBE", nullptr); }
};

TEST_P(FakeProbeTest, EveryAnswerIsCheckedAndAWrongOneRefusesItsModule) {
    const FakeCase& c = GetParam();
    TempTree tree;
    tree.CopyModule(AVPM_PROBE_LINGER_EXE, L"ProbeLinger.exe");
    std::wstring first = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    std::wstring second = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_B.dll");
    std::wstring fake = BuiltModule(AVPM_FAKE_PROBE_EXE);
    SetEnvironmentVariableW(L"AVPM_FAKE_PROBE", c.mode);
    {
        ProbeClient client(fake.c_str(), 1000);
        for (const std::wstring& module : {first, second}) {
            ProbeVerdict verdict;
            client.Describe(module.c_str(), &verdict);
            EXPECT_EQ(verdict.state, c.state) << StateName(verdict.state) << ": " << Narrow(verdict.reason);
            EXPECT_EQ(verdict.detail, c.detail) << std::hex << verdict.detail;
            EXPECT_NE(std::wcsstr(verdict.reason, c.reasonPart), nullptr) << Narrow(verdict.reason);
            EXPECT_EQ(verdict.count, 0);
            EXPECT_EQ(verdict.records, nullptr);
            // A crash is the module's; a wrong answer or a probe that never greets is the probe's.
            EXPECT_EQ(verdict.ofTheModule, c.state == ProbeState::Crashed);
        }
        EXPECT_EQ(client.Starts(), c.starts);
    }
    EXPECT_TRUE(ChildProcesses(AVPM_FAKE_PROBE_EXE).empty());
    DWORD lingering = ReadNumber(tree.Path(L"linger.pid"));
    if (lingering != 0) {
        EXPECT_TRUE(ProcessEnds(lingering, 10000)) << "the fake probe's child outlived the client";
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, FakeProbeTest, testing::ValuesIn(kFakeCases), testing_support::CaseName);

DWORD ThreadsOfThisProcess() {
    DWORD count = 0;
    hostside::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more; more = Thread32Next(snapshot.Get(), &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    return count;
}

// The handles this process holds, each value tried in turn: Wine answers
// GetProcessHandleCount with 0, and the value the next handle gets stays
// where it was when the handle left open lies above one closed after it.
DWORD OpenHandles() {
    DWORD count = 0;
    for (UINT_PTR value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
    }
    return count;
}

// Sessions start and end probes, through crashes and timeouts, and leave no
// handle of this process behind; and while one waits on a hung module, this
// process runs no thread more than before.
TEST(ProbeResources, SessionsLeaveNoHandleAndMakeNoThread) {
    // The good module after the hang is the first in a new probe, which pays
    // the new process's first load: at most 380 ms measured with the suite
    // running beside it (load average 30). The hang waits this long in every session.
    const DWORD timeout = 2000;
    TempTree tree;
    std::wstring good = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_Good.dll");
    std::wstring crash = tree.CopyModule(AVPM_HOSTILE_INFO_AV_DLL, L"AVPlugin_Crash.dll");
    std::wstring hang = tree.CopyModule(AVPM_HOSTILE_INFO_HANG_DLL, L"AVPlugin_Hang.dll");
    auto session = [&]() {
        ProbeClient client(nullptr, timeout);
        ProbeVerdict verdict;
        for (const std::wstring* module : {&good, &crash, &hang, &good}) client.Describe(module->c_str(), &verdict);
        EXPECT_EQ(verdict.state, ProbeState::Described) << Narrow(verdict.reason);
        EXPECT_EQ(client.Restarts(), 2) << "the crash and the hang each end a probe";
    };
    session();  // whatever the platform keeps after a first use
    const DWORD handles = OpenHandles();
    for (int i = 0; i < 10; ++i) session();
    EXPECT_EQ(OpenHandles(), handles) << "handles left behind";

    // Counted on the client's own thread, from inside its wait: the wait
    // calls the interrupt's tick and goes on when it answers true. The ticks
    // that count are those after the hung module was loaded (it marks its
    // load with a file), while the client waits for its answer.
    struct Counting {
        std::wstring loaded;
        DWORD most = 0;
        int whileHung = 0;
        void Tick() {
            DWORD now = ThreadsOfThisProcess();
            most = now > most ? now : most;
            whileHung += GetFileAttributesW(loaded.c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
        }
    } counting;
    counting.loaded = tree.Path(L"loaded-by.pid");
    ASSERT_TRUE(DeleteFileW(counting.loaded.c_str()));
    DWORD before = ThreadsOfThisProcess();
    {
        // The client's own way, waited for here with a tick of 100 ms, as a scan waits.
        ProbeClient client(nullptr, timeout);
        ProbeVerdict verdict;
        bool settled = !client.Begin(hang.c_str(), &verdict);
        while (!settled) {
            HANDLE waits[2] = {client.Signal(), client.Process()};
            WBASELIB::WaitForAny(waits, 2, 100);
            counting.Tick();
            if (WBASELIB::IsSignalled(client.Signal()) || WBASELIB::IsSignalled(client.Process()) ||
                GetTickCount64() >= client.Deadline()) {
                settled = client.Continue(&verdict);
            }
        }
        EXPECT_EQ(verdict.state, ProbeState::Hung);
    }
    EXPECT_GE(counting.whileHung, 1) << "no count while the client waited on the hung module";
    EXPECT_EQ(counting.most, before) << "threads while the client waits; before: " << before;
}

// Without memory at any one of the client's allocations in turn, a session
// still ends with a verdict for every module, frees all it took and leaves no
// probe running; with memory again, the same client serves on.
TEST(ProbeResources, EveryAllocationFailedInTurnLeavesNothingBehind) {
    TempTree tree;
    std::wstring good = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_Good.dll");
    std::wstring crash = tree.CopyModule(AVPM_HOSTILE_INFO_AV_DLL, L"AVPlugin_Crash.dll");
    std::wstring after = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_After.dll");
    long allocations = 0;
    {
        allochook::NothrowTally before = allochook::CurrentNothrowTally();
        ProbeClient client(nullptr, 5000);
        ProbeVerdict verdict;
        for (const std::wstring* module : {&good, &crash, &after}) client.Describe(module->c_str(), &verdict);
        allocations = (allochook::CurrentNothrowTally() - before).blocks;
    }
    ASSERT_GT(allocations, 0);
    for (long nth = 1; nth <= allocations; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(allocations) + " fails");
        long outstanding = allochook::OutstandingNothrowBlocks();
        {
            ProbeClient client(nullptr, 5000);
            ProbeVerdict verdict;
            {
                allochook::AllocationFailure failure(nth);
                for (const std::wstring* module : {&good, &crash, &after}) {
                    client.Describe(module->c_str(), &verdict);
                    if (verdict.state == ProbeState::Described) {
                        ExpectDescribedAsInProcess(*module, verdict);
                    } else {
                        EXPECT_NE(verdict.reason[0], L'\0');
                    }
                }
                EXPECT_TRUE(failure.Happened());
            }
            client.Describe(after.c_str(), &verdict);
            ExpectDescribedAsInProcess(after, verdict);
        }
        EXPECT_EQ(allochook::OutstandingNothrowBlocks(), outstanding);
        EXPECT_TRUE(ChildProcesses(kProbe).empty());
    }
}

// A host that ends while its probe is busy takes the probe with it.
TEST(ProbeLifetime, AProbeDoesNotOutliveAHostKilledMidProbe) {
    TempTree tree;
    std::wstring hang = tree.CopyModule(AVPM_HOSTILE_ATTACH_HANG_DLL, L"AVPlugin_Hang.dll");
    std::wstring host = BuiltModule(AVPM_PROBE_HOST_EXE);
    std::wstring commandLine = L"\"" + host + L"\" \"" + hang + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    ASSERT_TRUE(CreateProcessW(host.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &started));
    hostside::UniqueHandle process(started.hProcess);
    hostside::UniqueHandle thread(started.hThread);
    DWORD probe = 0;
    for (int i = 0; i < 400 && probe == 0; ++i, Sleep(50)) probe = ReadNumber(tree.Path(L"loaded-by.pid"));
    ASSERT_NE(probe, 0u) << "the probe never loaded the module";
    ASSERT_NE(probe, started.dwProcessId);
    hostside::UniqueHandle probeProcess(OpenProcess(SYNCHRONIZE, FALSE, probe));
    ASSERT_TRUE(probeProcess.Valid()) << "the probe ended before its host";
    EXPECT_EQ(WaitForSingleObject(probeProcess.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(TerminateProcess(process.Get(), 1));
    EXPECT_EQ(WaitForSingleObject(process.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(probeProcess.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the probe outlived the host that was killed";
}

}  // namespace
