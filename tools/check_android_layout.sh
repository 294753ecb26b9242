#!/usr/bin/env bash
# Compiles each public header for 32-bit ARM Android, where the headers'
# static asserts pin every host record field to the offset the device's host
# uses, and the exported own records to their fields' offsets and sizes. Syntax only, against our own minimal platform headers in
# tools/android-abi/include (no Android NDK is needed). Set
# NYX_HOST_INCLUDE_DIR to check another copy of nyx_host.h.
set -euo pipefail
source "$(dirname "$0")/lib/header_tu.sh"

abi="$ORVID_ROOT/tools/android-abi"
android=(--target=armv7a-linux-androideabi -ffreestanding -fsyntax-only -nostdlibinc
         -isystem "$abi/include" -include "$abi/require_android_arm32.h"
         -Wall -Wextra -Werror -pedantic "${ORVID_INCLUDE_FLAGS[@]}")
failed=0
for header in "${ORVID_HEADERS[@]}"; do
    compile_header_tu "$header" c clang -std=c11 "${android[@]}" || failed=1
    compile_header_tu "$header" c++ clang++ -std=c++17 "${android[@]}" || failed=1
done
if [[ $failed -ne 0 ]]; then
    echo "check_android_layout: FAILED"
    exit 1
fi
echo "check_android_layout: host and own record layout holds for armv7a Android (C11 and C++17)"
