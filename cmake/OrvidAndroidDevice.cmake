# The device build (the NDK's toolchain file, ANDROID_ABI=armeabi-v7a): the
# library is linked against the device's own log library (the NDK's
# liblog.so) and the integrator's copy of the host, libnyxhost.so, which the
# library then names as needed libraries. No stand-in, test or tool is built
# for the device.
if(NOT ANDROID_ABI STREQUAL "armeabi-v7a")
    # nyx_host.h pins the host's record layout for 32-bit ARM only.
    message(FATAL_ERROR "The device build is for ANDROID_ABI=armeabi-v7a, not '${ANDROID_ABI}'")
endif()

set(NYXHOST_LIBRARY "" CACHE FILEPATH "The device's libnyxhost.so, to link the library against")
if(NOT NYXHOST_LIBRARY)
    message(FATAL_ERROR "Set NYXHOST_LIBRARY to the path of the device's libnyxhost.so "
                        "(e.g. -DNYXHOST_LIBRARY=/path/to/libnyxhost.so)")
endif()
get_filename_component(ORVID_NYXHOST_FILE_NAME ${NYXHOST_LIBRARY} NAME)
if(NOT EXISTS ${NYXHOST_LIBRARY} OR NOT ORVID_NYXHOST_FILE_NAME STREQUAL "libnyxhost.so")
    message(FATAL_ERROR "NYXHOST_LIBRARY must be an existing file named libnyxhost.so, "
                        "not '${NYXHOST_LIBRARY}'")
endif()

# Linked as -lnyxhost, so the library needs "libnyxhost.so" by name wherever
# the host keeps it on the device.
add_library(orvid::nyxhost SHARED IMPORTED)
set_target_properties(orvid::nyxhost PROPERTIES
    IMPORTED_LOCATION ${NYXHOST_LIBRARY}
    IMPORTED_NO_SONAME TRUE)

# The log library (orvid::liblog, OrvidLiblog.cmake) is the NDK's here.
target_link_libraries(orvid_ppbase_module PRIVATE orvid::nyxhost)
