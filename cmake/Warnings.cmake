# The warnings our own code builds with, in one list. The presets make them
# errors (CMAKE_COMPILE_WARNING_AS_ERROR); a build configured without a
# preset, or with --compile-no-warning-as-error, reports them and goes on.
set(AVPM_WARNINGS -Wall -Wextra -Wpedantic -Wshadow)
# The same for a compiler run by a custom command, which CMake's switch does
# not reach: -Werror is in this list, and only here, when the build asks for it.
set(AVPM_COMMAND_WARNINGS ${AVPM_WARNINGS})
if(CMAKE_COMPILE_WARNING_AS_ERROR)
  list(APPEND AVPM_COMMAND_WARNINGS -Werror)
endif()

function(avpm_strict_warnings target)
  target_compile_options(${target} PRIVATE ${AVPM_WARNINGS})
endfunction()

# Module code: nothing may throw out of it, and it uses no run-time type data.
function(avpm_module_code target)
  avpm_strict_warnings(${target})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()
