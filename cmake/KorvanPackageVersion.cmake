# The package version: <project version>-1, and for a site build (KORVAN_PACKAGE_SITE, set by
# scripts/package.sh --site) -1+<site>.<hash>, <hash> being the first 8 hex digits of the
# SHA-256 of every value the build fixes. A package rebuilt with any value changed (a
# corrected password, say) thus has a version of its own, which apt installs over the old
# one, and the version shows which values a controller runs. Needs the KORVAN_* values, so it
# comes after them.
#
# Sets KORVAN_DEB_VERSION, CPACK_DEBIAN_PACKAGE_RELEASE and the internal cache value
# KORVAN_SITE_VALUES_HASH.

set(KORVAN_PACKAGE_SITE "" CACHE STRING "Site name in the package revision (1.0.0-1+<site>.<hash>)")

set(site_values "")
foreach(name KORVAN_BASE_URL KORVAN_TLS_TRUST_FILE KORVAN_USER_NAME KORVAN_PASSWORD
             KORVAN_PASSWORD_CREDENTIAL KORVAN_BUS_NAME KORVAN_OBJECT_PATH KORVAN_POLL_PERIOD_SEC)
  # Each value with its length, so that no two lists of values run together into one text.
  string(LENGTH "${${name}}" value_length)
  string(APPEND site_values "${name}=${value_length}:${${name}}\n")
endforeach()
string(SHA256 site_hash "${site_values}")
string(SUBSTRING "${site_hash}" 0 8 site_hash)
set(KORVAN_SITE_VALUES_HASH "${site_hash}" CACHE INTERNAL "First 8 hex digits of the SHA-256 of the built-in values")

if(KORVAN_PACKAGE_SITE STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
elseif(KORVAN_PACKAGE_SITE MATCHES "^[a-z0-9][a-z0-9.~+]*$")
  set(CPACK_DEBIAN_PACKAGE_RELEASE "1+${KORVAN_PACKAGE_SITE}.${KORVAN_SITE_VALUES_HASH}")
else()
  message(FATAL_ERROR "KORVAN_PACKAGE_SITE must be lower-case letters, digits, '.', '~' and '+' "
                      "(got \"${KORVAN_PACKAGE_SITE}\")")
endif()
set(KORVAN_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
