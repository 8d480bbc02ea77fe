/*
 * Sends each result to the places the options ask for: the report to standard output, messages to
 * standard error and, when a file was named, XML to the JUnit file. Finish serves a completed
 * inspection and Unusable one that could not be made; both go through Print and WriteJunit.
 */
#include "Output.h"

#include <cstdio>

#include "HostLog/LogFormat.h"
#include "Junit.h"
#include "Report.h"

namespace inspect {

namespace {

void WriteJunit(const Options& options, const std::string& xml) {
    if (options.junit.empty()) return;
    // Binary mode keeps the C runtime from turning each "\n" into "\r\n".
    FILE* file = _wfopen(options.junit.c_str(), L"wb");
    if (file == nullptr) {
        // Only a warning: the exit status does not change when the file cannot be opened.
        PrintError("warning: cannot write the JUnit report " + hostlog::ToUtf8(options.junit));
        return;
    }
    std::fwrite(xml.data(), 1, xml.size(), file);
    std::fclose(file);
}

}  // namespace

void Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void PrintError(const std::string& text) {
    std::string line = "avplugin-inspect: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Finish(const Options& options, const Inspection& inspection) {
    Print(options.json ? JsonReport(inspection, options.log) : TextReport(inspection));
    WriteJunit(options, JunitReport(inspection));
}

int Unusable(const Options& options, const std::string& message, const std::string& advice) {
    PrintError("error: " + message + "; " + advice);
    // The advice goes to standard error only; the JSON and JUnit forms carry the bare message.
    if (options.json) Print(JsonError(message));
    WriteJunit(options, JunitError(message));
    return kExitUnusable;
}

}  // namespace inspect
