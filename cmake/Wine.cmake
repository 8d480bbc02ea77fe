# Tests are Windows programs run under Wine, with a prefix kept inside the
# build tree so no state leaks between builds or into the user's home. The
# kind of prefix and the loader are the architecture's (cmake/Architectures.cmake):
# a 64-bit build runs in a win64 prefix started with the 64-bit loader itself
# (Debian's wine launcher would start the 32-bit one, which then hands over;
# Debian keeps wine64 in /usr/lib/wine, off PATH); the 32-bit build keeps
# win32 and the launcher.
set(AVPM_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
set(AVPM_WINEARCH ${AVPM_ARCH_${AVPM_ARCH}_WINEARCH})
find_program(AVPM_WINE NAMES ${AVPM_ARCH_${AVPM_ARCH}_LOADER} PATHS /usr/lib/wine /usr/lib64/wine REQUIRED
             DOC "The Wine loader of this build's architecture")
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
