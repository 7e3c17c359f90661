# Install rules: the library with its soname, the public headers under
# include/remote_presence/, a CMake package and a pkg-config file; with
# RP_INSTALL_PLATFORM, also the stand-ins and rp-host, laid out as rp-host
# looks for its pieces.
#
# Components: Runtime (the library and its plain-name link, which the host
# server opens), Development (headers, CMake package, pkg-config file),
# Platform (stand-ins and rp-host).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Where find_package looks, whatever the library folder is called.
set(RP_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/remote_presence)
set(RP_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/remote_presence)

# Same name in a parent project that adds this tree with add_subdirectory.
add_library(remote_presence::remote_presence ALIAS remote_presence)

# Both include roots: the headers name each other from include/remote_presence
# ("runtime/ALog.h"), and a component may name them from include
# ("remote_presence/runtime/ALog.h"). The pkg-config file gives the same two.
install(TARGETS remote_presence EXPORT remote_presence-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
  INCLUDES DESTINATION ${RP_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_INCLUDEDIR})

# Headers keep their folder, since they include each other by it.
function(rp_install_headers component)
  foreach(header IN LISTS ARGN)
    get_filename_component(folder ${header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${header}
            DESTINATION ${RP_INSTALL_INCLUDEDIR}/${folder} COMPONENT ${component})
  endforeach()
endfunction()

rp_install_headers(Development
  common/rp_export.h
  runtime/Monitor.h
  runtime/MonitorLock.h
  runtime/ALog.h
  runtime/AComponentLog.h
  runtime/Exception.h
  runtime/NumberFormatException.h
  runtime/AInteger.h
  runtime/TOVClient.h
  systemsecure/systemsecure.h
  low_power_usb_api/low_power_usb_api.h
  plugin/rpHandlerInit.h)

install(EXPORT remote_presence-targets
  NAMESPACE remote_presence::
  DESTINATION ${RP_INSTALL_CMAKEDIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/remote_presence-config.cmake.in
  ${PROJECT_BINARY_DIR}/package/remote_presence-config.cmake
  INSTALL_DESTINATION ${RP_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/remote_presence-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/remote_presence-config.cmake
              ${PROJECT_BINARY_DIR}/package/remote_presence-config-version.cmake
        DESTINATION ${RP_INSTALL_CMAKEDIR} COMPONENT Development)

# The pkg-config file names the prefix the install really uses, which
# `cmake --install --prefix` may change after configuring; a sysroot user
# sets PKG_CONFIG_SYSROOT_DIR as usual. With a staging prefix the files land
# there but name the prefix they will have on the target.
# Now the project's name and version; the folders are filled at install time.
foreach(rp_pc_kind prefix libdir includedir)
  set(rp_pc_${rp_pc_kind} "@rp_pc_${rp_pc_kind}@")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/remote_presence.pc.in
               ${PROJECT_BINARY_DIR}/package/remote_presence.pc.in @ONLY)
set(rp_pc_target_prefix "")
if(CMAKE_STAGING_PREFIX)
  set(rp_pc_target_prefix "${CMAKE_INSTALL_PREFIX}")
endif()
install(CODE "
  set(RP_PC_TEMPLATE \"${PROJECT_BINARY_DIR}/package/remote_presence.pc.in\")
  set(RP_PC_OUTPUT \"${PROJECT_BINARY_DIR}/package/remote_presence.pc\")
  set(RP_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(RP_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(RP_PC_PREFIX \"${rp_pc_target_prefix}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/RpInstallPkgConfig.cmake\")" COMPONENT Development)

if(NOT RP_INSTALL_PLATFORM)
  return()
endif()

foreach(library dataserver tov tlog)
  if(TARGET ${library})
    install(TARGETS ${library} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Platform)
  endif()
endforeach()
# The C headers of the store and log stand-ins, for programs that call them.
if(TARGET tov)
  rp_install_headers(Platform platform/tov/tov.h)
endif()
if(TARGET tlog)
  rp_install_headers(Platform platform/tlog/tlog.h)
endif()
if(RP_BUILD_PLATFORM)
  # Where the controller keeps the tool (/sbin), found through PATH.
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/platform/zelt_control/zelt_control
          DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT Platform)
endif()

if(TARGET rp-host)
  # rp-host finds the plug-in, its defaults and its own copy of the tool from
  # its folder, by the same relative paths it was compiled with.
  include(RpHostLayout)
  set_target_properties(rp-host PROPERTIES INSTALL_RPATH "$ORIGIN/${rp_host_to_lib}")
  install(TARGETS rp-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Platform)
  # Whatever the host's build lays beside the program (defaults, web page,
  # its copy of the tool), so the installed program finds the same pieces.
  install(DIRECTORY ${PROJECT_BINARY_DIR}/share/rp-host
          DESTINATION ${CMAKE_INSTALL_DATADIR} COMPONENT Platform)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/libexec/rp-host
          DESTINATION ${CMAKE_INSTALL_LIBEXECDIR} USE_SOURCE_PERMISSIONS COMPONENT Platform
          PATTERN tovctl EXCLUDE)
endif()

if(TARGET tovctl)
  # The store's command, beside each copy of the control tool that uses it,
  # finding libtov.so from either folder.
  file(RELATIVE_PATH rp_sbin_to_lib ${CMAKE_INSTALL_FULL_SBINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  file(RELATIVE_PATH rp_tools_to_lib ${CMAKE_INSTALL_FULL_LIBEXECDIR}/rp-host
       ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(tovctl PROPERTIES
    INSTALL_RPATH "$ORIGIN/${rp_sbin_to_lib};$ORIGIN/${rp_tools_to_lib}")
  install(TARGETS tovctl RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT Platform)
  if(TARGET rp-host)
    install(TARGETS tovctl RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/rp-host
            COMPONENT Platform)
  endif()
endif()
