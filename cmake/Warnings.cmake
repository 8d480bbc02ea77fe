# Our own code builds with warnings as errors.
function(avpm_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Werror)
endfunction()

# Module code: nothing may throw out of it, and it uses no run-time type data.
function(avpm_module_code target)
  avpm_strict_warnings(${target})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()
