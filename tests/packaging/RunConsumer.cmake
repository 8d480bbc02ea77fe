# Runs the package consumer test; every step must succeed.
#
# The three projects (a C plugin, a C++ plugin, a host that scans isolated
# with the probe the package ships), and the progress host the package
# installs as an example source, are copied out of this tree (or the
# install) and
# configured and built with the lines the docs give, the
# install prefix put in for $PREFIX. Their
# CMakeLists.txt must appear in the docs word for word, so the docs show what
# is tested.
include(${CMAKE_CURRENT_LIST_DIR}/ConsumerSteps.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run_step("install into ${prefix}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(cmakedir lib/cmake/AVPluginManager)
set(inspector)
if(WITH_INSPECTOR)
  set(inspector bin/avplugin-inspect.exe)
endif()
foreach(file bin/AVPluginManager.dll bin/avplugin-scan.exe ${inspector} lib/libAVPluginManager.dll.a lib/libAVPluginHostLog.a
             include/AVPluginManager/AVPluginSdk.h include/AVPluginManager/IAVPluginManager.h
             include/AVPluginManager/IAVPluginManager2.h ${cmakedir}/AVPluginManagerHost.cmake
             include/AVPluginManager/AVPluginMacros.h include/AVPluginManager/HostLog.h
             ${cmakedir}/AVPluginManagerConfig.cmake ${cmakedir}/AVPluginManagerConfigVersion.cmake
             ${cmakedir}/AVPluginModule.cmake ${cmakedir}/AVPluginModuleRuntime.cpp
             ${cmakedir}/AVPluginModuleLinkCheck.cmake ${cmakedir}/${TOOLCHAIN_NAME})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()

# The lines of the docs, for this package's toolchain file; the README gives the same.
file(STRINGS ${DOCS} doc_lines)
file(READ ${DOCS} doc_text)
file(READ ${README} readme_text)
set(configure_line "")
foreach(line IN LISTS doc_lines)
  if(line MATCHES "^cmake -S \\. -B build " AND line MATCHES "CMAKE_TOOLCHAIN_FILE=\\$PREFIX/${cmakedir}/${TOOLCHAIN_NAME}( |$)")
    set(configure_line "${line}")
  endif()
endforeach()
set(build_line "cmake --build build")
if(configure_line STREQUAL "")
  message(FATAL_ERROR "${DOCS} has no line \"cmake -S . -B build\" with -DCMAKE_TOOLCHAIN_FILE=$PREFIX/${cmakedir}/${TOOLCHAIN_NAME}")
endif()
foreach(line IN ITEMS "${configure_line}" "${build_line}")
  expect("${doc_text}" "\n${line}\n" "the build lines of ${DOCS}")
  expect("${readme_text}" "\n${line}\n" "the README's build lines")
endforeach()
message(STATUS "the docs say: ${configure_line}")
string(REPLACE "$PREFIX" "${prefix}" configure_command "${configure_line}")
separate_arguments(configure_command UNIX_COMMAND "${configure_command}")
separate_arguments(build_command UNIX_COMMAND "${build_line}")

foreach(project plugin-project cpp-plugin-project host-project)
  file(READ ${PROJECTS_DIR}/${project}/CMakeLists.txt lists)
  expect("${doc_text}" "```cmake\n${lists}```" "the ${project}'s CMakeLists.txt in ${DOCS}")
  file(COPY ${PROJECTS_DIR}/${project} DESTINATION ${WORK_DIR})
  run_step("configure the ${project}" ${configure_command} IN ${WORK_DIR}/${project})
  run_step("build the ${project}" ${build_command} IN ${WORK_DIR}/${project})
endforeach()

# The host's plugins go into AVPlugins\ beside its copy of the DLL; the
# package's avplugin_copy_runtime() put the DLL and its probe there.
set(host_dir ${WORK_DIR}/host-project/build)
foreach(file ${host_dir}/counter-host.exe ${host_dir}/AVPluginManager.dll ${host_dir}/avplugin-scan.exe
             ${WORK_DIR}/plugin-project/build/AVPlugin_Counter.dll)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the build made no ${file}")
  endif()
endforeach()
file(COPY ${WORK_DIR}/plugin-project/build/AVPlugin_Counter.dll DESTINATION ${host_dir}/AVPlugins)

# The host scans isolated (AVSCAN_ISOLATE): the probe beside the DLL
# describes the module first.
run_step("run the host, isolated" ${WINE_RUN} ${host_dir}/counter-host.exe)
expect("${step_output}" "the probe described the Counter module, and the plugin was loaded through the installed DLL and used"
       "the host's output")
# The manager's lines reach standard error through the installed host log.
expect("${step_errors}" "AVPluginManager: Construction AVPluginManager Component." "the host's log")
expect("${step_errors}" "AVPluginManager: GetAVPluginInfo 0 success,name = Consumer Counter," "the host's log")
expect("${step_errors}" "AVPluginManager: Destruction AVPluginManager Component." "the host's log")
message(STATUS "${step_output}${step_errors}")

# The progress host, installed as an example source with its own
# CMakeLists.txt, builds against the package with the same lines and shows
# an isolated scan of the host's plugins as it goes.
set(example ${prefix}/share/doc/AVPluginManager/examples/progress-host)
foreach(file ProgressHost.cpp CMakeLists.txt)
  if(NOT EXISTS ${example}/${file})
    message(FATAL_ERROR "the install lacks share/doc/AVPluginManager/examples/progress-host/${file}")
  endif()
endforeach()
file(COPY ${example} DESTINATION ${WORK_DIR})
run_step("configure the installed progress host" ${configure_command} IN ${WORK_DIR}/progress-host)
run_step("build the installed progress host" ${build_command} IN ${WORK_DIR}/progress-host)
run_step("run the installed progress host over the host's plugins"
         ${WINE_RUN} ${WORK_DIR}/progress-host/build/avplugin-progress-host.exe ${host_dir}/AVPlugins)
expect("${step_output}" "AVPlugin_Counter.dll" "the progress host's output")
expect("${step_output}" "1 modules in " "the progress host's output")
expect("${step_output}" ": 1 plugins; 0 loaded, 1 deferred, 0 refused, 0 crashed, 0 hung, 0 skipped" "the progress host's output")
message(STATUS "${step_output}")

if(WITH_INSPECTOR)
  run_step("check the plugin with the installed inspector"
           ${WINE_RUN} ${prefix}/bin/avplugin-inspect.exe --check ${host_dir}/AVPlugins)
  expect("${step_output}" "Result: OK - 1 plugin from 1 module, every check passed" "the installed inspector")
endif()

# The C++ plugin of the docs (classes, std::vector, std::unique_ptr) passes
# every check, the unload check of --isolate included: it leaves nothing
# behind when it is freed.
set(cpp_plugins ${WORK_DIR}/cpp-plugins)
set(cpp_module ${WORK_DIR}/cpp-plugin-project/build/AVPlugin_History.dll)
if(NOT EXISTS ${cpp_module})
  message(FATAL_ERROR "the build made no ${cpp_module}")
endif()
file(COPY ${cpp_module} DESTINATION ${cpp_plugins})
if(WITH_INSPECTOR)
  run_step("check the C++ plugin with the installed inspector, isolated"
           ${WINE_RUN} ${prefix}/bin/avplugin-inspect.exe --check --isolate ${cpp_plugins})
  expect("${step_output}" "Result: OK - 1 plugin from 1 module, every check passed" "the installed inspector on the C++ plugin")
endif()

# A plain-C host and plugin: scan, create, arguments forwarded unchanged at
# the architecture's full width, release.
file(COPY ${PROJECTS_DIR}/wide-project DESTINATION ${WORK_DIR})
run_step("configure the wide-project" ${configure_command} IN ${WORK_DIR}/wide-project)
run_step("build the wide-project" ${build_command} IN ${WORK_DIR}/wide-project)
run_step("run the plain-C host" ${WINE_RUN} ${WORK_DIR}/wide-project/build/wide-host.exe)
expect("${step_output}" "${POINTER_BITS}-bit arguments reached the plugin unchanged and each instance was released"
       "the plain-C host's output")
message(STATUS "${step_output}")

# A project configured for the other architecture, with that architecture's
# toolchain, is refused in words that name this package's platform and file.
file(WRITE ${WORK_DIR}/other-architecture/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.25)\nproject(OtherArchitecture LANGUAGES C)\nfind_package(AVPluginManager 1.0 REQUIRED)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S . -B build -DCMAKE_PREFIX_PATH=${prefix}
                        -DCMAKE_TOOLCHAIN_FILE=${OTHER_TOOLCHAIN}
                WORKING_DIRECTORY ${WORK_DIR}/other-architecture
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "a project for the other architecture accepted the package:\n${out}")
endif()
string(REGEX REPLACE "[ \n]+" " " said "${err}")
expect("${said}" "which is for ${PLATFORM} only; this project is configured for Windows with ${OTHER_BITS}-bit pointers"
       "the refusal of the other architecture")
expect("${said}" "-DCMAKE_TOOLCHAIN_FILE=${prefix}/${cmakedir}/${TOOLCHAIN_NAME}" "the refusal of the other architecture")
message(STATUS "a project for the other architecture is refused: ok")

# A project configured for another platform is refused in the package's own
# words, naming the installed toolchain file.
file(WRITE ${WORK_DIR}/wrong-platform/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.25)\nproject(WrongPlatform NONE)\nfind_package(AVPluginManager 1.0 REQUIRED)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S . -B build -DCMAKE_PREFIX_PATH=${prefix}
                WORKING_DIRECTORY ${WORK_DIR}/wrong-platform
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "a project for the build machine accepted the package:\n${out}")
endif()
string(REGEX REPLACE "[ \n]+" " " said "${err}")  # CMake wraps its messages
expect("${said}" "which is for ${PLATFORM} only" "the refusal")
expect("${said}" "-DCMAKE_TOOLCHAIN_FILE=${prefix}/${cmakedir}/${TOOLCHAIN_NAME}" "the refusal")
message(STATUS "a project for another platform is refused: ok")

file(REMOVE_RECURSE ${WORK_DIR})
