# avplugin_add_module(NAME <name> SOURCES <files...>
#                     [OUTPUT_NAME <file name without .dll>]
#                     [DEFINITIONS <compile definitions...>]
#                     [EXPORTS <name@bytes...>]
#                     [EXCEPTIONS])
#
# Builds AVPlugin_<name>.dll, a plugin module for the AV plugin manager, with
# its two exports (ZKAVPluginGetCount, ZKAVPluginGetInfo) undecorated. The
# sources define the exports with AVPLUGIN_EXPORT from AVPluginSdk.h; C and
# C++ sources both work. The target is AVPlugin_<name>; set its
# LIBRARY_OUTPUT_DIRECTORY to put the module in a host's AVPlugins folder.
#
# On x86 a stdcall function is named name@bytes in the object file; the
# generated .def file exports it under the plain name the manager looks up.
# On x64 names carry no decoration and the @bytes part is dropped. EXPORTS
# replaces the default list (ZKAVPluginGetCount@4 ZKAVPluginGetInfo@8).
# With Visual C++ or clang-cl (MSVC) the .def lists the plain names alone:
# that linker finds the stdcall symbol (_name@bytes on x86) for them itself.
# The module is built for the architecture of the project that calls this.
#
# A C++ module unloads clean with no step from its author. Its C++ sources are
# built without exceptions, and when the project has C++ enabled the module
# gets its own allocation operators, pure-virtual handler, static guards and
# library fault handlers (AVPluginModuleRuntime.cpp beside this file), so the link takes nothing of the
# C++ runtime that keeps a TLS slot, handles or memory past an unload.
# EXCEPTIONS keeps exceptions and the whole C++ runtime instead: such a module
# leaves that state behind on every unload. See docs/writing-plugins.md for
# what a C++ plugin may use. With Visual C++ or clang-cl none of this applies:
# the module links that compiler's own runtime, with its own options.
#
# Shipped in this project's package: find_package(AVPluginManager) provides it.
include_guard(GLOBAL)

# The module runtime and its link check lie beside this file, here and in an
# installed package; a global property finds them from any folder.
set_property(GLOBAL PROPERTY _AVPLUGIN_MODULE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# Adds the module runtime to a C++ module (used for the manager DLL too), and
# a check after each link that reports, as a warning or with severity, what
# of the C++ runtime that outlives an unload the module's code still pulls in.
function(avplugin_module_runtime target)
  get_property(dir GLOBAL PROPERTY _AVPLUGIN_MODULE_DIR)
  set(source ${dir}/AVPluginModuleRuntime.cpp)
  target_sources(${target} PRIVATE ${source})
  # Nothing in it may need the unwinder.
  set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES
                              COMPILE_OPTIONS "-fno-exceptions;-fno-rtti")

  set(severity WARNING)
  if(ARGC GREATER 1)
    set(severity ${ARGV1})
  endif()
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  target_link_options(${target} PRIVATE "LINKER:-Map=${map}")
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -DMAP=${map} -DMODULE=$<TARGET_FILE:${target}> -DSEVERITY=${severity}
                             -P ${dir}/AVPluginModuleLinkCheck.cmake
                     VERBATIM)
endfunction()

function(avplugin_add_module)
  cmake_parse_arguments(ARG "EXCEPTIONS" "NAME;OUTPUT_NAME" "SOURCES;DEFINITIONS;EXPORTS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_SOURCES)
    message(FATAL_ERROR "avplugin_add_module needs a NAME and SOURCES, "
                        "e.g. avplugin_add_module(NAME Echo SOURCES Echo.c) to build AVPlugin_Echo.dll")
  endif()
  if(NOT ARG_EXPORTS)
    set(ARG_EXPORTS ZKAVPluginGetCount@4 ZKAVPluginGetInfo@8)
  endif()
  set(target AVPlugin_${ARG_NAME})
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  set(lines "EXPORTS\n")
  foreach(export IN LISTS ARG_EXPORTS)
    string(REGEX REPLACE "@[0-9]+$" "" plain ${export})
    if(MSVC OR CMAKE_SIZEOF_VOID_P EQUAL 8)
      string(APPEND lines "    ${plain}\n")
    else()
      string(APPEND lines "    ${plain} = ${export}\n")
    endif()
  endforeach()
  # Written only when it changes, so a new configure does not relink the module.
  file(CONFIGURE OUTPUT ${def} CONTENT "@lines@" @ONLY)
  add_library(${target} MODULE ${ARG_SOURCES} ${def})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${target})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  if(ARG_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(TARGET AVPluginManager::sdk)
    target_link_libraries(${target} PRIVATE AVPluginManager::sdk)
  elseif(TARGET AVPluginSdk)
    target_link_libraries(${target} PRIVATE AVPluginSdk)
  endif()
  if(MSVC)
    return()
  endif()
  target_link_options(${target} PRIVATE -static -static-libgcc)
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(CXX IN_LIST languages AND NOT ARG_EXCEPTIONS)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
    avplugin_module_runtime(${target})
  endif()
endfunction()
