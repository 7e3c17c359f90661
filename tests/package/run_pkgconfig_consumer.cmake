# Builds the C consumer with the flags pkg-config gives for the staged
# install, read the way a cross build reads a sysroot, and runs it.
#
# Given: STAGE, PREFIX, LIBDIR, SOURCE, WORK, C_COMPILER, C_FLAGS,
# LINK_FLAGS, PKG_CONFIG, VERSION.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)

if(IS_ABSOLUTE "${LIBDIR}")
  set(libdir ${LIBDIR})
else()
  set(libdir ${PREFIX}/${LIBDIR})
endif()
set(pc_env PKG_CONFIG_SYSROOT_DIR=${STAGE} PKG_CONFIG_LIBDIR=${STAGE}${libdir}/pkgconfig
           PKG_CONFIG_PATH=)

rp_run("pkg-config --modversion" ENV ${pc_env}
       COMMAND ${PKG_CONFIG} --modversion remote_presence OUTPUT version)
string(STRIP "${version}" version)
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config reports version '${version}', not ${VERSION}")
endif()
rp_run("pkg-config --cflags" ENV ${pc_env}
       COMMAND ${PKG_CONFIG} --cflags remote_presence OUTPUT cflags)
rp_run("pkg-config --libs" ENV ${pc_env}
       COMMAND ${PKG_CONFIG} --libs remote_presence OUTPUT libs)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(program ${WORK}/c_consumer)
# The run path stands in for the image's library folder.
rp_run("building the C consumer"
       COMMAND ${C_COMPILER} ${c_flags} -std=c99 -Wall -Wextra -Werror -pedantic ${cflags}
               ${SOURCE} -o ${program} ${link_flags} ${libs} -Wl,-rpath,${STAGE}${libdir})
rp_run("running the C consumer" COMMAND ${program} ${WORK}/marker OUTPUT out)
if(NOT out MATCHES "C consumer: ok")
  message(FATAL_ERROR "unexpected consumer output:\n${out}")
endif()
message(STATUS "${out}")
