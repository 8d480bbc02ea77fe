#include "scan/StepList.h"

namespace AVPluginManager {

// Each step's file gives its step for a scan, or null when the scan's mode
// has nothing for it to do.
const ScanStep* IdentifyStepFor(const ScanContext& context);
const ScanStep* RememberedStepFor(const ScanContext& context);
const ScanStep* SuspectStepFor(const ScanContext& context);
const ScanStep* ProbeStepFor(const ScanContext& context);
const ScanStep* LoadStepFor(const ScanContext& context);
const ScanStep* CacheNoteStepFor(const ScanContext& context);
const ScanStep* RegisterStepFor(const ScanContext& context);

int MakeStepList(const ScanContext& context, const ScanStep* (&steps)[kMaxScanSteps]) {
    using StepFor = const ScanStep* (*)(const ScanContext&);
    static const StepFor kOrder[] = {
        IdentifyStepFor,   // the file's size and time, that the cache and a rescan compare
        RememberedStepFor, // a current cache entry settles it
        SuspectStepFor,    // a host died loading it once
        ProbeStepFor,      // described in the isolated probe
        LoadStepFor,       // loaded into this process, at its turn
        CacheNoteStepFor,  // whether the cache file must change for it
        RegisterStepFor,   // its outcome registered and its status kept, at its turn
    };
    static_assert(sizeof kOrder / sizeof kOrder[0] <= kMaxScanSteps, "room for every step");
    int count = 0;
    for (StepFor stepFor : kOrder) {
        if (const ScanStep* step = stepFor(context)) {
            steps[count++] = step;
        }
    }
    return count;
}

}  // namespace AVPluginManager
