# The architectures this project builds for, one row each, in one place: the
# toolchain file, the build, the tests, the package, the presets, the Makefile
# and CI all read this table. The first row is the default. Each row is one
# line of single words, so that the Makefile and tools/install-deps.sh read it
# too (with sed).
#
#   NAME       what ARCH= and AVPM_ARCH take, and the package's platform word
#   TRIPLE     mingw-w64's target triple: <triple>-gcc-posix and the others
#   PROCESSOR  CMAKE_SYSTEM_PROCESSOR, as Windows spells it
#   BITS       pointer width
#   BUILD      the build folder of the Makefile and the preset
#   PRESET     the configure, build and test preset (CMakePresets.json is
#              written from this table: cmake -P cmake/WritePresets.cmake)
#   WINEARCH   the kind of Wine prefix the tests run in
#   LOADER     the Wine loader that starts the programs (wine64 is looked for
#              in /usr/lib/wine too, where Debian keeps it off PATH)
#   PE         objdump's name of the DLL's format
#
include_guard(GLOBAL)

set(AVPM_ARCHITECTURE_FIELDS NAME TRIPLE PROCESSOR BITS BUILD PRESET WINEARCH LOADER PE)
set(AVPM_ARCHITECTURES "")

# One row: AVPM_ARCHITECTURES gains NAME, and AVPM_ARCH_<NAME>_<FIELD> holds each field.
function(avpm_architecture)
  list(LENGTH AVPM_ARCHITECTURE_FIELDS count)
  if(NOT ARGC EQUAL count)
    message(FATAL_ERROR "cmake/Architectures.cmake: a row has ${count} fields (${AVPM_ARCHITECTURE_FIELDS}), not: ${ARGV}")
  endif()
  set(name ${ARGV0})
  set(index 0)
  foreach(field IN LISTS AVPM_ARCHITECTURE_FIELDS)
    set(AVPM_ARCH_${name}_${field} ${ARGV${index}} PARENT_SCOPE)
    math(EXPR index "${index} + 1")
  endforeach()
  set(AVPM_ARCHITECTURES ${AVPM_ARCHITECTURES} ${name} PARENT_SCOPE)
endfunction()

# out = the name of the architecture whose field is value, or empty.
function(avpm_architecture_where out field value)
  set(found "")
  foreach(name IN LISTS AVPM_ARCHITECTURES)
    if(AVPM_ARCH_${name}_${field} STREQUAL value)
      set(found ${name})
      break()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Writes a toolchain file for one architecture that stands alone: the
# project's toolchain with the row's triple and processor written in, as the
# package installs it and as a consumer of another architecture uses it.
function(avpm_write_toolchain name path)
  file(READ ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/mingw-toolchain.cmake body)
  file(CONFIGURE OUTPUT ${path} CONTENT
"# For ${AVPM_ARCH_${name}_BITS}-bit Windows (${name}), written from the project's mingw-toolchain.cmake.
set(AVPM_TOOLCHAIN_TRIPLE ${AVPM_ARCH_${name}_TRIPLE})
set(AVPM_TOOLCHAIN_PROCESSOR ${AVPM_ARCH_${name}_PROCESSOR})
@body@" @ONLY)
endfunction()

# The toolchain file a package of this architecture installs beside its config.
function(avpm_toolchain_file_name out name)
  string(REGEX REPLACE "-.*" "" cpu ${AVPM_ARCH_${name}_TRIPLE})
  set(${out} mingw-${cpu}-toolchain.cmake PARENT_SCOPE)
endfunction()

#                 NAME TRIPLE             PROCESSOR BITS BUILD     PRESET       WINEARCH LOADER PE
avpm_architecture(x86  i686-w64-mingw32   x86       32   build     mingw-i686   win32    wine   pei-i386)
avpm_architecture(x64  x86_64-w64-mingw32 AMD64     64   build-x64 mingw-x86_64 win64    wine64 pei-x86-64)
