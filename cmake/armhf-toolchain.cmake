# Cross build for 32-bit ARM (Debian armhf) with Debian's arm-linux-gnueabihf cross compiler.
#
#   cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
#
# Libraries come from the multiarch :armhf packages (/usr/lib/arm-linux-gnueabihf) and from
# KORVAN_ARMHF_PREFIX (sdbus-c++ 2 built for armhf by scripts/setup_armhf.sh). The native
# copies in /usr/local (the host's sdbus-c++) must never be found. Test binaries run through
# qemu-arm-static; it gets no -L and no QEMU_LD_PREFIX, so the target's loader and libc are
# the multiarch ones in /lib and /usr/lib/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KORVAN_ARMHF_TRIPLET arm-linux-gnueabihf)

if(NOT DEFINED KORVAN_ARMHF_PREFIX)
  if(DEFINED ENV{KORVAN_ARMHF_PREFIX})
    set(KORVAN_ARMHF_PREFIX "$ENV{KORVAN_ARMHF_PREFIX}")
  else()
    set(KORVAN_ARMHF_PREFIX /opt/korvan-armhf)
  endif()
endif()
# try_compile projects re-read this file; hand them the prefix as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVAN_ARMHF_PREFIX)

set(CMAKE_C_COMPILER ${KORVAN_ARMHF_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KORVAN_ARMHF_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KORVAN_ARMHF_TRIPLET})
# GCC notes on ARM that the passing of some std:: iterators changed in GCC 7.1 (-Wpsabi). Every
# object here is built by one compiler, so the note never applies; it only buries real output.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

find_program(KORVAN_QEMU_ARM qemu-arm-static)
if(KORVAN_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVAN_QEMU_ARM})
endif()

# Search the armhf prefix and the system root; binaries (programs) come from the host.
set(CMAKE_FIND_ROOT_PATH ${KORVAN_ARMHF_PREFIX} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The host's own builds in /usr/local are x86-64: never take anything from there.
set(CMAKE_IGNORE_PREFIX_PATH /usr/local)
set(CMAKE_SYSTEM_IGNORE_PREFIX_PATH /usr/local)
list(APPEND CMAKE_PREFIX_PATH ${KORVAN_ARMHF_PREFIX})

# pkg-config: only the armhf .pc files, the architecture-independent ones and the armhf prefix.
set(ENV{PKG_CONFIG_LIBDIR}
    "${KORVAN_ARMHF_PREFIX}/lib/pkgconfig:/usr/lib/${KORVAN_ARMHF_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
