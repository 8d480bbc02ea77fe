cmake_policy(VERSION 3.25)
# A configure with the toolchain file alone, as a user without presets does
# it, then a build of what make install builds and of the wrong-machine module
# (a compiler run by a custom command), and the install; each DLL is for its
# machine.
file(REMOVE_RECURSE ${WORK_DIR})
separate_arguments(arch_option UNIX_COMMAND "${ARCH_OPTION}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}
                        -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-toolchain.cmake ${arch_option}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure without a preset failed (${status}):\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} -j 3 --target installed-programs AVPlugin_WrongMachine
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "build without a preset failed (${status}):\n${out}\n${err}")
endif()
# What make install builds (installed-programs) is all the install needs, and
# no test or benchmark program is among it.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${WORK_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install of what installed-programs built failed (${status}):\n${out}\n${err}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${WORK_DIR}/prefix ${WORK_DIR}/prefix/*)
set(installed_names "")
foreach(file IN LISTS installed)
  get_filename_component(name ${file} NAME)
  list(APPEND installed_names ${name})
endforeach()
file(GLOB built RELATIVE ${WORK_DIR}/bin ${WORK_DIR}/bin/*.exe ${WORK_DIR}/bin/*.dll)
list(REMOVE_ITEM built AVPlugin_WrongMachine.dll)  # asked for by name above
set(extra "")
foreach(name IN LISTS built)
  if(NOT name IN_LIST installed_names)
    list(APPEND extra ${name})
  endif()
endforeach()
if(extra)
  message(FATAL_ERROR "installed-programs built what the package does not hold: ${extra}")
endif()
if(NOT "avplugin-inspect.exe" IN_LIST built OR NOT "AVPluginManager.dll" IN_LIST built OR
   NOT "avplugin-scan.exe" IN_LIST built)
  message(FATAL_ERROR "installed-programs built not all of the inspector, the DLL and its probe: ${built}")
endif()
foreach(pair "AVPluginManager.dll:${PE}:${OBJDUMP}" "AVPlugin_WrongMachine.dll:${OTHER_PE}:${OTHER_OBJDUMP}")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 format)
  list(GET pair 2 objdump)
  execute_process(COMMAND ${objdump} -f ${WORK_DIR}/bin/${file} OUTPUT_VARIABLE header RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT header MATCHES "file format ${format}")
    message(FATAL_ERROR "${file} is not ${format}:\n${header}")
  endif()
endforeach()
message(STATUS "configured without a preset (${ARCH}, ${BITS}-bit), built and installed: ok")
file(REMOVE_RECURSE ${WORK_DIR})
