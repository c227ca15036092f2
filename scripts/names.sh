# Sourced: the service's names on the system bus, from the one place they are defined
# (cmake/KorvanNames.cmake), as KORVAN_BUS_NAME, KORVAN_OBJECT_PATH, KORVAN_MANAGER_INTERFACE
# and KORVAN_FRESHNESS_INTERFACE.
eval "$(sed -nE 's/^set\((KORVAN_[A-Z_]+) "([^"]*)".*/\1="\2"/p' \
  "$(dirname "${BASH_SOURCE[0]}")/../cmake/KorvanNames.cmake")"
