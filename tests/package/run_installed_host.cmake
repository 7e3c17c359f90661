# The installed rp-host loads the installed plug-in with dlopen and serves a
# write and a read through it, with its defaults and tool from the install.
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
rp_run("rp-host set" COMMAND ${HOST} ${common} set kvmPort=5901)
rp_run("rp-host get" COMMAND ${HOST} ${common} get kvmPort OUTPUT after)
if(NOT after STREQUAL "kvmPort=5901\n")
  message(FATAL_ERROR "the value written through the plug-in did not come back:\n${after}")
endif()
