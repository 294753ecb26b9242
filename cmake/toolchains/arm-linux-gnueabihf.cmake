# Cross build for 32-bit ARM Linux (hard float) with Debian's
# g++-arm-linux-gnueabihf; tests run under qemu-user, called explicitly since
# no binfmt handler can be assumed. Another ILP32 ARM target than the device,
# so the layout of our records is exercised where pointers are 4 bytes.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ORVID_ARM_SYSROOT /usr/arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Libraries and packages come from the ARM sysroot only, never from the
# machine's own (x86) ones; programs such as pkg-config from the machine.
set(CMAKE_FIND_ROOT_PATH ${ORVID_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L makes qemu load the ARM dynamic loader and libraries from the sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;${ORVID_ARM_SYSROOT})
