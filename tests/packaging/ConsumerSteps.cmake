# The steps of the package consumer tests (RunConsumer.cmake,
# RunVisualCpp.cmake): run_step runs a command that must succeed and keeps its
# output in step_output and step_errors; expect fails unless text holds pattern.
function(run_step what)
  cmake_parse_arguments(STEP "" "IN" "" ${ARGN})
  if(NOT STEP_IN)
    set(STEP_IN ${WORK_DIR})
  endif()
  execute_process(COMMAND ${STEP_UNPARSED_ARGUMENTS} WORKING_DIRECTORY ${STEP_IN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
  set(step_output "${out}" PARENT_SCOPE)
  set(step_errors "${err}" PARENT_SCOPE)
endfunction()

function(expect text pattern what)
  string(FIND "${text}" "${pattern}" at)
  if(at EQUAL -1)
    string(LENGTH "${text}" length)
    if(length GREATER 4000)
      message(FATAL_ERROR "${what}: not found:\n${pattern}")
    endif()
    message(FATAL_ERROR "${what}: not found:\n${pattern}\nin:\n${text}")
  endif()
endfunction()
