# Android's log library, the one source of __android_log_print in every
# build: the NDK's liblog.so on the device, Debian's build of the same off it
# (package android-liblog-dev: <android/log.h> in include/android, liblog.so.0
# in the multiarch library folder's android/ subfolder, no pkg-config file).
# Defines the imported target orvid::liblog (the library and its header) and
# ORVID_LIBLOG_DIR, the folder that holds it at run time.
#
# ORVID_LIBLOG_PACKAGE names what to install when it is missing; a toolchain
# file may set it (the ARM cross build takes liblog from elsewhere).
if(TARGET orvid::liblog)
    return()
endif()

if(NOT ORVID_LIBLOG_PACKAGE)
    if(ANDROID)
        set(ORVID_LIBLOG_PACKAGE "the NDK (its sysroot's liblog.so)")
    else()
        set(ORVID_LIBLOG_PACKAGE "Debian's android-liblog-dev (apt-get install android-liblog-dev)")
    endif()
endif()

find_path(ORVID_LIBLOG_INCLUDE_DIR android/log.h PATH_SUFFIXES android
          DOC "Folder holding Android's android/log.h")
find_library(ORVID_LIBLOG_LIBRARY NAMES log PATH_SUFFIXES android
             DOC "Android's log library (liblog.so)")
if(NOT ORVID_LIBLOG_INCLUDE_DIR OR NOT ORVID_LIBLOG_LIBRARY)
    message(FATAL_ERROR "Android's log library was not found (header android/log.h: "
                        "${ORVID_LIBLOG_INCLUDE_DIR}; library liblog.so: ${ORVID_LIBLOG_LIBRARY}). "
                        "Install ${ORVID_LIBLOG_PACKAGE}.")
endif()

# Linked by its path, so what the library needs is liblog's soname
# (liblog.so.0 from Debian, liblog.so from the NDK), never a path.
add_library(orvid::liblog SHARED IMPORTED)
set_target_properties(orvid::liblog PROPERTIES
    IMPORTED_LOCATION ${ORVID_LIBLOG_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${ORVID_LIBLOG_INCLUDE_DIR})

get_filename_component(ORVID_LIBLOG_DIR ${ORVID_LIBLOG_LIBRARY} DIRECTORY)
