# The warnings our own code builds with. The presets make them errors
# (CMAKE_COMPILE_WARNING_AS_ERROR); a build configured without a preset, or
# with --compile-no-warning-as-error, reports them and goes on.
function(avpm_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
endfunction()

# Module code: nothing may throw out of it, and it uses no run-time type data.
function(avpm_module_code target)
  avpm_strict_warnings(${target})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()
