# Writes CMakePresets.json from the architecture table:
#   cmake -P cmake/WritePresets.cmake              (rewrites the file)
#   cmake -DOUTPUT=<file> -P cmake/WritePresets.cmake   (writes elsewhere, for the test that
#                                                   compares the two)
# One configure, build and test preset per architecture, each building in the
# architecture's folder with the project's toolchain file.
include(${CMAKE_CURRENT_LIST_DIR}/Architectures.cmake)
if(NOT OUTPUT)
  set(OUTPUT ${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json)
endif()

set(configure "")
set(build "")
set(test "")
foreach(name IN LISTS AVPM_ARCHITECTURES)
  set(preset ${AVPM_ARCH_${name}_PRESET})
  string(REGEX REPLACE "-.*" "" cpu ${AVPM_ARCH_${name}_TRIPLE})
  set(under "Wine")
  if(NOT AVPM_ARCH_${name}_BITS EQUAL 32)
    set(under "${AVPM_ARCH_${name}_BITS}-bit Wine")
  endif()
  if(configure)
    string(APPEND configure ",\n")
    string(APPEND build ",\n")
    string(APPEND test ",\n")
  endif()
  string(APPEND configure
"    {
      \"name\": \"${preset}\",
      \"displayName\": \"${AVPM_ARCH_${name}_BITS}-bit Windows (${name}, mingw-w64 ${cpu}, posix threads), tests under ${under}\",
      \"generator\": \"Unix Makefiles\",
      \"binaryDir\": \"\${sourceDir}/${AVPM_ARCH_${name}_BUILD}\",
      \"toolchainFile\": \"\${sourceDir}/cmake/mingw-toolchain.cmake\",
      \"cacheVariables\": {\"AVPM_ARCH\": \"${name}\", \"CMAKE_BUILD_TYPE\": \"Release\", \"CMAKE_COMPILE_WARNING_AS_ERROR\": \"ON\"}
    }")
  string(APPEND build "    {\"name\": \"${preset}\", \"configurePreset\": \"${preset}\"}")
  string(APPEND test
"    {
      \"name\": \"${preset}\",
      \"configurePreset\": \"${preset}\",
      \"output\": {\"outputOnFailure\": true},
      \"execution\": {\"noTestsAction\": \"error\", \"timeout\": 300}
    }")
endforeach()

file(WRITE ${OUTPUT}
"{
  \"version\": 6,
  \"cmakeMinimumRequired\": {\"major\": 3, \"minor\": 25, \"patch\": 0},
  \"configurePresets\": [
${configure}
  ],
  \"buildPresets\": [
${build}
  ],
  \"testPresets\": [
${test}
  ]
}
")
