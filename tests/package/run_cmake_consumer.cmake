# Builds the find_package consumer against the staged install and runs it.
# It must record only libremote_presence.so.<major> of ours: the platform
# libraries come along through the library itself, from the installed folder.
#
# Given: PREFIX_STAGED, LIBDIR_STAGED, SOURCE, WORK, GENERATOR, CXX_COMPILER,
# CXX_FLAGS, LINK_FLAGS, BUILD_TYPE, MAJOR, PLATFORM_LIBS, READELF.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)

file(REMOVE_RECURSE ${WORK})
rp_run("configuring the find_package consumer"
       COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G ${GENERATOR}
               -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
               "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
               -DCMAKE_PREFIX_PATH=${PREFIX_STAGED} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
rp_run("building the find_package consumer" COMMAND ${CMAKE_COMMAND} --build ${WORK})

set(program ${WORK}/runtime_consumer)
rp_dynamic_entries(${program} NEEDED needed)
if(NOT "libremote_presence.so.${MAJOR}" IN_LIST needed)
  message(FATAL_ERROR "the consumer does not record libremote_presence.so.${MAJOR}: ${needed}")
endif()
foreach(name IN LISTS PLATFORM_LIBS)
  if("lib${name}.so" IN_LIST needed)
    message(FATAL_ERROR "the consumer links lib${name}.so itself: ${needed}")
  endif()
endforeach()

rp_run("running the find_package consumer" COMMAND ${program} OUTPUT out)
if(NOT out MATCHES "runtime consumer: ok")
  message(FATAL_ERROR "unexpected consumer output:\n${out}")
endif()

# Each of ours from the install, none from the build tree.
file(REAL_PATH ${LIBDIR_STAGED} installed)
string(REPLACE "\n" ";" lines "${out}")
set(wanted libremote_presence.so.${MAJOR})
foreach(name IN LISTS PLATFORM_LIBS)
  if(NOT name MATCHES "/")
    list(APPEND wanted lib${name}.so)
  endif()
endforeach()
foreach(library IN LISTS wanted)
  set(from "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^loaded: (.*/${library})$")
      file(REAL_PATH ${CMAKE_MATCH_1} real)
      get_filename_component(from ${real} DIRECTORY)
    endif()
  endforeach()
  if(from STREQUAL "")
    message(FATAL_ERROR "${library} was not loaded:\n${out}")
  endif()
  if(NOT from STREQUAL installed)
    message(FATAL_ERROR "${library} came from ${from}, not from ${installed}")
  endif()
endforeach()
message(STATUS "${out}")
