# Where rp-host's pieces lie relative to its own folder once installed,
# from the install layout chosen at configure time (GNUInstallDirs), so any
# CMAKE_INSTALL_LIBDIR works (lib, lib64, lib/<multiarch>).
#
# Sets rp_host_to_lib, rp_host_to_data and rp_host_to_libexec.
include(GNUInstallDirs)
file(RELATIVE_PATH rp_host_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH rp_host_to_data ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR})
file(RELATIVE_PATH rp_host_to_libexec ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBEXECDIR})
