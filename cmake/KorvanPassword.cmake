# The shelf password: built into the executable (KORVAN_PASSWORD), or read by the daemon at
# start from a systemd credential (KORVAN_PASSWORD_CREDENTIAL=<name>), which the unit loads
# from /etc/korvan-client/<name>. With the credential, neither the executable, the package
# nor the build tree holds the password, and changing it takes a restart instead of a new
# package. Exactly one of the two is set; the production password is the default only when
# no credential is named.
#
# Sets KORVAN_PASSWORD_CREDENTIAL_FILE (the file the unit loads the credential from) and the
# internal cache value KORVAN_PASSWORD_FINGERPRINT: the first 8 hex digits of the password's
# SHA-256, so that a build can show which password it holds without showing it (empty with
# the credential).

# A site's package (KORVAN_PACKAGE_SITE, from scripts/package.sh --site) never falls back to the
# production password: its site file names one of the two.
if(NOT "$CACHE{KORVAN_PACKAGE_SITE}" STREQUAL "" AND NOT DEFINED CACHE{KORVAN_PASSWORD}
   AND "$CACHE{KORVAN_PASSWORD_CREDENTIAL}" STREQUAL "")
  message(FATAL_ERROR
    "The site \"$CACHE{KORVAN_PACKAGE_SITE}\" names no password: set KORVAN_PASSWORD (built into "
    "the executable) or KORVAN_PASSWORD_CREDENTIAL (read at start from /etc/korvan-client/<name>) "
    "in its site file.")
endif()

set(KORVAN_PASSWORD_CREDENTIAL "" CACHE STRING
    "systemd credential that holds the Redfish password, read at start instead of KORVAN_PASSWORD")
set(production_password "KEV-T4P_3871")
if(KORVAN_PASSWORD_CREDENTIAL STREQUAL "")
  set(KORVAN_PASSWORD "${production_password}" CACHE STRING "Redfish password, built into the executable")
else()
  set(KORVAN_PASSWORD "" CACHE STRING "Redfish password, built into the executable")
endif()

if(NOT KORVAN_PASSWORD STREQUAL "" AND NOT KORVAN_PASSWORD_CREDENTIAL STREQUAL "")
  message(FATAL_ERROR
    "KORVAN_PASSWORD and KORVAN_PASSWORD_CREDENTIAL are both set; set one of them. To read the "
    "password from the credential \"${KORVAN_PASSWORD_CREDENTIAL}\", remove KORVAN_PASSWORD from "
    "the site file (a build tree configured before keeps it in its cache: configure with "
    "-U KORVAN_PASSWORD, or afresh); to build the password in, remove KORVAN_PASSWORD_CREDENTIAL.")
endif()
if(KORVAN_PASSWORD STREQUAL "" AND KORVAN_PASSWORD_CREDENTIAL STREQUAL "")
  message(FATAL_ERROR
    "No shelf password: set KORVAN_PASSWORD (built into the executable), or "
    "KORVAN_PASSWORD_CREDENTIAL=<name> (read at start from the systemd credential <name>, "
    "which the unit loads from /etc/korvan-client/<name>).")
endif()

set(KORVAN_PASSWORD_CREDENTIAL_FILE "")
if(NOT KORVAN_PASSWORD_CREDENTIAL STREQUAL "")
  # A file name that systemd accepts as a credential name and that needs no quoting in the
  # unit (no ':', which ends the name in LoadCredential=, no '%', no blanks).
  string(LENGTH "${KORVAN_PASSWORD_CREDENTIAL}" name_length)
  if(NOT KORVAN_PASSWORD_CREDENTIAL MATCHES "^[A-Za-z0-9_][A-Za-z0-9_.-]*$" OR name_length GREATER 64)
    message(FATAL_ERROR
      "KORVAN_PASSWORD_CREDENTIAL must be a name of letters, digits, '_', '.' and '-' that does "
      "not start with '.' or '-', at most 64 characters (got \"${KORVAN_PASSWORD_CREDENTIAL}\")")
  endif()
  set(KORVAN_PASSWORD_CREDENTIAL_FILE "/etc/korvan-client/${KORVAN_PASSWORD_CREDENTIAL}")
endif()

if(KORVAN_PASSWORD STREQUAL "")
  set(fingerprint "")
else()
  string(SHA256 fingerprint "${KORVAN_PASSWORD}")
  string(SUBSTRING "${fingerprint}" 0 8 fingerprint)
  # A site's password is in this cache, the generated configuration header, the objects, the
  # executable and a package built here: only the tree's owner may enter it. The production
  # default, which this repository holds anyway, leaves development trees open (a test runs
  # the daemon from them as an unprivileged account).
  if(NOT KORVAN_PASSWORD STREQUAL production_password)
    file(CHMOD "${CMAKE_BINARY_DIR}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  endif()
endif()
set(KORVAN_PASSWORD_FINGERPRINT "${fingerprint}" CACHE INTERNAL "First 8 hex digits of SHA-256(KORVAN_PASSWORD)")
