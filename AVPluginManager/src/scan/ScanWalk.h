// The walk's step of a scan: the root's folders, candidate modules and the
// paths the walk passed over, listed in the walk's order before any module is
// handled. When memory for the list runs out, what is listed so far and the
// item at hand are handled at once, so every module is still handled, in the
// same order.
#pragma once

#include <windows.h>

#include <memory>

#include "AVPluginManager/PluginFolderWalk.h"
#include "OwnerList.h"

namespace AVPluginManager {

enum class ScanItemKind { Folder, Candidate, TooLong, Passed };  // Passed: a candidate a rescan leaves as it is

struct ScanItem {
    ScanItemKind kind = ScanItemKind::Candidate;
    WalkTooLong part = WalkTooLong::Candidate;  // with TooLong
    const WCHAR* folder = nullptr;  // Folder and TooLong: the folder; Candidate: the module's path
    const WCHAR* name = nullptr;    // TooLong of a subfolder or candidate: the entry's name
    LONG retryIndex = -1;           // Candidate a rescan describes again: its index in the module list
};

// Who takes the items the walk could not list.
class WalkHandler {
public:
    virtual void Handle(const ScanItem& item) = 0;

protected:
    ~WalkHandler() = default;
};

class ScanWalk : public PluginFolderVisitor {
public:
    ScanWalk() = default;
    ScanWalk(const ScanWalk&) = delete;
    ScanWalk& operator=(const ScanWalk&) = delete;

    // Walks root into the list; handler takes what cannot be listed.
    void Walk(const WCHAR* root, WalkHandler& handler);

    int Count() const { return m_items.Count(); }
    const ScanItem& At(int index) const { return *m_items.At(index); }
    // Items handled during the walk for want of memory: the rest start here.
    int Handled() const { return m_handled; }
    // Candidate modules listed.
    int Modules() const { return m_modules; }
    // A rescan passes over the candidate at index: the module list holds it already.
    void Pass(int index) {
        m_items.At(index)->kind = ScanItemKind::Passed;
        --m_modules;
    }
    // A rescan describes the candidate at index again, as the module at moduleIndex of the list.
    void Retry(int index, LONG moduleIndex) { m_items.At(index)->retryIndex = moduleIndex; }

    void Folder(const WCHAR* folder, int level, FolderCandidates& candidates) override;
    void Candidate(const WCHAR* folder, const WCHAR* path) override;
    void TooLong(WalkTooLong part, const WCHAR* folder, const WCHAR* name) override;

private:
    // An item with its own copies of its texts.
    struct Owned : ScanItem {
        std::unique_ptr<WCHAR[]> first;
        std::unique_ptr<WCHAR[]> second;
    };
    void Add(const ScanItem& item);

    OwnerList<Owned> m_items;
    int m_modules = 0;
    int m_handled = 0;  // items handled already for want of memory
    WalkHandler* m_handler = nullptr;
};

}  // namespace AVPluginManager
