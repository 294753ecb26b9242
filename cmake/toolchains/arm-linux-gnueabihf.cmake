# Cross build for 32-bit ARM Linux (hard float) with Debian's
# g++-arm-linux-gnueabihf; tests run under qemu-user, called explicitly since
# no binfmt handler can be assumed. Another ILP32 ARM target than the device,
# so the layout of our records is exercised where pointers are 4 bytes.
#
# One set of ARM files for linking and running, whatever else the machine
# has: the dynamic loader, C and C++ libraries of the cross sysroot
# (libc6-armhf-cross and its kin), and Android's log library unpacked from
# Debian's armhf packages into build/arm-platform/liblog without installing
# them. Never the multiarch folders (/lib/arm-linux-gnueabihf of libc6:armhf):
# a loader from one set with a C library from the other crashes threads.
# tools/prepare_arm_platform.sh makes build/arm-platform; tools/run_arm_tests.sh
# checks that every test resolves its libraries inside the set before it runs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(ORVID_ARM_SYSROOT /usr/arm-linux-gnueabihf)
get_filename_component(ORVID_ARM_PLATFORM ${CMAKE_CURRENT_LIST_DIR}/../../build/arm-platform ABSOLUTE)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

if(NOT EXISTS ${ORVID_ARM_PLATFORM}/root/lib/ld-linux-armhf.so.3)
    message(FATAL_ERROR "No ARM platform in ${ORVID_ARM_PLATFORM}: run tools/prepare_arm_platform.sh "
                        "(unpacks Debian's android-liblog-dev:armhf there)")
endif()
set(ORVID_LIBLOG_PACKAGE "android-liblog-dev:armhf, unpacked by tools/prepare_arm_platform.sh")

# Libraries and packages come from the ARM sysroot and the unpacked liblog
# only, never from the machine's own (x86) ones; programs such as pkg-config
# from the machine.
set(CMAKE_FIND_ROOT_PATH ${ORVID_ARM_SYSROOT} ${ORVID_ARM_PLATFORM}/liblog)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L makes qemu take the loader and libraries from the platform's root
# (the sysroot's, see above); liblog comes through the programs' run paths.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;${ORVID_ARM_PLATFORM}/root)
