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
// bytes with their size field and checksum made right again, after a change.
std::string Resealed(std::string bytes);

// The module paths a cache file holds, in file order, read as a reader of
// the format walks it; empty when the file is not valid.
std::vector<std::wstring> CachedPaths(const std::wstring& path);

// Log lines that contain text.
int LinesContaining(const std::vector<std::wstring>& lines, const std::wstring& text);

// Moves the last-write time of a file by seconds, so its identity changes.
void Touch(const std::wstring& path, int seconds);
// A file's last-write time, read and put back as a copy tool keeping times would.
FILETIME LastWrite(const std::wstring& path);
void SetLastWrite(const std::wstring& path, const FILETIME& time);

}  // namespace cache_tests

namespace cache_tests {

// One manager of the built module, with both interfaces; released with it.
class Scanned {
public:
    Scanned() = default;
    Scanned(const testing_support::LoadedModule& module, IUnknown* host);
    ~Scanned() { Reset(); }
    Scanned(Scanned&& other) noexcept : m_first(other.m_first), m_second(other.m_second) {
        other.m_first = nullptr;
        other.m_second = nullptr;
    }
    Scanned& operator=(Scanned&& other) noexcept {
        if (this != &other) {
            Reset();
            std::swap(m_first, other.m_first);
            std::swap(m_second, other.m_second);
        }
        return *this;
    }
    void Reset();

    IAVPluginManager2* operator->() const { return m_second; }
    IAVPluginManager2* Get() const { return m_second; }

private:
    IAVPluginManager* m_first = nullptr;
    IAVPluginManager2* m_second = nullptr;
};

// A fixture whose tests make managers of the built module as they need
// them, each set up with scan options and scanned over the test's tree.
class CacheFixture : public testing_support::HostedManager {
protected:
    // A fresh manager with flags (none: the default mode) over root.
    Scanned Scan(DWORD flags, const std::wstring& root);
    Scanned Scan(DWORD flags) { return Scan(flags, tree.Root()); }
    // A default scan's registry of the tree, made by a manager released at once.
    std::vector<AVPluginDesc> DefaultRegistry(const std::wstring& root);
    std::vector<AVPluginDesc> DefaultRegistry() { return DefaultRegistry(tree.Root()); }

    std::wstring CacheFile() const { return tree.Path(L"plugins.cache"); }
};

}  // namespace cache_tests
