// A path in MAX_PATH units, formed by bounded concatenation. A part that does
// not fit is refused whole: a cut path could name a different file.
#pragma once

#include <windows.h>

#include <cwchar>

namespace AVPluginManager {

class PathBuffer {
public:
    PathBuffer() { m_text[0] = L'\0'; }

    const WCHAR* Text() const { return m_text; }
    std::size_t Length() const { return m_length; }
    WCHAR LastUnit() const { return m_length != 0 ? m_text[m_length - 1] : L'\0'; }

    bool Assign(const WCHAR* text) {
        m_length = 0;
        m_text[0] = L'\0';
        return Append(text);
    }

    // Appends text when the result keeps its terminator within MAX_PATH
    // units; otherwise changes nothing and returns false.
    bool Append(const WCHAR* text) {
        std::size_t extra = std::wcslen(text);
        if (extra >= MAX_PATH - m_length) {
            return false;
        }
        std::wmemcpy(m_text + m_length, text, extra + 1);
        m_length += extra;
        return true;
    }

private:
    WCHAR m_text[MAX_PATH];
    std::size_t m_length = 0;
};

}  // namespace AVPluginManager
