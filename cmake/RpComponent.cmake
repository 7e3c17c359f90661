# rp_add_component(NAME name SOURCES ... [DEPS ...])
#
# One static, position-independent piece of libremote_presence.so, with
# the alias rp::<name>. Tests link these pieces straight in.
# RP_COMPONENT_COMPILE_OPTIONS: options for the library's own code alone,
# e.g. the full debug information the ABI record is compared on, in a build
# that keeps the rest to line tables.
set(RP_COMPONENT_COMPILE_OPTIONS "" CACHE STRING
    "Compile options added to the pieces of libremote_presence.so (e.g. -g)")
function(rp_add_component)
  cmake_parse_arguments(C "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(rp_${C_NAME} STATIC ${C_SOURCES})
  add_library(rp::${C_NAME} ALIAS rp_${C_NAME})
  rp_target_warnings(rp_${C_NAME})
  target_compile_options(rp_${C_NAME} PRIVATE ${RP_COMPONENT_COMPILE_OPTIONS})
  target_include_directories(rp_${C_NAME} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  if(C_DEPS)
    target_link_libraries(rp_${C_NAME} PUBLIC ${C_DEPS})
  endif()
endfunction()
