// What the tests of IAVPluginManager2 share: the second interface of a
// manager, its module list read whole, scan options, a registry snapshot to
// compare two scans by, and a tree of generated plugin modules.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager2.h"
#include "BuiltManager.h"
#include "ManagerFixture.h"

namespace cache_tests {

using testing_support::FileName;
using testing_support::ModuleWith;
using testing_support::PluginGuid;
using testing_support::TempTree;

// Copies the test plugin into tree as relative and says how it behaves.
std::wstring LayPlugin(TempTree& tree, const std::wstring& relative, const TcModuleConfig& config);

// The second interface of manager; the caller releases it.
IAVPluginManager2* Second(IAVPluginManager* manager);

// SetScanOptions with flags and cacheFile.
HRESULT SetOptions(IAVPluginManager2* manager, DWORD flags, const std::wstring& cacheFile);

struct Status {
    DWORD state;
    DWORD flags;
    HRESULT detail;
    LONG plugins;
    std::wstring path;
    std::wstring reason;
};
std::vector<Status> Statuses(IAVPluginManager2* manager);
const Status* StatusOf(const std::vector<Status>& statuses, const std::wstring& path);

// Every description of the registry, byte for byte, in order.
std::vector<AVPluginDesc> Snapshot(IAVPluginManager* manager);
bool SameRegistry(const std::vector<AVPluginDesc>& a, const std::vector<AVPluginDesc>& b);

// The file's bytes; empty when it cannot be read.
std::string ReadBytes(const std::wstring& path);
bool WriteBytes(const std::wstring& path, const std::string& bytes);
// Whether the file at path is a cache this build accepts (read through the
// module's own checks by a scan is not needed: the header, size and checksum).
bool CacheFileValid(const std::wstring& path);

// Log lines that contain text.
int LinesContaining(const std::vector<std::wstring>& lines, const std::wstring& text);

// Moves the last-write time of a file by seconds, so its identity changes.
void Touch(const std::wstring& path, int seconds);

}  // namespace cache_tests
