// An ordered list that owns the objects it points to. Growth uses nothrow
// allocation and reports failure; nothing here throws.
#pragma once

#include <cstring>
#include <new>

namespace AVPluginManager {

template <typename T>
class OwnerList {
public:
    OwnerList() = default;
    ~OwnerList() {
        DeleteAll();
        delete[] m_items;
    }

    OwnerList(const OwnerList&) = delete;
    OwnerList& operator=(const OwnerList&) = delete;

    int Count() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    T* At(int index) const { return m_items[index]; }

    // Makes room for capacity items, so the appends up to it cannot fail.
    bool Reserve(int capacity) {
        if (capacity <= m_capacity) {
            return true;
        }
        T** items = new (std::nothrow) T*[static_cast<unsigned>(capacity)];
        if (items == nullptr) {
            return false;
        }
        if (m_count != 0) {
            std::memcpy(items, m_items, sizeof(T*) * static_cast<unsigned>(m_count));
        }
        delete[] m_items;
        m_items = items;
        m_capacity = capacity;
        return true;
    }

    // Makes room for one more item, so the next append cannot fail. The
    // list grows by doubling, so that n appends copy O(n) pointers in all.
    bool ReserveOneMore() { return m_count < m_capacity || Reserve(m_capacity < 4 ? 4 : m_capacity * 2); }

    // Takes ownership of item and returns true; on failure the caller keeps it.
    bool Append(T* item) {
        if (!ReserveOneMore()) {
            return false;
        }
        m_items[m_count++] = item;
        return true;
    }

    // Puts item at index in place of the one there, which is deleted.
    void Replace(int index, T* item) {
        delete m_items[index];
        m_items[index] = item;
    }

    // Takes the last item out without deleting it: its owner is the caller again.
    void ForgetLast() { --m_count; }

    // Deletes every item, first to last, and empties the list.
    void DeleteAll() {
        for (int i = 0; i < m_count; ++i) {
            delete m_items[i];
        }
        m_count = 0;
    }

private:
    T** m_items = nullptr;
    int m_count = 0;
    int m_capacity = 0;
};

// The first index of 0..count-1 that match(index) accepts, looking from
// *cursor on and wrapping round, or -1; *cursor moves past the one found.
// A list searched in the order it was made costs one test an item.
template <typename Match>
int FindFromCursor(int count, int* cursor, Match match) {
    for (int step = 0; step < count; ++step) {
        const int index = (*cursor + step) % count;
        if (match(index)) {
            *cursor = index + 1 < count ? index + 1 : 0;
            return index;
        }
    }
    return -1;
}

}  // namespace AVPluginManager
