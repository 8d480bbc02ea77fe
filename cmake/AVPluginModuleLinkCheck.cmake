# Run after a module is linked: reads its link map and reports the pieces of
# the C++ runtime that keep state past an unload (the exception unwinder, the
# exception pool, the posix thread library), with the symbols of the module's
# own code that the C++ library was linked for.
#   cmake -DMAP=<map file> -DMODULE=<module path> -DSEVERITY=WARNING|FATAL_ERROR -P <this file>
# With FATAL_ERROR the module is removed too, so the next build links it again.
file(READ "${MAP}" map)
# The first part of the map lists each archive member taken and what wanted it.
string(FIND "${map}" "\nDiscarded input sections" end)
if(end EQUAL -1)
  string(FIND "${map}" "\nMemory Configuration" end)
endif()
if(NOT end EQUAL -1)
  string(SUBSTRING "${map}" 0 ${end} map)
endif()
string(REPLACE ";" "," map "${map}")
string(REPLACE "\n" ";" lines "${map}")
set(kept "")
set(wanted "")
set(member "")
set(fromCxxLibrary FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^[^ ].*[/\\\\](lib[a-z_+]+)\\.a\\(([^)]*)\\)")
    # A member taken from a library; the next line says what wanted it.
    set(library "${CMAKE_MATCH_1}")
    set(member "${CMAKE_MATCH_2}")
    set(fromCxxLibrary FALSE)
    if(library MATCHES "^(libstdc\\+\\+|libsupc\\+\\+|libgcc_eh|libpthread|libwinpthread)$")
      set(fromCxxLibrary TRUE)
    endif()
    if(library MATCHES "^(libgcc_eh|libpthread|libwinpthread)$" OR member MATCHES "^eh_(alloc|globals)\\.o$")
      list(APPEND kept "${member}")
    endif()
  elseif(fromCxxLibrary AND line MATCHES "^ +([^ ].*) \\((.*)\\)$")
    # Wanted by the module's own code (its objects and static libraries), not
    # by the compiler's libraries.
    set(file "${CMAKE_MATCH_1}")
    set(symbol "${CMAKE_MATCH_2}")
    if(NOT file MATCHES "(lib(stdc\\+\\+|supc\\+\\+|gcc|gcc_eh|pthread|winpthread|mingw32|mingwex|moldname|msvcrt)\\.a\\(|crt[a-z0-9]*\\.o$)")
      list(APPEND wanted "${symbol}")
    endif()
    set(fromCxxLibrary FALSE)
  endif()
endforeach()
if(kept)
  list(REMOVE_DUPLICATES kept)
  list(REMOVE_DUPLICATES wanted)
  list(JOIN kept ", " keptText)
  list(JOIN wanted "\n    " wantedText)
  get_filename_component(name "${MODULE}" NAME)
  if(SEVERITY STREQUAL "FATAL_ERROR")
    file(REMOVE "${MODULE}")
  endif()
  message(${SEVERITY} "${name} links parts of the C++ runtime that outlive an unload (${keptText}): "
          "each time the module is freed it leaves a TLS slot, two kernel handles and about 19 KB behind. "
          "Exceptions, std::string, iostreams, thread_local and std::mutex bring them in "
          "(see docs/writing-plugins.md). The module's code asks the C++ library for:\n    ${wantedText}")
endif()
