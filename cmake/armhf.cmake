# Cross build for the controller: 32-bit ARM, hard float, with Debian's
# cross compiler and the multiarch (:armhf) libraries. Test programs run under
# qemu-arm; binfmt_misc is not relied on, so ctest starts each one through the
# emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(RP_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${RP_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RP_CROSS_TRIPLE}-g++)

# qemu-arm with the cross C library as the emulated root; the script also
# stands in for what the emulator refuses (see there).
set(CMAKE_CROSSCOMPILING_EMULATOR "perl;${CMAKE_CURRENT_LIST_DIR}/armhf-run")

# 64-bit time_t and off_t, so nothing breaks in 2038 or on files past 2 GiB.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
# -Wno-psabi: GCC notes at every std::map or std::vector of a struct that its
# argument passing changed in GCC 7.1; nothing here mixes code of older GCCs.
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Wno-psabi")

# The cross C library lives under /usr/arm-linux-gnueabihf, the :armhf
# packages (SQLite, libsodium) under /usr/lib/arm-linux-gnueabihf. The
# library architecture above keeps the searches from "/" on the ARM
# directories; programs (nm, strip) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${RP_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must read the ARM .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${RP_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
