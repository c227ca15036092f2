# Install directories shared by every install rule. GNUInstallDirs picks Debian's multiarch
# library directory only for native builds; a cross build for a Debian target installed under
# /usr gets it here. The package's own libraries (the logging library, the bundled sdbus-c++)
# live in a private directory below it, found through the executables' RUNPATH.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version
   AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$"
   AND (NOT DEFINED CMAKE_INSTALL_LIBDIR OR CMAKE_INSTALL_LIBDIR STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
include(GNUInstallDirs)
set(KORVAN_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/korvan-client)
# Deployment files, relative to the prefix: the systemd unit and the system bus policy.
set(KORVAN_UNIT_DIR lib/systemd/system)
set(KORVAN_BUS_POLICY_DIR ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d)
