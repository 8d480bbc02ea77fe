// The inspector's command line: its options, their help text and the exit
// statuses it documents, read with the inspector's own words for what is wrong.
#pragma once

#include <string>
#include <vector>

namespace inspect {

const int kExitPassed = 0;
const int kExitFailed = 1;
const int kExitUnusable = 2;
const int kExitCrashedOrHung = 3;

const int kDefaultTimeoutSeconds = 20;
const int kDefaultUnloadCycles = 50;

// What --help prints.
extern const char kUsage[];

struct Options {
    std::wstring dll;
    std::wstring root;
    bool check = false;
    bool isolate = false;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    int jobs = 0;  // --jobs: the manager's probes at once with --isolate; 0 for its default
    int unloadCycles = kDefaultUnloadCycles;
    bool allowUnloadLeak = false;
    bool json = false;
    bool log = false;
    bool help = false;
    bool version = false;
    std::string plugin;
    std::wstring junit;
    std::wstring cacheFile;    // --cache or --refresh-cache: the registry cache to show or to refresh
    bool refreshCache = false; // --refresh-cache: scan isolated with cacheFile, which the scan rewrites
    bool isListChild = false;  // the hidden listing child
    std::string checkChild;    // the positions for the hidden checking child
    std::wstring probeChild;   // the module for the hidden probe child
    bool probeSlots = false;   // the probe child calls the records' create and destroy functions
    std::wstring isolatedCache;  // a checking child scans isolated, with the parent's verdicts in this cache
};


// Returns an empty string when the arguments make sense, else what is wrong.
std::string ParseArguments(const std::vector<std::string>& args, Options* options);

}  // namespace inspect
