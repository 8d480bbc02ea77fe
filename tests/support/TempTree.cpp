#include "TempTree.h"

#include <windows.h>

#include <stdexcept>

#include "HostSide/UniqueHandle.h"
#include "TestPaths.h"

namespace testing_support {

TempTree::TempTree() {
    // A folder of this tree's own: never one another process left behind.
    m_root = hostside::MakeUniqueFolder(hostside::TempFolder(), L"avpm-");
    if (m_root.empty()) {
        throw std::runtime_error("cannot create the test folder");
    }
}

TempTree::~TempTree() { RemoveTree(m_root); }

std::wstring TempTree::MakeDir(const std::wstring& relative) {
    std::wstring path = m_root;
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = relative.size();
        path += relative.substr(start, end - start) + L"\\";
        // One level per pass, since a parent must exist before its child. A level that is already
        // there makes the call fail, which does no harm here.
        CreateDirectoryW(ExtendedPath(path).c_str(), nullptr);
        start = end + 1;
    }
    return path;
}

std::wstring TempTree::MakeDirOfLength(size_t units, wchar_t fill) {
    std::wstring relative;
    while (m_root.size() + relative.size() < units) {
        // Parts of at most 100 units and a backslash; a remainder of one unit
        // could not hold a part, so none is left.
        size_t remaining = units - m_root.size() - relative.size();
        // With 102 units left, a part of 100 would leave one over; 99 leaves two, enough for one
        // letter and a backslash. 250 units are filled as 101, 101 and 48.
        size_t part = remaining <= 101 ? remaining - 1 : (remaining == 102 ? 99 : 100);
        if (part == 0) return L"";
        relative += std::wstring(part, fill) + L"\\";
    }
    if (m_root.size() + relative.size() != units) return L"";
    std::wstring path = MakeDir(relative);
    return GetFileAttributesW(ExtendedPath(path).c_str()) == INVALID_FILE_ATTRIBUTES ? L"" : path;
}

std::wstring TempTree::CopyModule(const wchar_t* builtFileName, const std::wstring& relative) {
    std::wstring target = Path(relative);
    if (!CopyFileW(BuiltModule(builtFileName).c_str(), ExtendedPath(target).c_str(), FALSE)) {
        throw std::runtime_error("cannot copy a built module into the test folder");
    }
    return target;
}

std::wstring TempTree::WriteFile(const std::wstring& relative, const std::string& bytes) {
    std::wstring target = Path(relative);
    hostside::UniqueFile file(CreateFileW(ExtendedPath(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        throw std::runtime_error("cannot write a file into the test folder");
    }
    DWORD written = 0;
    ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return target;
}

}  // namespace testing_support
