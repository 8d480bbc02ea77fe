// Where the inspector's findings go: the report on standard output (text or
// JSON), the inspector's own messages on standard error, and the JUnit file.
#pragma once

#include <string>

#include "Inspection.h"
#include "Options.h"

namespace inspect {

void Print(const std::string& text);
// "avplugin-inspect: " + text, one line on standard error.
void PrintError(const std::string& text);

// Prints the report and writes the JUnit file that options ask for.
void Finish(const Options& options, const Inspection& inspection);

// Reports that the inspection cannot be made (in every form asked for) and
// returns the exit status for it.
int Unusable(const Options& options, const std::string& message, const std::string& advice);

}  // namespace inspect
