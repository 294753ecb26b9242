#!/usr/bin/env bash
# Checks that each public header compiles on its own, without a single
# diagnostic, as C11 and as C++17: derived modules include them from either.
set -euo pipefail
source "$(dirname "$0")/lib/header_tu.sh"

strict=(-Wall -Wextra -Werror -pedantic -fsyntax-only "${ORVID_INCLUDE_FLAGS[@]}")
failed=0
for header in "${ORVID_HEADERS[@]}"; do
    compile_header_tu "$header" c gcc -std=c11 "${strict[@]}" || failed=1
    compile_header_tu "$header" c++ g++ -std=c++17 "${strict[@]}" || failed=1
done
if [[ $failed -ne 0 ]]; then
    echo "check_headers_c: FAILED"
    exit 1
fi
echo "check_headers_c: all headers compile cleanly as C11 and C++17"
