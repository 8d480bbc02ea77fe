# Run after a module is linked: reads its link map and reports the pieces of
# the C++ runtime that keep state past an unload (the exception unwinder, the
# exception pool, the posix thread library), with the symbols of the module's
# own code that the C++ library was linked for.
#   cmake -DMAP=<map file> -DMODULE=<module path> -DSEVERITY=WARNING|FATAL_ERROR -P <this file>
# With FATAL_ERROR the module is removed too, so the next build links it again.
cmake_policy(VERSION 3.20)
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
# Each member taken, keyed "library(member)", with what wanted it: another
# member, or the module's own code (its objects and static libraries) and
# the symbol it asked for.
set(kept "")
set(member "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[^ ].*[/\\\\](lib[a-z_+]+)\\.a\\(([^)]*)\\)")
    # A member taken from a library; the next line says what wanted it.
    set(library "${CMAKE_MATCH_1}")
    set(member "${CMAKE_MATCH_1}(${CMAKE_MATCH_2})")
    string(MAKE_C_IDENTIFIER "${member}" key)
    set(name_${key} "${CMAKE_MATCH_2}")
    if(library MATCHES "^(libgcc_eh|libpthread|libwinpthread)$" OR name_${key} MATCHES "^eh_(alloc|globals)\\.o$")
      list(APPEND kept "${key}")
    endif()
  elseif(NOT member STREQUAL "" AND line MATCHES "^ +([^ ].*) \\((.*)\\)$")
    set(file "${CMAKE_MATCH_1}")
    set(symbol_${key} "${CMAKE_MATCH_2}")
    if(file MATCHES "[/\\\\](lib[a-z_+]+)\\.a\\(([^)]*)\\)$")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}(${CMAKE_MATCH_2})" wantedBy)
      set(by_${key} "${wantedBy}")
      if(NOT CMAKE_MATCH_1 MATCHES "^lib(stdc\\+\\+|supc\\+\\+|gcc|gcc_eh|pthread|winpthread|mingw32|mingwex|moldname|msvcrt)$")
        set(by_${key} "own")
      endif()
    elseif(file MATCHES "crt[a-z0-9]*\\.o$")
      set(by_${key} "")
    else()
      set(by_${key} "own")
    endif()
    set(member "")
  endif()
endforeach()
# The symbols of the module's own code at the start of each chain that ends in
# a member kept past an unload; what else the module takes of the library
# (type information, std::nothrow, ...) keeps nothing and is not named.
set(wanted "")
set(keptNames "")
foreach(key IN LISTS kept)
  list(APPEND keptNames "${name_${key}}")
  set(at "${key}")
  set(seen "")
  while(DEFINED by_${at} AND NOT by_${at} STREQUAL "" AND NOT at IN_LIST seen)
    list(APPEND seen "${at}")
    if(by_${at} STREQUAL "own")
      list(APPEND wanted "${symbol_${at}}")
      break()
    endif()
    set(at "${by_${at}}")
  endwhile()
endforeach()
set(kept "${keptNames}")
if(kept)
  list(REMOVE_DUPLICATES kept)
  list(REMOVE_DUPLICATES wanted)
  list(JOIN kept ", " keptText)
  list(JOIN wanted "\n    " wantedText)
  get_filename_component(name "${MODULE}" NAME)
  if(SEVERITY STREQUAL "FATAL_ERROR")
    file(REMOVE "${MODULE}")
  endif()
  if(wanted)
    set(wantedText "The module's code brings them in with:\n    ${wantedText}")
  else()
    set(wantedText "Nothing the module's own code asks for leads there; the compiler's start-up code does.")
  endif()
  message(${SEVERITY} "${name} links parts of the C++ runtime that outlive an unload (${keptText}): "
          "each time the module is freed it leaves a TLS slot, two kernel handles and about 19 KB behind. "
          "C++ exceptions, std::string or std::wstring, iostreams or locale, thread_local and std::thread "
          "or std::mutex bring them in (see docs/writing-plugins.md, \"C++ plugins and unloading\"). ${wantedText}")
endif()
