# Runs the package consumer test; every step must succeed.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run_step("install into ${prefix}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The package carries the toolchain file of its own architecture; the consumer builds with that copy.
get_filename_component(toolchain_name ${TOOLCHAIN} NAME)
set(installed_toolchain ${prefix}/lib/cmake/AVPluginManager/${toolchain_name})

# The inspector is installed when the build makes it (AVPM_BUILD_TOOLS).
set(inspector)
if(WITH_INSPECTOR)
  set(inspector bin/avplugin-inspect.exe)
endif()
foreach(file bin/AVPluginManager.dll ${inspector} lib/libAVPluginManager.dll.a
             include/AVPluginManager/AVPluginSdk.h include/AVPluginManager/IAVPluginManager.h
             lib/cmake/AVPluginManager/AVPluginManagerConfig.cmake
             lib/cmake/AVPluginManager/AVPluginManagerConfigVersion.cmake
             lib/cmake/AVPluginManager/AVPluginModule.cmake
             lib/cmake/AVPluginManager/AVPluginModuleRuntime.cpp
             lib/cmake/AVPluginManager/AVPluginModuleLinkCheck.cmake
             lib/cmake/AVPluginManager/${toolchain_name})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()

run_step("configure the consumer"
         ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
         -DCMAKE_TOOLCHAIN_FILE=${installed_toolchain} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run_step("build the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run_step("run the consumer host" ${WINE_RUN} ${WORK_DIR}/build/bin/consumer-host.exe)
if(NOT step_output MATCHES "used it")
  message(FATAL_ERROR "the consumer host did not report success:\n${step_output}")
endif()
message(STATUS "${step_output}")
run_step("run the plain-C host" ${WINE_RUN} ${WORK_DIR}/build/bin/wide/wide-host.exe)
if(NOT step_output MATCHES "arguments reached the plugin unchanged")
  message(FATAL_ERROR "the plain-C host did not report success:\n${step_output}")
endif()
message(STATUS "${step_output}")
if(WITH_INSPECTOR)
  run_step("check the consumer's plugin with the installed inspector"
           ${WINE_RUN} ${prefix}/bin/avplugin-inspect.exe --check ${WORK_DIR}/build/bin/AVPlugins)
  if(NOT step_output MATCHES "Result: OK - 1 plugin from 1 module, every check passed")
    message(FATAL_ERROR "the installed inspector did not pass the consumer's plugin:\n${step_output}")
  endif()
endif()
# The package is for its own architecture only: a consumer configured for the
# other one is refused in words that say which build this is.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/other -G ${GENERATOR}
                        -DCMAKE_TOOLCHAIN_FILE=${OTHER_TOOLCHAIN} -DCMAKE_PREFIX_PATH=${prefix}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \t\r\n]+" " " said "${out} ${err}")
string(FIND "${said}" "this AVPluginManager package is the ${ARCH_WORDS} build, and this project is configured for" at)
if(status EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "a consumer of the other architecture was not refused in words (${status}):\n${out}\n${err}")
endif()
message(STATUS "a consumer of the other architecture is refused: ok")
file(REMOVE_RECURSE ${WORK_DIR})
