# The Visual C++ ABI lane of the tests: clang-cl and lld-link, with Wine's
# Windows SDK and UCRT headers and import libraries standing in for Visual
# Studio and the Windows SDK (Debian's clang, clang-tools, lld, llvm and
# libwine-dev, which tools/install-deps.sh installs). AVPM_ARCH picks the architecture of
# cmake/Architectures.cmake (x86 unless told). The package's users build
# with their own Visual Studio or clang-cl; this file is not installed.
#
# Where the stand-in differs from Visual Studio:
# - Wine ships none of Visual C++'s start-up code. A DLL's entry is Wine's
#   DllMainCRTStartup (winecrt0: it calls DllMain and nothing else, so a DLL
#   runs no C++ initializers); a program's is clang-cl-startup.c beside this
#   file, compiled here into the build folder.
# - No /GS: the security cookie code lives in that start-up code too.
# - /SAFESEH:NO on x86: Wine's import libraries are objects made by GNU
#   tools, which carry no SafeSEH mark.
# - No C++ standard library: Wine's headers have none. No RTTI (/GR-):
#   Wine's vcruntime140 import library lacks type_info's vtable.
# - Wine's winnt.h defines some Interlocked functions of its own under the
#   names of Visual C++ intrinsics (on x86 InterlockedAnd64 and seven more as
#   _InterlockedAnd64 and so on, intrinsics of x64 only; on x64
#   _InterlockedCompareExchange128), which clang takes for its builtins and
#   refuses in C++: those names are given another spelling.
# - No debug runtime (/MDd) and no run-time checks (/RTC): their code is part
#   of the start-up code too.
# - The compiler's msvcrt.lib and oldnames.lib are left out: the first would
#   be Visual C++'s start-up code and the import library in one; ucrt.lib and
#   vcruntime.lib (Wine's libucrtbase.a and libvcruntime140.a) are linked.
include(${CMAKE_CURRENT_LIST_DIR}/Architectures.cmake)
list(GET AVPM_ARCHITECTURES 0 _avpm_first)
set(AVPM_ARCH ${_avpm_first} CACHE STRING "The architecture to build for, a NAME of cmake/Architectures.cmake")
if(NOT AVPM_ARCH IN_LIST AVPM_ARCHITECTURES)
  list(JOIN AVPM_ARCHITECTURES ", " _avpm_names)
  message(FATAL_ERROR "AVPM_ARCH is one of ${_avpm_names}, not \"${AVPM_ARCH}\"")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AVPM_ARCH)

# i686-w64-mingw32 -> i686-pc-windows-msvc and Wine's i386-windows libraries.
string(REGEX REPLACE "-.*" "" _avpm_cpu ${AVPM_ARCH_${AVPM_ARCH}_TRIPLE})
set(_avpm_wine_cpu ${_avpm_cpu})
if(_avpm_cpu STREQUAL "i686")
  set(_avpm_wine_cpu i386)
endif()
set(_avpm_target ${_avpm_cpu}-pc-windows-msvc)
set(_avpm_sdk_include /usr/include/wine/wine)
set(_avpm_sdk_lib /usr/lib/${_avpm_wine_cpu}-linux-gnu/wine/${_avpm_wine_cpu}-windows)
foreach(_avpm_file ${_avpm_sdk_include}/msvcrt/stdio.h ${_avpm_sdk_include}/windows/windows.h ${_avpm_sdk_lib}/libucrtbase.a)
  if(NOT EXISTS ${_avpm_file})
    message(FATAL_ERROR "clang-cl lane: ${_avpm_file} is missing; run tools/install-deps.sh (libwine-dev for ${AVPM_ARCH})")
  endif()
endforeach()

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${AVPM_ARCH_${AVPM_ARCH}_PROCESSOR})

# Debian keeps clang-cl (package clang-tools) beside its versioned clang, off PATH.
file(GLOB _avpm_llvm_bins LIST_DIRECTORIES true /usr/lib/llvm-*/bin)
list(SORT _avpm_llvm_bins COMPARE NATURAL ORDER DESCENDING)
find_program(AVPM_CLANG_CL NAMES clang-cl HINTS ${_avpm_llvm_bins} REQUIRED)
find_program(AVPM_LLD_LINK NAMES lld-link HINTS ${_avpm_llvm_bins} REQUIRED)
find_program(AVPM_LLVM_LIB NAMES llvm-lib HINTS ${_avpm_llvm_bins} REQUIRED)
find_program(AVPM_LLVM_RC NAMES llvm-rc HINTS ${_avpm_llvm_bins} REQUIRED)
find_program(AVPM_LLVM_MT NAMES llvm-mt HINTS ${_avpm_llvm_bins} REQUIRED)
set(CMAKE_C_COMPILER ${AVPM_CLANG_CL})
set(CMAKE_CXX_COMPILER ${AVPM_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET ${_avpm_target})
set(CMAKE_CXX_COMPILER_TARGET ${_avpm_target})
set(CMAKE_LINKER ${AVPM_LLD_LINK} CACHE FILEPATH "")
set(CMAKE_AR ${AVPM_LLVM_LIB} CACHE FILEPATH "")
set(CMAKE_RC_COMPILER ${AVPM_LLVM_RC} CACHE FILEPATH "")
set(CMAKE_MT ${AVPM_LLVM_MT} CACHE FILEPATH "")

# The SDK's headers as system headers, with the UCRT's declarations in them
# and WCHAR as wchar_t, as the Windows SDK has it (Wine's own build says so
# with WINE_UNICODE_NATIVE).
set(_avpm_flags -imsvc ${_avpm_sdk_include}/msvcrt -imsvc ${_avpm_sdk_include}/windows -D_UCRT -DWINE_UNICODE_NATIVE /GS-)
set(_avpm_renamed CompareExchange128)
if(_avpm_cpu STREQUAL "i686")
  set(_avpm_renamed And64 CompareExchangePointer Decrement64 ExchangeAdd64 ExchangePointer Increment64 Or64 Xor64)
endif()
foreach(_avpm_name IN LISTS _avpm_renamed)
  list(APPEND _avpm_flags -D_Interlocked${_avpm_name}=_avpm_Interlocked${_avpm_name})
endforeach()
list(JOIN _avpm_flags " " CMAKE_C_FLAGS_INIT)
# CMake's own C++ flags for Visual C++, less /GR (its /GR would come after these).
set(CMAKE_CXX_FLAGS "${CMAKE_C_FLAGS_INIT} /DWIN32 /D_WINDOWS /GR- /EHsc" CACHE STRING "")

# Per build folder (CMake's own checks configure folders of their own): the
# SDK's import libraries under the Windows SDK's names (kernel32.lib for
# libkernel32.a, ucrt.lib and vcruntime.lib as Visual C++'s /MD links them),
# and a program's entry.
set(_avpm_kit ${CMAKE_BINARY_DIR}/clang-cl-sdk)
set(_avpm_startup ${_avpm_kit}/startup.lib)
set(_avpm_startup_source ${CMAKE_CURRENT_LIST_DIR}/clang-cl-startup.c)
if(NOT EXISTS ${_avpm_startup} OR ${_avpm_startup_source} IS_NEWER_THAN ${_avpm_startup})
  file(MAKE_DIRECTORY ${_avpm_kit})
  file(GLOB _avpm_imports RELATIVE ${_avpm_sdk_lib} ${_avpm_sdk_lib}/lib*.a)
  foreach(_avpm_import IN LISTS _avpm_imports)
    string(REGEX REPLACE "^lib(.*)\\.a$" "\\1.lib" _avpm_name ${_avpm_import})
    file(CREATE_LINK ${_avpm_sdk_lib}/${_avpm_import} ${_avpm_kit}/${_avpm_name} SYMBOLIC)
  endforeach()
  file(CREATE_LINK ${_avpm_sdk_lib}/libucrtbase.a ${_avpm_kit}/ucrt.lib SYMBOLIC)
  file(CREATE_LINK ${_avpm_sdk_lib}/libvcruntime140.a ${_avpm_kit}/vcruntime.lib SYMBOLIC)
  execute_process(COMMAND ${AVPM_CLANG_CL} --target=${_avpm_target} /nologo /c /O2 /MD /W4 /WX ${_avpm_flags}
                          /Fo${_avpm_kit}/startup.obj -- ${_avpm_startup_source}
                  RESULT_VARIABLE _avpm_status ERROR_VARIABLE _avpm_out OUTPUT_VARIABLE _avpm_out)
  if(_avpm_status EQUAL 0)
    execute_process(COMMAND ${AVPM_LLVM_LIB} /nologo /out:${_avpm_startup} ${_avpm_kit}/startup.obj
                    RESULT_VARIABLE _avpm_status ERROR_VARIABLE _avpm_out OUTPUT_VARIABLE _avpm_out)
  endif()
  if(NOT _avpm_status EQUAL 0)
    message(FATAL_ERROR "clang-cl lane: building the program entry failed:\n${_avpm_out}")
  endif()
endif()

# /MD in every configuration, and no /RTC: the debug runtime and the run-time
# checks need start-up code that Wine's SDK does not have either.
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreadedDLL)
foreach(_avpm_lang C CXX)
  set(CMAKE_${_avpm_lang}_FLAGS_DEBUG "/Zi /Ob0 /Od" CACHE STRING "")
endforeach()
set(_avpm_link "/NODEFAULTLIB:msvcrt.lib /NODEFAULTLIB:oldnames.lib /LIBPATH:${_avpm_kit}")
if(_avpm_cpu STREQUAL "i686")
  string(APPEND _avpm_link " /SAFESEH:NO")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_avpm_link} ${_avpm_startup}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_avpm_link} /ENTRY:DllMainCRTStartup winecrt0.lib vcruntime.lib ucrt.lib")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_avpm_link} /ENTRY:DllMainCRTStartup winecrt0.lib vcruntime.lib ucrt.lib")
