# Cross build for Windows with mingw-w64's posix thread model, for one
# architecture of the project's table (cmake/Architectures.cmake): AVPM_ARCH
# names it (x86 unless told, e.g. -DAVPM_ARCH=x64). A copy installed with the
# package has its triple and processor written in above and stands alone.
if(NOT AVPM_TOOLCHAIN_TRIPLE)
  include(${CMAKE_CURRENT_LIST_DIR}/Architectures.cmake)
  list(GET AVPM_ARCHITECTURES 0 _avpm_first)
  set(AVPM_ARCH ${_avpm_first} CACHE STRING "The architecture to build for, a NAME of cmake/Architectures.cmake")
  if(NOT AVPM_ARCH IN_LIST AVPM_ARCHITECTURES)
    list(JOIN AVPM_ARCHITECTURES ", " _avpm_names)
    message(FATAL_ERROR "AVPM_ARCH is one of ${_avpm_names}, not \"${AVPM_ARCH}\"")
  endif()
  set(AVPM_TOOLCHAIN_TRIPLE ${AVPM_ARCH_${AVPM_ARCH}_TRIPLE})
  set(AVPM_TOOLCHAIN_PROCESSOR ${AVPM_ARCH_${AVPM_ARCH}_PROCESSOR})
  # CMake's checks build in projects of their own, which read this file again.
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AVPM_ARCH)
endif()

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${AVPM_TOOLCHAIN_PROCESSOR})

set(CMAKE_C_COMPILER   ${AVPM_TOOLCHAIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AVPM_TOOLCHAIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${AVPM_TOOLCHAIN_TRIPLE}-windres)
set(CMAKE_OBJDUMP      ${AVPM_TOOLCHAIN_TRIPLE}-objdump CACHE FILEPATH "objdump for PE files")

set(CMAKE_FIND_ROOT_PATH /usr/${AVPM_TOOLCHAIN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Every program and module carries its own runtime, so nothing but Windows system DLLs is imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
