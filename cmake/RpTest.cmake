# rp_add_test(NAME name SOURCES ... [DEPS ...] [LABELS ...] [OWN_MAIN] [COST n])
#
# One GoogleTest binary with the project's warnings and the build's
# sanitizers; each test case becomes one ctest entry carrying LABELS.
# LABELS name the component (runtime, low_power_usb_api, ...); "threaded" is
# added beside it, never instead, and puts the test into the ThreadSanitizer
# run; so is "not_emulated", which marks a binary that checks rp-host's own
# workstation code and nothing of the ARM build, slowly under qemu: the armhf
# step leaves it to the x86-64 steps. A test given no component label gets
# its folder's under tests/, so `ctest -L <component>` never misses a
# threaded test. OWN_MAIN is for
# binaries whose main() must run first (e.g. to enter a mount namespace
# before any thread exists). COST puts the binary's cases first in a ctest
# run that has no timings of its own yet (a fresh clone, CI): a case of half
# a minute started last leaves the other cores idle till it ends.
#
# Every binary with the label "threaded" is also a dependency of the target
# rp_threaded_tests, so the ThreadSanitizer run builds those alone (with
# what they depend on) instead of the whole tree.
function(rp_add_test)
  cmake_parse_arguments(T "OWN_MAIN" "NAME;COST" "SOURCES;DEPS;LABELS" ${ARGN})
  set(component_labels ${T_LABELS})
  list(REMOVE_ITEM component_labels threaded not_emulated)
  if(NOT component_labels)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" folder "${folder}")
    list(APPEND T_LABELS ${folder})
  endif()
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
  if(threaded IN_LIST T_LABELS)
    if(NOT TARGET rp_threaded_tests)
      add_custom_target(rp_threaded_tests)
    endif()
    add_dependencies(rp_threaded_tests ${T_NAME})
  endif()
  # Parameterised cases are named by their suffix alone: the value's bytes
  # after the name only made ctest's list unreadable.
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120)
  # List-valued properties do not survive the discovery script, which splits
  # them; set them from a file ctest reads after the discovered tests.
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
  if(NOT T_COST)
    set(T_COST 0) # ctest's own default
  endif()
  file(CONFIGURE OUTPUT ${props_file} @ONLY CONTENT [=[
if(DEFINED @T_NAME@_TESTS)
  set_tests_properties(${@T_NAME@_TESTS} PROPERTIES
    LABELS "@T_LABELS@"
    ENVIRONMENT "RP_SOURCE_DIR=@PROJECT_SOURCE_DIR@;RP_BINARY_DIR=@PROJECT_BINARY_DIR@"
    COST @T_COST@)
endif()
]=])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()

# Every test binary defined so far in the calling folder compiled in unity
# pieces of 8 sources: most of a test's compile is parsing and instantiating
# the same headers. A source whose file-scope names clash with another's is
# left out with SKIP_UNITY_BUILD_INCLUSION before the call.
function(rp_unity_tests_here)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  endforeach()
endfunction()
