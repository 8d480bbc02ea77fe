# Configures and builds the std::wstring plugin project of this folder with
# the tree's avplugin_add_module and reads the link check's warning: it names
# what outlives an unload and the module's own symbol that led there (the
# string), and none of what the module takes of the C++ library that keeps
# nothing (type information for its polymorphic class, std::nothrow).
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -DTOOLCHAIN=<file> -DARCH=<name> -P RunLinkCheck.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
                        -DAVPM_ARCH=${ARCH} -DAVPM_SOURCE_DIR=${SOURCE_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the project failed:\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the project failed:\n${out}\n${err}")
endif()
set(text "${out}\n${err}")
# CMake wraps a warning's lines; read it as one.
string(REGEX REPLACE "[ \n]+" " " text "${text}")
foreach(expected IN ITEMS "AVPlugin_StdString.dll links parts of the C++ runtime that outlive an unload"
                          "eh_alloc.o" "emutls.o"
                          "C++ exceptions, std::string or std::wstring, iostreams or locale, thread_local and std::thread or std::mutex"
                          "The module's code brings them in with:" "basic_string<wchar_t")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the link check does not say \"${expected}\":\n${text}")
  endif()
endforeach()
foreach(unrelated IN ITEMS "__class_type_info" "std::nothrow" "operator new")
  string(FIND "${text}" "${unrelated}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the link check names \"${unrelated}\", which keeps nothing past an unload:\n${text}")
  endif()
endforeach()
message(STATUS "the link check names the string and nothing unrelated")
