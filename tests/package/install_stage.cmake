# Installs the build into a fresh staging root as an image build does:
# DESTDIR=STAGE cmake --install BUILD_DIR --prefix PREFIX.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)

# A stale tree from an earlier run would hide a file no rule installs now.
file(REMOVE_RECURSE ${STAGE})
rp_run("cmake --install" ENV DESTDIR=${STAGE}
       COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
if(NOT EXISTS ${STAGE}${PREFIX})
  message(FATAL_ERROR "nothing was installed under ${STAGE}${PREFIX}")
endif()
