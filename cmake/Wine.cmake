# Tests are Windows programs run under Wine, with a prefix kept inside the
# build tree so no state leaks between builds or into the user's home.
find_program(WINE_EXECUTABLE wine REQUIRED)
set(AVPM_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
# A 64-bit build runs under 64-bit Wine in a win64 prefix, started with the
# 64-bit loader itself (Debian's wine launcher would start the 32-bit one,
# which then hands over); the 32-bit build keeps win32 and the launcher.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(AVPM_WINEARCH win64)
  find_program(AVPM_WINE64_LOADER wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
  find_program(AVPM_WINE64_LOADER wine64 REQUIRED)
  set(AVPM_WINE ${AVPM_WINE64_LOADER})
else()
  set(AVPM_WINEARCH win32)
  set(AVPM_WINE ${WINE_EXECUTABLE})
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
