// --isolate: what the manager's isolated scan says as it goes. Each
// module's probe time is its own, from the manager taking it up to its
// verdict, without its wait behind earlier modules: the elapsedMs of its
// AVSCANEV_MODULE_DONE (a manager whose AVScanProgress ends before position
// gives none, and the inspector's own clock from start to done stands in).
// On a console, standard error shows the scan's progress (modules done of
// the total, how many probes run, and the module started, done or waited
// for longest with its place in the scan) on one line that is cleared when
// the scan ends; into a pipe or a file nothing is drawn, so the report and
// the JSON document on standard output are all a run writes there.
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

    // The module's own milliseconds from start to verdict, by its GetModuleStatus index; -1 when unknown.
    long ProbeMs(LONG index) const;
    // The most probes the manager ran at once.
    LONG MostRunning() const { return m_mostRunning; }

private:
    // ownTimes: the manager tells each module's own time with its end.
    void On(const AVScanProgress& progress, bool ownTimes);
    void Draw(const std::wstring& line);
    void Clear();

    std::map<LONG, ULONGLONG> m_started;
    std::map<LONG, long> m_probeMs;
    LONG m_mostRunning = 0;
    HANDLE m_console = nullptr;  // standard error when it is a console, else null
    size_t m_drawn = 0;          // characters of the line drawn last
};

}  // namespace inspect
