# Lays out the folder to take to a Windows guest: the given modules and every DLL that they
# import, recursively, which Windows doesn't provide itself. The imports come from the PE
# import tables (objdump -p); a DLL found in none of the build's folders must be one of the
# system's, which Wine's own DLLs stand for when they are at hand.
#   cmake -DOBJDUMP=... -DDIST=folder -DMODULES="a.dll|b.exe" -DSEARCH="dir|dir"
#         [-DSYSTEM_DLLS=wine-dll-dir] -P Dist.cmake
string(REPLACE "|" ";" MODULES "${MODULES}")
string(REPLACE "|" ";" SEARCH "${SEARCH}")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${OBJDUMP})

set(executables "")
set(libraries "")
foreach(m IN LISTS MODULES)
  if(m MATCHES "\\.exe$")
    list(APPEND executables ${m})
  else()
    list(APPEND libraries ${m})
  endif()
endforeach()

# The API-set names are resolved by the loader, never files of their own.
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${executables}
  LIBRARIES ${libraries}
  DIRECTORIES ${SEARCH}
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  CONFLICTING_DEPENDENCIES_PREFIX conflict)
if(conflict_FILENAMES)
  message(FATAL_ERROR "DLLs found twice among [${SEARCH}]: ${conflict_FILENAMES}")
endif()

if(SYSTEM_DLLS AND IS_DIRECTORY "${SYSTEM_DLLS}")
  foreach(dll IN LISTS unresolved)
    string(TOLOWER "${dll}" lower)
    if(NOT EXISTS "${SYSTEM_DLLS}/${lower}")
      message(FATAL_ERROR "${dll} is imported but found neither in [${SEARCH}] nor among the system's DLLs")
    endif()
  endforeach()
endif()

file(REMOVE_RECURSE "${DIST}")
file(MAKE_DIRECTORY "${DIST}")
file(COPY ${MODULES} ${resolved} DESTINATION "${DIST}")
set(names "")
foreach(f IN LISTS MODULES resolved)
  get_filename_component(n "${f}" NAME)
  list(APPEND names ${n})
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
list(JOIN names " " names)
list(JOIN unresolved " " unresolved)
message(STATUS "dist ${DIST}: ${names}")
message(STATUS "dist: from the system: ${unresolved}")
