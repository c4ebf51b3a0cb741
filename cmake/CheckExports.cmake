# Fails unless a PE module exports exactly the names given.
#   cmake -DOBJDUMP=... -DMODULE=file.dll -DEXPORTS="A;B" -P CheckExports.cmake
# The names come from the export table that objdump -p prints: the "[Ordinal/Name Pointer]
# Table" rows, "[   n] Name".
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed (${rc})")
endif()
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
set(found "")
if(at GREATER_EQUAL 0)
  string(SUBSTRING "${dump}" ${at} -1 table)
  string(REGEX REPLACE "\n\n.*" "" table "${table}")  # the table ends at the first blank line
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
    list(APPEND found "${name}")
  endforeach()
endif()
list(SORT found)
set(wanted ${EXPORTS})
list(SORT wanted)
if(NOT found STREQUAL wanted)
  message(FATAL_ERROR "${MODULE} exports [${found}]; expected exactly [${wanted}]")
endif()
message(STATUS "${MODULE} exports exactly [${found}]")
