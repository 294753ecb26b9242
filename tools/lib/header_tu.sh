# Shared by the header checks: the public headers, where to find them, and a
# compile of one header alone as a one-line translation unit.
# Source it; it sets ORVID_ROOT, ORVID_HEADERS and ORVID_INCLUDE_FLAGS.
#
# NYX_HOST_INCLUDE_DIR replaces host/ as the directory nyx_host.h is taken
# from, e.g. to try an altered copy of it.

ORVID_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ORVID_HEADERS=(base_module.h base_port.h nyx_host.h)
ORVID_INCLUDE_FLAGS=(-I "$ORVID_ROOT/include" -I "${NYX_HOST_INCLUDE_DIR:-$ORVID_ROOT/host}")

# compile_header_tu <header> <c|c++> <compiler> [flags...]
# Compiles `#include "<header>"` in an empty directory, so only the include
# flags can find it. Fails, printing the diagnostics, when the compiler fails
# or says anything at all.
compile_header_tu() {
    local header=$1 lang=$2
    shift 2
    local dir out status=0
    dir=$(mktemp -d)
    printf '#include "%s"\n' "$header" >"$dir/tu"
    out=$("$@" -x "$lang" "$dir/tu" 2>&1) || status=$?
    rm -rf "$dir"
    if [[ $status -ne 0 || -n $out ]]; then
        printf 'FAIL %-14s as %-3s (%s)\n%s\n' "$header" "$lang" "$1" "$out"
        return 1
    fi
    printf 'ok   %-14s as %-3s (%s)\n' "$header" "$lang" "$1"
}
