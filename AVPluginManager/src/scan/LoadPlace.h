// Where a scan loads modules into this process, settled when the scan is
// built. A default scan (and one entered again from a plugin of it) loads
// in the folder the walk made current for all the folder's modules, as
// loading always did, and passes over a folder it could not make current.
// A scan with the cache or the probe loads each module under the
// module-wide scan lock, its own folder current for that load only (so
// another manager's first use never waits for this scan's probe), and with
// the cache under the crash mark that names it.
#pragma once

#include <windows.h>

#include <optional>

#include "BaseLib/WCurrentDirectoryScope.h"
#include "cache/CrashMark.h"
#include "registry/ModuleStatus.h"

namespace AVPluginManager {

class ManagerState;

class LoadPlace {
public:
    virtual ~LoadPlace() = default;
    // The walk reaches folder, whose modules follow.
    virtual void EnterFolder(const WCHAR* folder) = 0;
    // The folder's modules are over (or the scan is).
    virtual void LeaveFolder() = 0;
    // Whether the folder's modules are passed over unlisted, as a folder
    // that could not be made current always was.
    virtual bool PassesOver() const = 0;
    // Loads the module at path; what came of it goes to record (null: it
    // goes unlisted). mark, when not null, names it while it loads.
    virtual void Load(ManagerState& manager, const WCHAR* path, ModuleRecord* record, CrashMark* mark) = 0;
};

class WalkFolderPlace : public LoadPlace {
public:
    void EnterFolder(const WCHAR* folder) override;
    void LeaveFolder() override;
    bool PassesOver() const override { return m_refused; }
    void Load(ManagerState& manager, const WCHAR* path, ModuleRecord* record, CrashMark* mark) override;

private:
    std::optional<WBASELIB::WCurrentDirectoryScope> m_scope;  // the caller's directory while a folder is current
    bool m_refused = false;
};

class OwnFolderPlace : public LoadPlace {
public:
    void EnterFolder(const WCHAR* folder) override;
    void LeaveFolder() override;
    bool PassesOver() const override { return false; }
    void Load(ManagerState& manager, const WCHAR* path, ModuleRecord* record, CrashMark* mark) override;

private:
    const WCHAR* m_folder = nullptr;
    bool m_refused = false;
};

// The module at path loaded into this process, each valid record registered
// as it is read; what became of it noted in record (when not null).
void LoadIntoHost(ManagerState& manager, const WCHAR* path, ModuleRecord* record);

}  // namespace AVPluginManager
