# Runs the install-time writer of remote_presence.pc for the layouts an image
# build uses and checks what it writes and where. Everything goes under
# DESTDIR=WORK. Given: WRITER (cmake/RpInstallPkgConfig.cmake), TEMPLATE (the
# configured remote_presence.pc.in), WORK, VERSION.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)

# install prefix | prefix on the target ("-": none) | libdir | includedir |
# expected prefix= | libdir= | includedir= | folder of the file
set(cases
  "/opt/rp|-|lib|include|/opt/rp|\${prefix}/lib|\${prefix}/include|/opt/rp/lib/pkgconfig"
  "/sdk/sysroot/usr|/usr|lib/arm-linux-gnueabihf|include|/usr|\${prefix}/lib/arm-linux-gnueabihf|\${prefix}/include|/sdk/sysroot/usr/lib/arm-linux-gnueabihf/pkgconfig"
  "/usr|-|/usr/lib32|/usr/include/arm|/usr|/usr/lib32|/usr/include/arm|/usr/lib32/pkgconfig")

file(REMOVE_RECURSE ${WORK})
set(row 0)
foreach(case IN LISTS cases)
  math(EXPR row "${row} + 1")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 install_prefix)
  list(GET fields 1 target_prefix)
  list(GET fields 2 libdir)
  list(GET fields 3 includedir)
  list(GET fields 4 want_prefix)
  list(GET fields 5 want_libdir)
  list(GET fields 6 want_includedir)
  list(GET fields 7 want_folder)
  if(target_prefix STREQUAL "-")
    set(target_prefix "")
  endif()
  set(destdir ${WORK}/case${row})
  rp_run("pkg-config file writer, case ${row}" ENV DESTDIR=${destdir}
         COMMAND ${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${install_prefix}
                 -DRP_PC_TEMPLATE=${TEMPLATE} -DRP_PC_OUTPUT=${WORK}/written${row}/remote_presence.pc
                 -DRP_PC_LIBDIR=${libdir} -DRP_PC_INCLUDEDIR=${includedir}
                 -DRP_PC_PREFIX=${target_prefix} -P ${WRITER})
  set(file ${destdir}${want_folder}/remote_presence.pc)
  if(NOT EXISTS ${file})
    file(GLOB_RECURSE written ${destdir}/*)
    message(FATAL_ERROR "case ${row}: no ${file}; written: ${written}")
  endif()
  file(STRINGS ${file} lines)
  foreach(want "prefix=${want_prefix}" "libdir=${want_libdir}" "includedir=${want_includedir}"
          "Version: ${VERSION}" "Libs: -L\${libdir} -lremote_presence"
          "Cflags: -I\${includedir}/remote_presence -I\${includedir}")
    if(NOT want IN_LIST lines)
      list(JOIN lines "\n  " shown)
      message(FATAL_ERROR "case ${row}: no line '${want}' in ${file}:\n  ${shown}")
    endif()
  endforeach()
endforeach()
