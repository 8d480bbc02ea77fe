// --isolate: what the manager's isolated scan says as it goes. Each
// module's probe time is the span from the manager taking it up to its
// verdict. On a console, standard error shows the scan's progress (module n
// of N, the one waited for longest and for how long) on one line that is
// cleared when the scan ends; into a pipe or a file nothing is drawn, so the
// report and the JSON document on standard output are all a run writes there.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "AVPluginManager/IAVPluginManager3.h"

namespace inspect {

class ScanProgress {
public:
    ScanProgress();
    ~ScanProgress();

    ScanProgress(const ScanProgress&) = delete;
    ScanProgress& operator=(const ScanProgress&) = delete;

    // For AVScanOptions.progress, with this object as progressContext.
    static DWORD STDMETHODCALLTYPE Callback(void* context, const AVScanProgress* progress);

    // Milliseconds from start to verdict, by the module's GetModuleStatus index; -1 when unknown.
    long ProbeMs(LONG index) const;
    // The most probes the manager ran at once.
    LONG MostRunning() const { return m_mostRunning; }

private:
    void On(const AVScanProgress& progress);
    void Draw(const std::wstring& line);
    void Clear();

    std::map<LONG, ULONGLONG> m_started;
    std::map<LONG, long> m_probeMs;
    LONG m_mostRunning = 0;
    HANDLE m_console = nullptr;  // standard error when it is a console, else null
    size_t m_drawn = 0;          // characters of the line drawn last
};

}  // namespace inspect
