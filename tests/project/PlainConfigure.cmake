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
file(GLOB built_programs RELATIVE ${WORK_DIR}/bin ${WORK_DIR}/bin/*.exe)
list(SORT built_programs)
# The package holds the inspector and the isolated probe.
if(NOT built_programs STREQUAL "avplugin-inspect.exe;avplugin-scan.exe")
  message(FATAL_ERROR "installed-programs built more programs than the package holds: ${built_programs}")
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
