// The inspector's two outputs: a compact text report for a person and one
// JSON document for scripts. Both carry the same findings.
#pragma once

#include <string>

#include "Inspection.h"

namespace inspect {

std::string TextReport(const Inspection& inspection);
std::string JsonReport(const Inspection& inspection, bool withLog);
// The JSON document for a run that could not inspect anything.
std::string JsonError(const std::string& message);

// The module's three version words: "0x00010000 0 0".
std::string VersionText(const DWORD* version);

// A module's path as a person reads it: relative to the root when below it.
std::wstring ShownPath(const std::wstring& path, const std::wstring& root);

}  // namespace inspect
