#!/usr/bin/env bash
# Checks the shipped library's dynamic symbols: it exports exactly its sixteen
# base_* entry points, and takes the host's thirteen nyx_* functions and
# __android_log_print from the device, leaving them undefined, defining none
# and needing no other nyx_* function (the stand-in's extras are not on the
# device).
# Usage: check_exports.sh <path-to-liborvid_ppbase_module.so>
set -euo pipefail
export LC_ALL=C  # one collation for sort and comm

so=${1:?usage: check_exports.sh <path-to-liborvid_ppbase_module.so>}

exports=(
    base_module_init base_module_deinit base_module_create_ctrl base_module_set_parent
    base_module_get_ports_for_identity base_module_process_upstream_event
    base_module_process_downstream_event
    base_port_create base_port_destroy base_port_init_port_data base_port_get_stream_data
    base_port_check_sink_port_compatability base_port_int_link
    base_port_fwd_event_to_intlinks base_port_handle_buf_divert base_port_handle_buf_divert_ack
)
host_functions=(
    nyx_list_append nyx_list_find_custom nyx_list_traverse nyx_list_remove nyx_list_free_list
    nyx_module_create nyx_module_destroy nyx_module_find_type nyx_module_remove_type
    nyx_module_add_type nyx_port_create nyx_port_destroy nyx_port_send_event_to_peer
)
imports=("${host_functions[@]}" __android_log_print)

if ! table=$(nm -D "$so"); then
    echo "check_exports: FAIL: nm cannot read the dynamic symbols of $so"
    exit 1
fi

# "<type> <name>" per symbol, version suffixes dropped.
symbols=$(awk 'NF == 2 { print $1, $2 } NF == 3 { print $2, $3 }' <<<"$table" | sed 's/@.*//')
defined=$(awk '$1 != "U" && $1 != "w" && $1 != "v" { print $2 }' <<<"$symbols" |
          grep -vxE '_init|_fini|_edata|_end|__bss_start' | sort -u || true)
undefined=$(awk '$1 == "U" { print $2 }' <<<"$symbols" | sort -u)

sorted() { printf '%s\n' "$@" | sort -u; }
failures=()
fail() { failures+=("$1"); }

while read -r name; do
    [[ -n $name ]] && fail "exported but not part of the interface: $name"
done < <(comm -23 <(printf '%s\n' "$defined") <(sorted "${exports[@]}"))
while read -r name; do
    [[ -n $name ]] && fail "interface function not exported: $name"
done < <(comm -13 <(printf '%s\n' "$defined") <(sorted "${exports[@]}"))

for name in "${imports[@]}"; do
    if grep -qx "$name" <<<"$defined"; then
        fail "defined here, must come from the device: $name"
    elif ! grep -qx "$name" <<<"$undefined"; then
        fail "not taken from the device (no undefined reference): $name"
    fi
done
while read -r name; do
    [[ -n $name ]] && fail "needs a host function the device does not have: $name"
done < <(comm -23 <(grep -E '^nyx_' <<<"$undefined" || true) <(sorted "${host_functions[@]}"))

needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
liblog_needed=$(grep -F liblog <<<"$needed" || true)
if [[ -z $liblog_needed ]]; then
    fail "does not need Android's log library (liblog.so.0 or liblog.so)"
elif [[ $liblog_needed != liblog.so.0 && $liblog_needed != liblog.so ]]; then
    fail "needs the log library as '${liblog_needed//$'\n'/', '}', not as liblog.so.0 or liblog.so"
fi

if [[ ${#failures[@]} -ne 0 ]]; then
    printf 'check_exports: FAIL: %s\n' "${failures[@]}"
    echo "check_exports: FAILED for $so"
    exit 1
fi
echo "check_exports: $so exports the ${#exports[@]} base_* functions, imports the ${#imports[@]} device functions and needs $liblog_needed"
