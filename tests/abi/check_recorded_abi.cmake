# Compares the built library with its recorded ABI: any difference abidiff
# reports (an added function gives 4, a changed parameter type 12) fails,
# until the record is updated in the same commit.
#
# Given: ABIDIFF, RECORD, LIBRARY.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${RECORD}")
  message(FATAL_ERROR "no recorded ABI at ${RECORD}; record it with: bash scripts/abi-update")
endif()
execute_process(COMMAND ${ABIDIFF} "${RECORD}" "${LIBRARY}"
                RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "the exported ABI of ${LIBRARY} differs from ${RECORD} "
                      "(abidiff result ${result}):\n${report}\n"
                      "If the change is meant, record it in the same commit: bash scripts/abi-update")
endif()
message(STATUS "ABI of ${LIBRARY} matches ${RECORD}")
