# Checks the staged install: exactly the expected files, the soname chain of
# the library, run paths that survive relocation and never name the build,
# and a pkg-config file for the prefix the install used.
#
# Given: STAGE, PREFIX, the GNUInstallDirs folders (LIBDIR, INCLUDEDIR,
# BINDIR, SBINDIR, DATADIR, LIBEXECDIR), CMAKEDIR, BUILD_TYPE, VERSION,
# PLATFORM_LIBS (names the library links for the platform), PLATFORM and
# HOST (whether the stand-ins and rp-host should be there), READELF,
# BUILD_DIR, SOURCE_DIR.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)

function(rp_staged dir var)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${STAGE}${dir}" PARENT_SCOPE)
  else()
    set(${var} "${STAGE}${PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
foreach(dir LIBDIR INCLUDEDIR BINDIR SBINDIR DATADIR LIBEXECDIR CMAKEDIR)
  rp_staged("${${dir}}" ${dir}_STAGED)
endforeach()

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
string(TOLOWER "${BUILD_TYPE}" config)
set(lib ${LIBDIR_STAGED})
set(inc ${INCLUDEDIR_STAGED}/remote_presence)

set(expected
  ${lib}/libremote_presence.so
  ${lib}/libremote_presence.so.${major}
  ${lib}/libremote_presence.so.${VERSION}
  ${lib}/pkgconfig/remote_presence.pc
  ${CMAKEDIR_STAGED}/remote_presence-config.cmake
  ${CMAKEDIR_STAGED}/remote_presence-config-version.cmake
  ${CMAKEDIR_STAGED}/remote_presence-targets.cmake
  ${CMAKEDIR_STAGED}/remote_presence-targets-${config}.cmake)
foreach(header
    common/rp_export.h
    runtime/Monitor.h runtime/MonitorLock.h runtime/ALog.h runtime/AComponentLog.h
    runtime/Exception.h runtime/NumberFormatException.h runtime/AInteger.h runtime/TOVClient.h
    systemsecure/systemsecure.h low_power_usb_api/low_power_usb_api.h plugin/rpHandlerInit.h)
  list(APPEND expected ${inc}/${header})
endforeach()
set(platform_libraries "")
if(PLATFORM)
  foreach(name dataserver tov tlog)
    list(APPEND platform_libraries ${lib}/lib${name}.so)
  endforeach()
  list(APPEND expected ${platform_libraries} ${inc}/platform/tov/tov.h
       ${inc}/platform/tlog/tlog.h ${SBINDIR_STAGED}/zelt_control
       ${SBINDIR_STAGED}/tovctl)
endif()
if(HOST)
  # rp-host's folders hold what its build lays beside the program.
  list(APPEND expected ${BINDIR_STAGED}/rp-host)
  foreach(pair "share/rp-host:${DATADIR_STAGED}/rp-host"
               "libexec/rp-host:${LIBEXECDIR_STAGED}/rp-host")
    string(REGEX MATCH "^([^:]*):(.*)$" ignored "${pair}")
    set(installed_folder "${CMAKE_MATCH_2}")
    file(GLOB_RECURSE beside RELATIVE ${BUILD_DIR}/${CMAKE_MATCH_1} ${BUILD_DIR}/${CMAKE_MATCH_1}/*)
    foreach(file IN LISTS beside)
      list(APPEND expected ${installed_folder}/${file})
    endforeach()
  endforeach()
  foreach(file ${DATADIR_STAGED}/rp-host/rp-host.defaults ${LIBEXECDIR_STAGED}/rp-host/zelt_control)
    if(NOT file IN_LIST expected)
      message(FATAL_ERROR "the host's build lays no ${file} beside the program")
    endif()
  endforeach()
  # Still a program after the copy: it answers an accepted call with 0.
  rp_run("the installed tool" ENV ZELT_CONTROL_JOURNAL= ZELT_CONTROL_STATE= ZELT_CONTROL_EXIT=
         COMMAND ${LIBEXECDIR_STAGED}/rp-host/zelt_control recfg)
endif()

file(GLOB_RECURSE found LIST_DIRECTORIES false ${STAGE}/*)
set(missing ${expected})
list(REMOVE_ITEM missing ${found})
set(unexpected ${found})
list(REMOVE_ITEM unexpected ${expected})
if(missing OR unexpected)
  list(JOIN missing "\n  " m)
  list(JOIN unexpected "\n  " u)
  message(FATAL_ERROR "installed tree differs\nmissing:\n  ${m}\nunexpected:\n  ${u}")
endif()

# The plain name a host opens, the soname a program records, the real file.
foreach(link_target "libremote_presence.so:libremote_presence.so.${major}"
                    "libremote_presence.so.${major}:libremote_presence.so.${VERSION}")
  string(REPLACE ":" ";" pair "${link_target}")
  list(GET pair 0 link)
  list(GET pair 1 target)
  if(NOT IS_SYMLINK ${lib}/${link})
    message(FATAL_ERROR "${lib}/${link} is not a symbolic link")
  endif()
  file(READ_SYMLINK ${lib}/${link} points_to)
  if(NOT points_to STREQUAL target)
    message(FATAL_ERROR "${link} points to '${points_to}', not to ${target}")
  endif()
endforeach()
set(library ${lib}/libremote_presence.so.${VERSION})
if(IS_SYMLINK ${library})
  message(FATAL_ERROR "${library} should be the real file")
endif()

rp_dynamic_entries(${library} SONAME soname)
if(NOT soname STREQUAL "libremote_presence.so.${major}")
  message(FATAL_ERROR "soname of ${library} is '${soname}', not libremote_presence.so.${major}")
endif()
rp_dynamic_entries(${library} RUNPATH runpath)
if(NOT runpath STREQUAL "$ORIGIN")
  message(FATAL_ERROR "run path of ${library} is '${runpath}', not $ORIGIN")
endif()
rp_dynamic_entries(${library} NEEDED needed)
foreach(name IN LISTS PLATFORM_LIBS)
  if(NOT name MATCHES "/" AND NOT "lib${name}.so" IN_LIST needed)
    message(FATAL_ERROR "${library} does not name lib${name}.so (needs: ${needed})")
  endif()
endforeach()

# The stand-ins answer to the names the controller's libraries have.
foreach(file IN LISTS platform_libraries)
  get_filename_component(name ${file} NAME)
  rp_dynamic_entries(${file} SONAME soname)
  if(NOT soname STREQUAL name)
    message(FATAL_ERROR "soname of ${file} is '${soname}', not ${name}")
  endif()
endforeach()

if(HOST)
  file(RELATIVE_PATH to_lib ${BINDIR_STAGED} ${lib})
  rp_dynamic_entries(${BINDIR_STAGED}/rp-host RUNPATH runpath)
  if(NOT runpath STREQUAL "$ORIGIN/${to_lib}")
    message(FATAL_ERROR "run path of rp-host is '${runpath}', not $ORIGIN/${to_lib}")
  endif()
endif()

# Nothing installed may lead back into the build or the sources.
foreach(file IN LISTS found)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} head LIMIT 4 HEX)
  if(head STREQUAL "7f454c46")
    foreach(kind RPATH RUNPATH)
      rp_dynamic_entries(${file} ${kind} paths)
      if(paths MATCHES "^/" OR paths MATCHES ":/")
        message(FATAL_ERROR "${file} has the absolute ${kind} '${paths}'")
      endif()
    endforeach()
  elseif(file MATCHES "\\.(cmake|pc)$")
    file(READ ${file} text)
    foreach(tree ${BUILD_DIR} ${SOURCE_DIR})
      string(FIND "${text}" "${tree}" at)
      if(NOT at EQUAL -1)
        message(FATAL_ERROR "${file} names ${tree}")
      endif()
    endforeach()
  endif()
endforeach()

# Written at install time: the prefix of this install, not the configured one.
file(STRINGS ${lib}/pkgconfig/remote_presence.pc prefix_line REGEX "^prefix=")
if(NOT prefix_line STREQUAL "prefix=${PREFIX}")
  message(FATAL_ERROR "remote_presence.pc says '${prefix_line}', not prefix=${PREFIX}")
endif()
message(STATUS "installed tree under ${STAGE}${PREFIX} as expected")
