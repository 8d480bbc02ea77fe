# The Visual C++ ABI lane of the package: installs this build into a fresh
# prefix and builds msvc-project (the sample ToneSource.c through
# avplugin_add_module, a C host and a C++ host) against it with clang-cl over
# Wine's SDK (TOOLCHAIN, for ARCH); then both hosts run with the package's own
# mingw-built DLL, and the installed inspector checks the plugin in its own
# processes, its unload cycles included.
include(${CMAKE_CURRENT_LIST_DIR}/ConsumerSteps.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run_step("install into ${prefix}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(project ${WORK_DIR}/msvc-project)
set(build ${project}/build)
file(COPY ${PROJECT_DIR}/ DESTINATION ${project})
file(COPY ${SAMPLE} DESTINATION ${project})
run_step("configure the msvc-project with clang-cl for ${ARCH}"
         ${CMAKE_COMMAND} -S . -B build -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DAVPM_ARCH=${ARCH}
                          -DCMAKE_PREFIX_PATH=${prefix} IN ${project})
run_step("build the msvc-project" ${CMAKE_COMMAND} --build build IN ${project})

# The Visual C++ linker finds the stdcall symbols for the plain names itself.
file(READ ${build}/AVPlugin_ToneSource.def def)
expect("${def}" "EXPORTS\n    ZKAVPluginGetCount\n    ZKAVPluginGetInfo\n" "the module's .def")
# The module links the Visual C++ runtime, and nothing of mingw's.
find_program(readobj NAMES llvm-readobj REQUIRED)
run_step("read the module's imports" ${readobj} --coff-imports ${build}/AVPlugins/AVPlugin_ToneSource.dll)
expect("${step_output}" "Name: ucrtbase.dll" "the module's imports")
if(step_output MATCHES "Name: (msvcrt|libgcc[^ ]*|libstdc[^ ]*|libwinpthread[^ ]*)\\.dll")
  message(FATAL_ERROR "the module imports mingw's runtime (${CMAKE_MATCH_1}.dll):\n${step_output}")
endif()

foreach(host "tone-host-c:rendered the Test Tone through the manager, with its log, in C\n"
             "tone-host-cpp:used the Test Tone through the manager, with its log, in C++\n")
  string(REGEX REPLACE ":.*" "" name "${host}")
  string(REGEX REPLACE "^[^:]*:" "" said "${host}")
  run_step("run the ${name}" ${WINE_RUN} ${build}/${name}.exe)
  message(STATUS "${step_output}")
  expect("${step_output}" "${name}: ${said}" "the ${name}'s output")
endforeach()

if(WITH_INSPECTOR)
  run_step("check the plugin with the installed inspector, isolated, with its unload cycles"
           ${WINE_RUN} ${prefix}/bin/avplugin-inspect.exe --check --isolate ${build}/AVPlugins)
  message(STATUS "${step_output}")
  expect("${step_output}" "pass  unload AVPlugin_ToneSource.dll: loaded and freed 50 times, nothing left behind"
         "the installed inspector's unload check")
  expect("${step_output}" "Result: OK - 1 plugin from 1 module, every check passed" "the installed inspector")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
