/*
 * Turns the folder walk's callbacks into a list of items that own their texts. Each callback fills
 * a ScanItem with borrowed pointers and passes it to Add, which stores a copy or, without memory,
 * drains the list to the handler Walk was given.
 */
#include "scan/ScanWalk.h"

#include <cwchar>
#include <new>


namespace AVPluginManager {

namespace {

// Null when the allocation fails, which Add checks.
std::unique_ptr<WCHAR[]> Copy(const WCHAR* text) {
    std::size_t units = std::wcslen(text) + 1;
    std::unique_ptr<WCHAR[]> copy(new (std::nothrow) WCHAR[units]);
    if (copy) {
        std::wmemcpy(copy.get(), text, units);
    }
    return copy;
}

}  // namespace

void ScanWalk::Walk(const WCHAR* root, WalkHandler& handler) {
    m_handler = &handler;
    WalkPluginFolders(root, *this);
}

void ScanWalk::Folder(const WCHAR* folder, int, FolderCandidates& candidates) {
    ScanItem item;
    item.kind = ScanItemKind::Folder;
    item.folder = folder;
    Add(item);
    // After Add, so the folder's item precedes whatever Visit reports.
    candidates.Visit();
}

void ScanWalk::Candidate(const WCHAR*, const WCHAR* path) {
    ScanItem item;
    item.kind = ScanItemKind::Candidate;
    item.folder = path;
    Add(item);
}

void ScanWalk::TooLong(WalkTooLong part, const WCHAR* folder, const WCHAR* name) {
    ScanItem item;
    item.kind = ScanItemKind::TooLong;
    item.part = part;
    item.folder = folder;
    item.name = name;
    Add(item);
}

void ScanWalk::Add(const ScanItem& item) {
    std::unique_ptr<Owned> owned(new (std::nothrow) Owned());
    if (owned) {
        // Copies the borrowed pointers too; the owned copies below replace them.
        static_cast<ScanItem&>(*owned) = item;
        owned->first = Copy(item.folder);
        owned->folder = owned->first.get();
        if (item.name != nullptr) {
            owned->second = Copy(item.name);
            owned->name = owned->second.get();
        }
    }
    if (owned && owned->folder != nullptr && (item.name == nullptr || owned->name != nullptr) &&
        m_items.Append(owned.get())) {
        // Released only once Append succeeded; otherwise owned frees the item.
        owned.release();
        m_modules += item.kind == ScanItemKind::Candidate ? 1 : 0;
        return;
    }
    // No memory for the list: what it holds goes first, then this item, as
    // the walk met them.
    for (; m_handled < m_items.Count(); ++m_handled) {
        // m_handled persists between calls: with 5 listed and 3 handled, only items 3 and 4 go
        // now.
        m_handler->Handle(*m_items.At(m_handled));
    }
    m_handler->Handle(item);
}

}  // namespace AVPluginManager
