# Shared by the install test scripts: run a command, fail the test with its
# output when it fails.

# rp_run(WHAT cmd args... [OUTPUT var] [ENV NAME=VALUE...]): runs the command,
# stores its standard output in var.
function(rp_run what)
  cmake_parse_arguments(R "" "OUTPUT;WORKING_DIRECTORY" "COMMAND;ENV" ${ARGN})
  set(command ${R_COMMAND})
  if(R_ENV)
    set(command ${CMAKE_COMMAND} -E env ${R_ENV} ${R_COMMAND})
  endif()
  if(NOT R_WORKING_DIRECTORY)
    set(R_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  execute_process(COMMAND ${command} WORKING_DIRECTORY ${R_WORKING_DIRECTORY}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL "0")
    list(JOIN R_COMMAND " " shown)
    message(FATAL_ERROR "${what} failed (${rc}): ${shown}\n--- output:\n${out}\n--- errors:\n${err}")
  endif()
  if(R_OUTPUT)
    set(${R_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

# rp_dynamic_entries(file KIND var): the values of one kind of dynamic entry
# (NEEDED, SONAME, RUNPATH, RPATH) as readelf prints them.
function(rp_dynamic_entries file kind var)
  rp_run("readelf -d ${file}" COMMAND ${READELF} -d ${file} OUTPUT table)
  string(REPLACE "\n" ";" lines "${table}")
  set(values "")
  foreach(line IN LISTS lines)
    if(line MATCHES "\\(${kind}\\)[^[]*\\[(.*)\\]")
      list(APPEND values "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${var} "${values}" PARENT_SCOPE)
endfunction()
