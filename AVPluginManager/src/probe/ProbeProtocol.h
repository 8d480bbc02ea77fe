// What the isolated probe (avplugin-scan.exe) and the manager's probe client
// say to each other. One probe process of the manager's own architecture
// serves the modules of a scan one at a time over a duplex byte pipe of its
// own, never its standard output or error, which a plugin may write to.
//
// Every message is a MessageHeader followed by exactly `size` bytes:
//   probe -> manager  Hello, once, as soon as the probe runs
//   manager -> probe  Request: describe the module at this path
//   probe -> manager  Window, any number, before the answer: a visible
//                     top-level window of the probe appeared or closed
//   probe -> manager  Answer: an AnswerHead and `count` AnswerRecords
// The probe answers only after it has freed the module, so a crash while
// freeing counts against that module. The manager treats every byte it reads
// as untrusted: sizes are bounded, and every record is checked again.
#pragma once

#include <windows.h>

#include <cstddef>

#include "AVPluginManager/AVPluginTypes.h"
#include "describe/DescribeModule.h"

namespace AVPluginManager {
namespace Probe {

constexpr DWORD kMagic = 0x53505641u;  // "AVPS" in the pipe's byte order
constexpr DWORD kVersion = 2;
// The most plugins one module may describe to the probe. Real modules
// describe a handful; the bound keeps one answer under 4.1 MB on x64.
constexpr LONG kMaxRecords = 16384;
// The detail of a module that describes more: E_BOUNDS, which not every SDK names.
constexpr HRESULT kTooManyPluginsDetail = static_cast<HRESULT>(0x8000000BL);
// The option that names the channel's handle on the probe's command line.
constexpr const WCHAR* kChannelOption = L"--channel";
// The probe program's file name, beside the manager's module.
constexpr const WCHAR* kProgramName = L"avplugin-scan.exe";

enum MessageKind : DWORD { kHello = 1, kRequest = 2, kAnswer = 3, kWindow = 4 };

struct MessageHeader {
    DWORD magic;
    DWORD version;
    DWORD kind;   // MessageKind
    DWORD size;   // bytes that follow
};

struct Hello {
    DWORD machine;       // IMAGE_FILE_MACHINE_* the probe runs as
    DWORD pointerBytes;  // sizeof(void*) in the probe
    DWORD recordBytes;   // sizeof(AVPluginInfo) in the probe
    DWORD maxRecords;    // kMaxRecords of the probe's build
    DWORD processId;
};

struct Request {
    DWORD sequence;        // echoed in the answer
    WCHAR path[MAX_PATH];  // the module's full path, terminated
};

// A window the module showed while it was described: told when the first
// visible top-level window of the probe appears (shown 1), again when
// another takes its place, and when none is visible any more (shown 0,
// title and class empty). Title and class are cut to fit, terminated.
struct WindowNote {
    DWORD sequence;        // the request's
    DWORD shown;           // 1: this window is visible now; 0: none is
    WCHAR title[128];
    WCHAR windowClass[64];
};

// What the probe found, before any record.
enum Outcome : DWORD {
    kDescribed = 1,      // loaded, both exports, a count of 1..kMaxRecords: records follow
    kLoadFailed = 2,     // the loader refused it; detail is HRESULT_FROM_WIN32 of its error
    kExportMissing = 3,  // one of the two exports is missing
    kCountFailed = 4,    // the count export failed or stored less than 1; detail is its result or E_FAIL
    kOtherMachine = 5,   // built for another machine (AnswerHead.machine); not loaded
    kTooManyPlugins = 6, // it stored a count above kMaxRecords; not described
    kProbeNoMemory = 7,  // the probe had no memory for the answer: a failure of the probe, not of the module
};

struct AnswerHead {
    DWORD sequence;        // the request's
    DWORD outcome;         // Outcome
    HRESULT detail;        // S_OK when described
    DWORD machine;         // the module file's IMAGE_FILE_MACHINE_*, 0 when unread
    LONG count;            // AnswerRecords that follow: the module's count when described, else 0
    WCHAR path[MAX_PATH];  // the request's path
};

// One index of a described module, as the manager's own scan sees it.
enum RecordStatus : DWORD {
    kRecordValid = 1,       // the info export succeeded and the record passed the record checks
    kInfoFailed = 2,        // the info export failed for this index
    kNullFunction = 3,      // a function of the record was null
    kNameNotTerminated = 4, // the name filled its field without a terminator
};

struct AnswerRecord {
    DWORD status;       // RecordStatus
    AVPluginInfo info;  // as the info export filled it; zero unless the export succeeded
};

constexpr DWORD kMaxAnswerBytes = sizeof(AnswerHead) + kMaxRecords * sizeof(AnswerRecord);

// The machine this code runs as, which probe and manager must share.
using AVPluginManager::OwnMachine;

static_assert(sizeof(MessageHeader) == 16, "MessageHeader is 16 bytes");
static_assert(sizeof(Hello) == 20, "Hello is 20 bytes");
static_assert(sizeof(Request) == 4 + 2 * MAX_PATH, "Request has no padding");
static_assert(sizeof(WindowNote) == 8 + 2 * (128 + 64), "WindowNote has no padding");
static_assert(offsetof(AnswerHead, path) == 20, "AnswerHead's fixed part is 20 bytes");
static_assert(kMaxAnswerBytes < 0x7FFFFFFFu, "an answer's size fits a DWORD");

}  // namespace Probe
}  // namespace AVPluginManager
