# A build of the rp-host target alone must build every program rp-host
# starts, so `cmake --build ... --target rp-host` gives a working set of
# vmEnabled. Reads Ninja's plan for the target from scratch
# (`ninja -t commands`), which lists each command the target needs whatever
# is built already; nothing is built.
#
#   -DNINJA=program -DBUILD_DIR=dir -DTARGET=rp-host -DTOOLS=path;path
#   -DGENERATOR=name (anything but Ninja: skipped)
if(NOT GENERATOR MATCHES "^Ninja")
  message("skipped: the build plan is read from Ninja, this tree is built with ${GENERATOR}")
  return()
endif()
execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t commands ${TARGET}
                OUTPUT_VARIABLE plan ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ninja -t commands ${TARGET} failed (${status}): ${error}")
endif()
set(missing "")
foreach(tool IN LISTS TOOLS)
  file(RELATIVE_PATH relative ${BUILD_DIR} ${tool})
  # The command that makes the tool names it as its output, absolute or
  # relative to the build folder, followed by a space or the line end.
  string(REGEX REPLACE "([][+.*^$()|?\\\\])" "\\\\\\1" absolute_pattern "${tool}")
  string(REGEX REPLACE "([][+.*^$()|?\\\\])" "\\\\\\1" relative_pattern "${relative}")
  if(NOT plan MATCHES "(^|[ /])(${absolute_pattern}|${relative_pattern})( |\n|$)")
    list(APPEND missing ${relative})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "a build of ${TARGET} alone leaves out what it starts: ${missing}")
endif()
message("a build of ${TARGET} alone builds ${TOOLS}")
