# With RP_REDFISH_MATERIAL naming an empty folder, the tests that read the
# DMTF material skip and say why (the setting's name among it); none fails.
#
#   cmake -DEMPTY=DIR -DEMULATOR=a|b -DRUNS=binary|filter,... -P material_absent.cmake
file(REMOVE_RECURSE "${EMPTY}")
file(MAKE_DIRECTORY "${EMPTY}")
set(ENV{RP_REDFISH_MATERIAL} "${EMPTY}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "," ";" runs "${RUNS}")

foreach(run IN LISTS runs)
  string(REPLACE "|" ";" run "${run}")
  list(GET run 0 binary)
  list(GET run 1 filter)
  execute_process(COMMAND ${emulator} "${binary}" "--gtest_filter=${filter}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  get_filename_component(name "${binary}" NAME)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} ${filter} without the material: exit ${status}\n${out}")
  endif()
  string(REGEX MATCHALL "\\[  SKIPPED \\] [^\n]*\\)" skipped "${out}")
  string(REGEX MATCHALL "Skipped\n[^\n]*RP_REDFISH_MATERIAL[^\n]*" reasons "${out}")
  list(LENGTH skipped nskipped)
  list(LENGTH reasons nreasons)
  if(nskipped EQUAL 0 OR NOT nskipped EQUAL nreasons)
    message(FATAL_ERROR "${name} ${filter} without the material: ${nskipped} skipped, "
                        "${nreasons} of them naming RP_REDFISH_MATERIAL\n${out}")
  endif()
  message(STATUS "${name} ${filter}: ${nskipped} skipped, each naming RP_REDFISH_MATERIAL")
endforeach()
