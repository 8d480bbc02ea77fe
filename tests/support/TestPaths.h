// Where the build put things: every module and program lands beside the test programs.
#pragma once

#include <string>

#include "TestModules.h"

namespace testing_support {

// The folder of the running test program, ending in a backslash.
std::wstring BuildDir();
// A module of this build by file name.
std::wstring BuiltModule(const wchar_t* fileName);
// The process's current directory.
std::wstring CurrentDirectory();
// The file name part of a path.
std::wstring FileName(const std::wstring& path);

}  // namespace testing_support
