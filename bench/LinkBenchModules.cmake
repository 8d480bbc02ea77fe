# Links the bench plugin's object COUNT times into OUT_DIR/AVPlugin_Bench_<i>.dll,
# module i with the preferred image base BASE + i * STEP, then writes STAMP.
# Called by the bench-modules target with COMPILER, OBJECTS (a ;-list), DEF.
file(MAKE_DIRECTORY ${OUT_DIR})
math(EXPR last "${COUNT} - 1")
foreach(i RANGE ${last})
  math(EXPR base "${BASE} + ${i} * ${STEP}" OUTPUT_FORMAT HEXADECIMAL)
  execute_process(COMMAND ${COMPILER} -shared -static-libgcc -o ${OUT_DIR}/AVPlugin_Bench_${i}.dll
                          ${OBJECTS} ${DEF} -Wl,--image-base=${base}
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "linking AVPlugin_Bench_${i}.dll at ${base} failed:\n${errors}")
  endif()
endforeach()
file(WRITE ${STAMP} "${COUNT} modules\n")
