# avplugin_add_module(NAME <name> SOURCES <files...>
#                     [OUTPUT_NAME <file name without .dll>]
#                     [DEFINITIONS <compile definitions...>]
#                     [EXPORTS <name@bytes...>])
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
# The module is built for the architecture of the project that calls this.
#
# Shipped in this project's package: find_package(AVPluginManager) provides it.
include_guard(GLOBAL)

function(avplugin_add_module)
  cmake_parse_arguments(ARG "" "NAME;OUTPUT_NAME" "SOURCES;DEFINITIONS;EXPORTS" ${ARGN})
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
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      string(APPEND lines "    ${plain}\n")
    else()
      string(APPEND lines "    ${plain} = ${export}\n")
    endif()
  endforeach()
  file(WRITE ${def}.in "${lines}")
  configure_file(${def}.in ${def} COPYONLY)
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
  target_link_options(${target} PRIVATE -static -static-libgcc)
endfunction()
