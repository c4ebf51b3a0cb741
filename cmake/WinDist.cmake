# The Windows build's dist folder (build-win/dist): the plugin, olagent.exe, the agent
# stand-in and the stand-in libraries, with every DLL they import that Windows doesn't
# provide (target GLib, MinGW runtime), found by Dist.cmake from the import tables, and
# README.txt, which says what to copy to a Windows guest and the first command to run there.
set(YU_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
set(YU_DIST_TARGETS yeltUsability olagent yuagenthost yuagent oltools yelt yutestkit)

# The target GLib's DLLs beside our executables, so that they run from the build tree too.
pkg_get_variable(YU_GLIB_PREFIX glib-2.0 prefix)
file(GLOB YU_GLIB_DLLS ${YU_GLIB_PREFIX}/bin/*.dll)
file(COPY ${YU_GLIB_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

# Where imported DLLs may come from: our own output (with the target GLib's), and the MinGW
# runtime beside the compiler and in the target's tree.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE YU_CXX_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(YU_CXX_RUNTIME_DIR "${YU_CXX_RUNTIME}" DIRECTORY)
set(YU_DIST_SEARCH ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${YU_CXX_RUNTIME_DIR}
  ${YU_MINGW_ROOT}/lib ${YU_MINGW_ROOT}/bin)
# Wine's own DLLs stand for the system's: an import found nowhere else must be one of them.
set(YU_SYSTEM_DLL_DIR ${YU_WIN_SYSTEM_DLLS} CACHE PATH
  "Folder of DLLs that count as the system's when the dist folder is laid out")

set(YU_DIST_MODULES "")
foreach(t IN LISTS YU_DIST_TARGETS)
  list(APPEND YU_DIST_MODULES $<TARGET_FILE:${t}>)
endforeach()
# Lists reach the script joined with "|" (a ";" would split the argument).
list(JOIN YU_DIST_MODULES "|" YU_DIST_MODULES)
list(JOIN YU_DIST_SEARCH "|" YU_DIST_SEARCH)
# The text beside the programs, with Windows' line ends.
set(YU_DIST_README ${CMAKE_BINARY_DIR}/dist-README.txt)
configure_file(${PROJECT_SOURCE_DIR}/tools/olagent/distReadme.txt ${YU_DIST_README} @ONLY NEWLINE_STYLE CRLF)

add_custom_command(OUTPUT ${YU_DIST_DIR}/.laid-out
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDIST=${YU_DIST_DIR}
    "-DMODULES=${YU_DIST_MODULES}" "-DSEARCH=${YU_DIST_SEARCH}"
    -DSYSTEM_DLLS=${YU_SYSTEM_DLL_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/Dist.cmake
  COMMAND ${CMAKE_COMMAND} -E copy ${YU_DIST_README} ${YU_DIST_DIR}/README.txt
  COMMAND ${CMAKE_COMMAND} -E touch ${YU_DIST_DIR}/.laid-out
  DEPENDS ${YU_DIST_TARGETS} ${PROJECT_SOURCE_DIR}/cmake/Dist.cmake ${YU_DIST_README}
  COMMENT "Laying out ${YU_DIST_DIR}"
  VERBATIM)
add_custom_target(dist ALL DEPENDS ${YU_DIST_DIR}/.laid-out)
