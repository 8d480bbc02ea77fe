#include "ScanProgress.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace inspect {

namespace {

// The file name of a full path, which is what a person looks for on one line.
std::wstring FileName(const WCHAR* path) {
    if (path == nullptr) return std::wstring();
    std::wstring full = path;
    size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

// What a manager's AVScanProgress holds, by its cbSize: the fields up to path
// are in every one; position and the module's own time at its end came later.
constexpr DWORD kThroughPath = offsetof(AVScanProgress, path) + sizeof(const WCHAR*);
constexpr DWORD kThroughPosition = offsetof(AVScanProgress, position) + sizeof(LONG);

std::wstring Seconds(DWORD ms) {
    wchar_t text[32];
    std::swprintf(text, sizeof text / sizeof text[0], L"%lu.%lu s", static_cast<unsigned long>(ms / 1000),
                  static_cast<unsigned long>(ms % 1000 / 100));
    return text;
}

}  // namespace

ScanProgress::ScanProgress() {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error != nullptr && error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode)) m_console = error;
}

ScanProgress::~ScanProgress() { Clear(); }

DWORD STDMETHODCALLTYPE ScanProgress::Callback(void* context, const AVScanProgress* progress) {
    if (context != nullptr && progress != nullptr && progress->cbSize >= kThroughPath) {
        // Only the fields its cbSize covers are read; the rest stay as an older manager leaves them: unknown.
        AVScanProgress known = {};
        std::memcpy(&known, progress, progress->cbSize < sizeof known ? progress->cbSize : sizeof known);
        if (progress->cbSize < kThroughPosition) known.position = -1;
        static_cast<ScanProgress*>(context)->On(known, progress->cbSize >= kThroughPosition);
    }
    return AVSCANCB_CONTINUE;
}

long ScanProgress::ProbeMs(LONG index) const {
    auto found = m_probeMs.find(index);
    return found == m_probeMs.end() ? -1 : found->second;
}

void ScanProgress::On(const AVScanProgress& progress, bool ownTimes) {
    if (progress.running > m_mostRunning) m_mostRunning = progress.running;
    // "[done/total] n running, <what> [position/total] <file>": the position only where the manager tells it.
    std::wstring count = L"[" + std::to_wstring(progress.done) + L"/" + std::to_wstring(progress.total) + L"] " +
                         std::to_wstring(progress.running) + L" running, ";
    std::wstring module = FileName(progress.path);
    if (progress.position >= 0) {
        module = L"[" + std::to_wstring(progress.position + 1) + L"/" + std::to_wstring(progress.total) + L"] " + module;
    }
    switch (progress.event) {
        case AVSCANEV_MODULE_START:
            m_started[progress.index] = GetTickCount64();
            Draw(count + L"probing " + module);
            break;
        case AVSCANEV_MODULE_DONE: {
            auto started = m_started.find(progress.index);
            if (ownTimes) {
                m_probeMs[progress.index] = static_cast<long>(progress.elapsedMs);
            } else if (started != m_started.end()) {
                m_probeMs[progress.index] = static_cast<long>(GetTickCount64() - started->second);
            }
            Draw(count + L"done " + module);
            break;
        }
        case AVSCANEV_WAITING:
            Draw(count + L"waiting for " + module + L" (" + Seconds(progress.elapsedMs) + L" of " +
                 Seconds(progress.timeoutMs) + L")");
            break;
        case AVSCANEV_END:
            Clear();
            break;
        default:
            break;
    }
}

void ScanProgress::Draw(const std::wstring& line) {
    if (m_console == nullptr) return;
    // Padded over what the last line left, and kept within a narrow console's width.
    std::wstring shown = line.substr(0, 78);
    size_t width = shown.size();
    if (width < m_drawn) shown.append(m_drawn - width, L' ');
    shown = L"\r" + shown;
    DWORD written = 0;
    WriteConsoleW(m_console, shown.c_str(), static_cast<DWORD>(shown.size()), &written, nullptr);
    m_drawn = width;
}

void ScanProgress::Clear() {
    if (m_console == nullptr || m_drawn == 0) return;
    std::wstring blank = L"\r" + std::wstring(m_drawn, L' ') + L"\r";
    DWORD written = 0;
    WriteConsoleW(m_console, blank.c_str(), static_cast<DWORD>(blank.size()), &written, nullptr);
    m_drawn = 0;
}

}  // namespace inspect
