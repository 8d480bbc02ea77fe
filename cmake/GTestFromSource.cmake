# GoogleTest from Debian's sources through its own CMake project, built with
# the cross compiler. Its targets gtest and gtest_main are those the tests
# link; its headers are system headers to our code.
set(AVPM_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${AVPM_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found at ${AVPM_GTEST_SOURCE}; run tools/install-deps.sh")
endif()
function(avpm_add_googletest)
  set(BUILD_GMOCK OFF)
  set(INSTALL_GTEST OFF)
  # Its warnings are its own: warnings as errors hold for our code only.
  set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
  add_subdirectory(${AVPM_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endfunction()
avpm_add_googletest()
