// --junit FILE: the findings as a JUnit XML report, so that CI dashboards
// show plugin health. One test case per module (a refused module is a
// failure; one that crashed or hung the scan an error), one per plugin check
// and one per unload check (failed: a failure; crashed or hung: an error).
#pragma once

#include <string>

#include "Inspection.h"

namespace inspect {

std::string JunitReport(const Inspection& inspection);
// The report of a run that could not inspect anything: one test case in error.
std::string JunitError(const std::string& message);

// Text made safe for XML character data and attribute values.
std::string XmlEscape(const std::string& text);

}  // namespace inspect
