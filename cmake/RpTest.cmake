# rp_add_test(NAME name SOURCES ... [DEPS ...] [LABELS ...] [OWN_MAIN])
#
# One GoogleTest binary with the project's warnings and the build's
# sanitizers; each test case becomes one ctest entry carrying LABELS.
# Label "threaded" puts a test into the ThreadSanitizer run. OWN_MAIN is for
# binaries whose main() must run first (e.g. to enter a mount namespace
# before any thread exists).
function(rp_add_test)
  cmake_parse_arguments(T "OWN_MAIN" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  rp_target_warnings(${T_NAME})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  if(T_OWN_MAIN)
    target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest_main GTest::gmock)
  endif()
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests
                                             BUILD_RPATH "${PROJECT_BINARY_DIR}/lib")
  # The labels pass through the discovery script as one value: keep their
  # separators escaped, or every label after the first is lost.
  string(REPLACE ";" "\\;" labels "${T_LABELS}")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 120
               ENVIRONMENT "RP_SOURCE_DIR=${PROJECT_SOURCE_DIR};RP_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
