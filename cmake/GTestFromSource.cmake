# GoogleTest from Debian's sources, built with the cross compiler.
set(AVPM_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${AVPM_GTEST_SOURCE}/googletest/src/gtest-all.cc)
  message(FATAL_ERROR "GoogleTest sources not found at ${AVPM_GTEST_SOURCE}; run tools/install-deps.sh")
endif()
add_library(gtest STATIC ${AVPM_GTEST_SOURCE}/googletest/src/gtest-all.cc)
target_include_directories(gtest SYSTEM PUBLIC ${AVPM_GTEST_SOURCE}/googletest/include
                                        PRIVATE ${AVPM_GTEST_SOURCE}/googletest)
add_library(gtest_main STATIC ${AVPM_GTEST_SOURCE}/googletest/src/gtest_main.cc)
target_link_libraries(gtest_main PUBLIC gtest)

