// The built DLL loaded from disk, as a host loads it.
#include <gtest/gtest.h>

#include "HostLog/HostLogService.h"
#include "ModuleHost.h"
#include "TempTree.h"
#include "TestPaths.h"

using namespace testing_support;

TEST(ModuleLoad, ZKDllIsFoundByItsPlainName) {
    HMODULE module = LoadLibraryW(BuiltModule(AVPM_MANAGER_DLL).c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "ZKDll"), nullptr);
    EXPECT_NE(GetProcAddress(module, "DllMain"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "_ZKDll@4"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "ZKDll@4"), nullptr);
    FreeLibrary(module);
}
