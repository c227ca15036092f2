# The service's names on the system bus, written once. The sources read them from the header
# generated from src/dbus/BusNames.hpp.in, the bus policy and the systemd unit are configured
# from them (packaging/).
#
# The bus name and the object path are build settings (a site may choose its own); the
# interface names are those of the published interface description
# (src/dbus/com.tarvos.KyOS.powerequipment.xml), which the tests hold against the live object.
set(KORVAN_BUS_NAME "com.tarvos.KyOS.powerequipment" CACHE STRING "Well-known name on the system bus")
set(KORVAN_OBJECT_PATH "/com/tarvos/KyOS/powerequipment/powerequipmentmanager" CACHE STRING "Exported object path")
set(KORVAN_MANAGER_INTERFACE "com.tarvos.KyOS.powerequipment.powerequipmentmanager")
set(KORVAN_FRESHNESS_INTERFACE "com.tarvos.KyOS.powerequipment.Freshness")
