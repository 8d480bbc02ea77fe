# For each locale setting, a Windows program under the wrapper makes a folder
# whose name is beyond ASCII; the folder must appear under that name, in
# UTF-8, on the Linux side.
cmake_minimum_required(VERSION 3.25)
set(name "Журнал-日志-ÿ")
set(settings
    "none:"
    "a UTF-8 LANG:LANG=C.UTF-8"
    "C everywhere:LC_ALL=C"
    "POSIX character type over a UTF-8 LANG:LANG=C.UTF-8,LC_CTYPE=POSIX"
    "C over a UTF-8 LC_CTYPE:LC_CTYPE=C.UTF-8,LC_ALL=C")
find_program(ENV_PROGRAM env REQUIRED)
set(failures "")
foreach(setting IN LISTS settings)
  string(REGEX REPLACE ":.*" "" what "${setting}")
  string(REGEX REPLACE "^[^:]*:" "" variables "${setting}")
  string(REPLACE "," ";" variables "${variables}")
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  # Nothing of the caller's environment but what Wine needs to run at all.
  # Output goes to a file: a Wine server started here would hold a pipe open
  # for as long as it lingers.
  execute_process(COMMAND ${ENV_PROGRAM} -i "PATH=$ENV{PATH}" "HOME=$ENV{HOME}" ${variables}
                          ${WINE_RUN} cmd /c mkdir ${name}
                  WORKING_DIRECTORY ${WORK_DIR}
                  RESULT_VARIABLE status OUTPUT_FILE ${WORK_DIR}.out ERROR_FILE ${WORK_DIR}.err)
  file(READ ${WORK_DIR}.out out)
  file(READ ${WORK_DIR}.err err)
  if(NOT status EQUAL 0 OR NOT IS_DIRECTORY ${WORK_DIR}/${name})
    file(GLOB made RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
    string(APPEND failures "  ${what} (${variables}): status ${status}, made [${made}] ${out}${err}\n")
  else()
    message(STATUS "${what}: ok")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR} ${WORK_DIR}.out ${WORK_DIR}.err)
if(failures)
  message(FATAL_ERROR "Wine could not make \"${name}\" under these locales:\n${failures}")
endif()
