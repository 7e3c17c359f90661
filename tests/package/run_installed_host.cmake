# The installed rp-host finds the installed plug-in by itself (whatever the
# library folder is called), loads it with dlopen and serves reads and a
# write through it, with its defaults and tool from the install.
#
# Given: HOST (installed rp-host), WORK.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(common --store ${WORK}/store.db --log ${WORK}/plugin.log)

rp_run("rp-host get" COMMAND ${HOST} ${common} get kvmPort OUTPUT before)
if(NOT before STREQUAL "kvmPort=5900\n")
  message(FATAL_ERROR "a fresh store should hold the installed default kvmPort=5900:\n${before}")
endif()
# All eight, from the plug-in the program finds by itself (no --plugin).
rp_run("rp-host get" COMMAND ${HOST} ${common} get OUTPUT all)
string(REGEX MATCHALL "[A-Za-z]+=[^\n]*\n" all_lines "${all}")
list(LENGTH all_lines all_count)
if(NOT all_count EQUAL 8 OR NOT all MATCHES "(^|\n)lowPowerUsbEnabled=")
  message(FATAL_ERROR "rp-host get should print the eight settings:\n${all}")
endif()
rp_run("rp-host set" COMMAND ${HOST} ${common} set kvmPort=5901)
rp_run("rp-host get" COMMAND ${HOST} ${common} get kvmPort OUTPUT after)
if(NOT after STREQUAL "kvmPort=5901\n")
  message(FATAL_ERROR "the value written through the plug-in did not come back:\n${after}")
endif()
