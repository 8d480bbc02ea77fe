// The steps of a scan, in the order they move a module forward (Scan.h):
// those its mode needs, chosen once when the scan is built.
#pragma once

#include "scan/ScanContext.h"
#include "scan/ScanStep.h"

namespace AVPluginManager {

constexpr int kMaxScanSteps = 8;

// Fills steps with the steps of context's scan; how many there are.
int MakeStepList(const ScanContext& context, const ScanStep* (&steps)[kMaxScanSteps]);

}  // namespace AVPluginManager
