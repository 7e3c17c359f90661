# Runs at install time (see RpInstall.cmake): writes the pkg-config file for
# the prefix of this install and installs it. Given: RP_PC_TEMPLATE,
# RP_PC_OUTPUT, RP_PC_LIBDIR and RP_PC_INCLUDEDIR (relative to the prefix or
# absolute, as GNUInstallDirs allows), RP_PC_PREFIX (the prefix on the target
# when installing into a staging prefix; empty: the prefix of this install).

if(RP_PC_PREFIX)
  set(rp_pc_prefix "${RP_PC_PREFIX}")
else()
  set(rp_pc_prefix "${CMAKE_INSTALL_PREFIX}")
endif()
foreach(kind libdir includedir)
  string(TOUPPER ${kind} upper)
  set(dir "${RP_PC_${upper}}")
  if(IS_ABSOLUTE "${dir}")
    set(rp_pc_${kind} "${dir}")
  else()
    set(rp_pc_${kind} "\${prefix}/${dir}")
  endif()
endforeach()
configure_file("${RP_PC_TEMPLATE}" "${RP_PC_OUTPUT}" @ONLY)

if(IS_ABSOLUTE "${RP_PC_LIBDIR}")
  set(destination "${RP_PC_LIBDIR}/pkgconfig")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${RP_PC_LIBDIR}/pkgconfig")
endif()
file(INSTALL "${RP_PC_OUTPUT}" DESTINATION "${destination}")
