# Compiles every installed public header on its own, with nothing but the
# installed include folder: twice in one unit (include guards), as C++17
# and, for the C interfaces, as C99 and C11, all with -Wall -Wextra -Werror
# -pedantic.
#
# Given: INCLUDE (installed include/remote_presence), C_COMPILER,
# CXX_COMPILER, C_FLAGS, CXX_FLAGS (the build's, e.g. a target's ABI
# switches), WORK (scratch folder).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)

# The headers the controller's C code includes; every other one is C++.
set(c_headers
  common/rp_export.h
  systemsecure/systemsecure.h
  low_power_usb_api/low_power_usb_api.h
  platform/tov/tov.h
  platform/tlog/tlog.h)

separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
set(strict -Wall -Wextra -Werror -pedantic -fsyntax-only -I${INCLUDE})

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB_RECURSE headers RELATIVE ${INCLUDE} ${INCLUDE}/*.h)
if(NOT headers)
  message(FATAL_ERROR "no headers under ${INCLUDE}")
endif()
list(SORT headers)

foreach(header IN LISTS headers)
  string(MAKE_C_IDENTIFIER ${header} stem)
  set(text "#include \"${header}\"\n#include \"${header}\"\nint rp_header_alone_${stem};\n")
  file(WRITE ${WORK}/${stem}.cpp "${text}")
  rp_run("${header} as C++17"
         COMMAND ${CXX_COMPILER} ${cxx_flags} -std=c++17 ${strict} ${WORK}/${stem}.cpp)
  if(header IN_LIST c_headers)
    file(WRITE ${WORK}/${stem}.c "${text}")
    foreach(standard c99 c11)
      rp_run("${header} as ${standard}"
             COMMAND ${C_COMPILER} ${c_flags} -std=${standard} ${strict} ${WORK}/${stem}.c)
    endforeach()
  endif()
endforeach()
# The two modules' headers must have gone through the C compiler.
foreach(header systemsecure/systemsecure.h low_power_usb_api/low_power_usb_api.h)
  if(NOT header IN_LIST headers)
    message(FATAL_ERROR "${header} is not installed")
  endif()
endforeach()
list(JOIN headers " " all)
message(STATUS "compiled alone: ${all}")
