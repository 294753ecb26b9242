#!/usr/bin/env bash
# Weakens the slots' lock-free protocol one way at a time, in a copy of the
# tree, builds it (a copy that does not build is BROKEN, never caught), runs a
# check against each weakened copy and expects it to fail; and runs the same
# check on the tree as it is and expects it to pass. Copies run N at a time.
# Prints one line per mutant, CAUGHT, MISSED or BROKEN, and exits 1 when one
# was not caught or the tree itself failed.
#
#   tools/model_mutants.sh [-j N] [model|probe|suite|tsan] [mutant number ...]
#
# MUTANTS_EVERY_SCENARIO=1 runs every mutant on all the model's scenarios.
# -j: copies checked at once (default: the processors, at most 4, for the
# machine is shared); each builds with its share of 8 jobs.
# model (the default): the Relacy model check (model/, needs relacy-dev);
# probe: the stress probe of a slot handed between identities
# (HandoverProbe in tests/stress), in a Debug build of the copy;
# suite: the default suite but the probe; tsan: the stress tests but the
# probe under ThreadSanitizer.
# With no number given, every mutant runs; `tools/model_mutants.sh list`
# names them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
((jobs > 4)) && jobs=4
if [[ ${1:-} == -j ]]; then
    jobs=$2
    shift 2
elif [[ ${1:-} == -j* ]]; then
    jobs=${1#-j}
    shift
fi
((jobs >= 1)) || { echo "-j wants a count of 1 or more" >&2; exit 2; }
build_jobs=$((8 / jobs))
((build_jobs >= 1)) || build_jobs=1
check=${1:-model}
[[ $# -gt 0 ]] && shift
# MUTANTS_EVERY_SCENARIO=1: every mutant runs on every scenario, to see
# which scenario catches it first.
every=$([[ ${MUTANTS_EVERY_SCENARIO:-} == 1 ]] && echo True || echo False)

# The mutants: a name, then one or more edits, each the file under src/, a
# regular expression that must match there exactly once, and its
# replacement; then, for the model check, the numbers of the scenarios that
# reach the weakened code, when only those are to run (all run otherwise).
read -r -d '' MUTANTS <<'PY' || true
RECLAIM_ANY_WALKS = ("stream/link_table_change.cpp",
    r"if \(!compare_exchange\(&table->state, uint32_t\{kTableRetired\}, uint32_t\{kTableReclaiming\},\n\s*Order::seq_cst\)\)",
    "const uint32_t seen = load(&table->state, Order::seq_cst);\n"
    "    if ((seen & kPhaseMask) != kTableRetired ||\n"
    "        !compare_exchange(&table->state, seen, uint32_t{kTableReclaiming}, Order::seq_cst))")
MUTANTS = [
    ("a retired table reclaimed by the first of its walks to let go, while an older walk holds it", [
        ("stream/held_links.h",
         r"if \(sub_fetch\(&table->state, kTableWalk, Order::seq_cst\) == kTableRetired\)",
         "if ((sub_fetch(&table->state, kTableWalk, Order::seq_cst) & kPhaseMask) == kTableRetired)"),
        RECLAIM_ANY_WALKS]),
    ("a retired table reclaimed by its change while walks hold it", [
        ("stream/link_table_change.cpp",
         r"if \(add_fetch\(&table->state, uint32_t\{kTableRetired - kTableLive\}, Order::seq_cst\) ==\n\s*kTableRetired\)",
         "if ((add_fetch(&table->state, uint32_t{kTableRetired - kTableLive}, Order::seq_cst) & kPhaseMask) == kTableRetired)"),
        RECLAIM_ANY_WALKS]),
    ("a walk's hold not validated: the slot not read again once the walk counts itself", [
        ("stream/held_links.h",
         r"LinkTable \*now = read_published\(internal, index\);",
         "LinkTable *now = published;\n            (void)internal;\n            (void)index;")]),
    ("a walk's hold validated against the next slot's table", [
        ("stream/held_links.h",
         r"LinkTable \*now = read_published\(internal, index\);",
         "LinkTable *now = read_published(internal, (index + 1) % BASE_PORT_MAX_STREAMS);")]),
    ("the slot read again before the walk counts itself on the table", [
        ("stream/held_links.h",
         r"add_fetch\(&published->state, kTableWalk, Order::seq_cst\);\n((?:\s*/\*(?:[^*]|\*[^/])*\*/\n)?)\s*LinkTable \*now = read_published\(internal, index\);",
         "LinkTable *now = read_published(internal, index);\n            add_fetch(&published->state, kTableWalk, Order::seq_cst);")]),
    ("a walk not counted on the table it holds", [
        ("stream/held_links.h",
         r"add_fetch\(&published->state, kTableWalk, Order::seq_cst\)",
         "add_fetch(&published->state, 0u, Order::seq_cst)"),
        ("stream/held_links.h",
         r"sub_fetch\(&table->state, kTableWalk, Order::seq_cst\)",
         "sub_fetch(&table->state, 0u, Order::seq_cst)")]),
    ("the last walk to let go of a retired table leaves it retired", [
        ("stream/held_links.h",
         r"reclaim_if_unheld\(table\);",
         "(void)table;")]),
    ("a change that retires a table no walk holds leaves it retired", [
        ("stream/link_table_change.cpp",
         r"kTableRetired\)\n\s*reclaim_if_unheld\(table\);",
         "kTableRetired)\n        (void)table;")]),
    ("a walk that finds its slot's table replaced gives up instead of holding the new one", [
        ("stream/held_links.h",
         r"published = now;",
         "published = 0;"),
        ("stream/held_links.h",
         r"return pin_slot_again\(internal, identity, published\);",
         "HeldLinks::release(published);\n        return nullptr;")]),
    ("a new slot's table published before its identity and length are written", [
        ("stream/link_table_change.cpp",
         r"table->identity.set\(identity\);\n\s*store\(&table->extent, make_extent\(0, 0\), Order::relaxed\);\n\s*publish_table\(internal_of\(owner\), index_of\(owner, slot\), table\);",
         "publish_table(internal_of(owner), index_of(owner, slot), table);\n"
         "    table->identity.set(identity);\n"
         "    store(&table->extent, make_extent(0, 0), Order::relaxed);")]),
    ("a link's longer length published before its entry is written", [
        ("stream/link_table_change.cpp",
         r"write_entry\(table, length, linked_\);\n\s*store\(&table->extent, make_extent\(length \+ 1, extent_removals\(extent\)\), Order::release\);",
         "store(&table->extent, make_extent(length + 1, extent_removals(extent)), Order::release);\n    write_entry(table, length, linked_);")]),
    ("a link's longer length published with a relaxed store", [
        ("stream/link_table_change.cpp",
         r"store\(&table->extent, make_extent\(length \+ 1, extent_removals\(extent\)\), Order::release\)",
         "store(&table->extent, make_extent(length + 1, extent_removals(extent)), Order::relaxed)")]),
    ("a walk reads its table's length relaxed", [
        ("stream/held_links.h",
         r"LinksRead\(pinned, load\(&pinned->extent, Order::acquire\)\)",
         "LinksRead(pinned, load(&pinned->extent, Order::relaxed))")]),
    ("a link that fails after taking a copy of a full table keeps the copy", [
        ("stream/link_table_change.cpp",
         r"discard_table\(replacement\);",
         "(void)replacement;")]),
    ("a link whose partner fails keeps the copy it took of a full table", [
        ("stream/link_table_change.cpp",
         r"if \(replacement_ != nullptr\)\n\s*discard_table\(replacement_\);",
         "(void)replacement_;")]),
    ("walks visit removed links", [
        ("stream/held_links.h",
         r"return removed_at != 0 && removed_at <= removals;",
         "return false && removed_at != 0 && removed_at <= removals;")]),
    ("a removal numbered as the one before it: the first never takes", [
        ("stream/link_table_change.cpp",
         r"const uint32_t removal = extent_removals\(extent\) \+ 1;",
         "const uint32_t removal = extent_removals(extent);")]),
    ("a released slot's table left published", [
        ("stream/link_table_change.cpp",
         r"store\(&internal_of\(owner\)->slot_table\[index\], static_cast<LinkTable \*>\(nullptr\),\n\s*Order::seq_cst\);",
         "(void)index;")]),
    ("the arrival chain not consulted for a comeback", [
        ("event/arrivals.cpp",
         r"if \(same_arrival\(\*outer, arrival\)\)",
         "if (false && same_arrival(*outer, arrival))")]),
    ("the nesting limit not counted", [
        ("event/arrivals.cpp",
         r"\n\s*depth\+\+;",
         "")]),
    ("the arrival chain's head cleared on leaving instead of restored to the outer arrival", [
        ("event/arrivals.h",
         r"~ArrivalChain\(\) \{ \*head_ = frame_\.outer; \}",
         "~ArrivalChain() { *head_ = nullptr; }")]),
    ("the divert's hold: the second to mark it does not free the record", [
        ("stream/pending_ack.h",
         r"return \(or_fetch\(&record->hold, end, Order::seq_cst\) & ~end\) != 0;",
         "return (or_fetch(&record->hold, end, Order::seq_cst) & ~end) != 0 && false;")]),
    ("the divert's hold: the first to mark it frees the record too", [
        ("stream/pending_ack.h",
         r"return \(or_fetch\(&record->hold, end, Order::seq_cst\) & ~end\) != 0;",
         "return (or_fetch(&record->hold, end, Order::seq_cst) & ~end) != 0 || true;")]),
    ("the divert's hold word marked relaxed", [
        ("stream/pending_ack.h",
         r"or_fetch\(&record->hold, end, Order::seq_cst\)",
         "or_fetch(&record->hold, end, Order::relaxed)")]),
    ("a record left to its answers read by its divert after settling", [
        ("event/divert_record.h",
         r"if \(settled != Settled::owed_later\)\n\s*free_pending_ack\(&record->exported\);",
         "if (settled != Settled::owed_later)\n            free_pending_ack(&record->exported);\n"
         "        else\n            (void)sends_of(record)->owed.get();")]),
    ("an acknowledgement counted without the sink port's pending_lock", [
        ("event/buf_divert_ack.cpp",
         r"orvid::MutexLock pending\(orvid::internal_of\(sink\)->pending_lock\);",
         "")]),
    ("the drain frees a record its divert still holds", [
        ("stream/pending_ack.cpp",
         r"if \(mark_hold_end\(record_of\(record\), kDroppedByDrain\)\)",
         "if (mark_hold_end(record_of(record), kDroppedByDrain) || true)")]),
    ("the divert settles its answers without pending_lock", [
        ("event/divert_record.h",
         r"MutexLock pending\(internal_of\(priv\)->pending_lock\);\n(\s*)settled = settle_listed",
         "settled = settle_listed")]),
    ("the release drains before it lowers the reserved count", [
        ("stream/pending_ack.cpp",
         r"store_reserved_count\(priv, reserved\);\n\s*if \(reserved == 0\)\n\s*drain_pending_acks\(port\);",
         "if (reserved == 0)\n        drain_pending_acks(port);\n    store_reserved_count(priv, reserved);")]),
    ("a failed link leaves its host node in the list", [
        ("stream/link_table_change.cpp",
         r"slot_->int_link_list = nyx_list_remove\(built_head_, linked_\);",
         "(void)built_head_;")]),
    ("a link publishes its copy and leaves the full table live", [
        ("stream/link_table_change.cpp",
         r"retire_table\(full\);",
         "(void)full;")]),
    ("a forward takes the mirrored identity for the held table's own", [
        ("stream/held_links.h",
         r"return held->identity.get\(\) == identity;",
         "(void)identity;\n    return held != nullptr;")]),
    ("an acknowledgement's dirty flag merged only when it completes the record", [
        ("event/buf_divert_ack.cpp",
         r"if \(ack->buf_dirty != 0\)\n\s*record->buf_dirty = 1;( /\*.*\*/)?\n(\s*)if \(record->ack_count != 0\)\n\s*return Counted::owed_more;",
         "if (record->ack_count != 0)\n        return Counted::owed_more;\n"
         "    if (ack->buf_dirty != 0)\n        record->buf_dirty = 1;")], [22]),
    ("a record the drain took while it owed answered in place", [
        ("event/divert_record.h",
         r"const bool in_place = settled == Settled::in_place;",
         "const bool in_place = settled == Settled::in_place || settled == Settled::dropped_owing;")],
     [23]),
    ("an event of the wrong direction taken as one of the port's own", [
        ("event/dispatch.cpp",
         r"event->direction != Port::accepted_direction\)",
         "false)")], [21]),
    ("a divert accepted at a source port", [
        ("event/buf_divert.cpp",
         r"if \(port->direction == NYX_PORT_SRC\) \{",
         "if (false) {")], [21]),
    ("a comeback matched on the event alone, whatever port it arrives at", [
        ("event/arrivals.cpp",
         r"return a.event == b.event && a.port == b.port &&",
         "return a.event == b.event &&")], [26]),
    ("a port destroyed while it still holds a stream", [
        ("frame/port.cpp",
         r"if \(held != 0\) \{",
         "if (false) {")], [25]),
    ("a module ended while its ports live", [
        ("frame/module.cpp",
         r"if \(live != 0\) \{",
         "if (false) {")], [25]),
    ("the module's exported forward sends nothing", [
        ("event/forward.cpp",
         r"return base_port_fwd_event_to_intlinks\(port, event\);",
         "return port == nullptr ? base_port_fwd_event_to_intlinks(port, event) : 0;")], [20]),
    ("the last acknowledgement keeps its record when its send upstream is refused", [
        ("event/buf_divert_ack.cpp",
         r"if \(owned != nullptr\)\n(\s*)orvid::free_pending_ack\(owned\);",
         "if (owned != nullptr && sent)\n        orvid::free_pending_ack(owned);")], [24]),
    ("an answer counted off a send that no longer owes one", [
        ("stream/pending_ack.h",
         r"if \(send->owed.get\(\) &&",
         "if (true &&")], [24]),
    ("a forward failing at a source port answered as sent", [
        ("event/dispatch.cpp",
         r"constexpr orvid::EntryRoute kSrcForward\{NYX_FALSE, nullptr, nullptr,\n\s*across_the_module<log_src_forward_failed>\};",
         "constexpr orvid::EntryRoute kSrcForward{NYX_FALSE, nullptr, nullptr,\n"
         "    [](nyx_port *port, nyx_event *event) {\n"
         "        (void)across_the_module<log_src_forward_failed>(port, event);\n"
         "        return int32_t{NYX_TRUE};\n"
         "    }};")], [21]),
]
PY

if [[ $check == list ]]; then
    python3 -c "$MUTANTS
for i, m in enumerate(MUTANTS, 1):
    print(i, m[0] + (' (scenarios %s)' % ', '.join(map(str, m[2])) if len(m) > 2 else ''))"
    exit 0
fi

count=$(python3 -c "$MUTANTS
print(len(MUTANTS))")
numbers=("$@")
[[ ${#numbers[@]} -eq 0 ]] && numbers=($(seq 1 "$count"))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# copy_tree DIR: the sources the checks build from, without build trees.
copy_tree() {
    mkdir -p "$1"
    tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$1" -xf -
}

apply_mutant() { # tree number
    python3 - "$1/src" "$2" <<EOF
import re, sys
$MUTANTS
src, number = sys.argv[1], int(sys.argv[2])
name, edits = MUTANTS[number - 1][:2]
for path, pattern, replacement in edits:
    text = open(f"{src}/{path}").read()
    found = len(re.findall(pattern, text))
    if found != 1:
        sys.exit(f"mutant {number} ({name}): {found} matches in {path}")
    open(f"{src}/{path}", "w").write(re.sub(pattern, lambda m: replacement, text))
EOF
}

# build_check TREE: 0 when the copy builds.
build_check() {
    local tree=$1
    case $check in
    model)
        cmake -S "$tree/model" -B "$tree/build/model" -G Ninja >/dev/null &&
            cmake --build "$tree/build/model" -j"$build_jobs" >/dev/null
        ;;
    probe)
        cmake -S "$tree" -B "$tree/build/default" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DORVID_BUILD_TESTS=ON -DORVID_BUILD_BENCH=OFF >/dev/null &&
            cmake --build "$tree/build/default" -j"$build_jobs" --target test_stress >/dev/null
        ;;
    suite)
        cmake -S "$tree" -B "$tree/build/default" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DORVID_BUILD_TESTS=ON -DORVID_BUILD_BENCH=OFF >/dev/null &&
            cmake --build "$tree/build/default" -j"$build_jobs" >/dev/null
        ;;
    tsan)
        cmake -S "$tree" -B "$tree/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DORVID_BUILD_TESTS=ON -DORVID_BUILD_BENCH=OFF \
            -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
            -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
            -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null &&
            cmake --build "$tree/build/tsan" -j"$build_jobs" --target test_stress >/dev/null
        ;;
    *)
        echo "unknown check: $check" >&2
        return 2
        ;;
    esac
}

# run_check TREE [stop [scenario ...]]: 0 when the check passes on the
# built copy; with stop, the model check ends at its first failing run, and
# runs only the scenarios named, when any are.
run_check() {
    local tree=$1 stop=${2:-} scenario
    shift $(($# < 2 ? $# : 2))
    case $check in
    model)
        if (($# == 0)); then
            "$tree/build/model/ppbase_model_check" ${stop:+-x} "${MODEL_ITERATIONS:-20000}" \
                >"$tree/check.log" 2>&1
            return
        fi
        : >"$tree/check.log"
        for scenario in "$@"; do
            "$tree/build/model/ppbase_model_check" ${stop:+-x} "${MODEL_ITERATIONS:-20000}" -1 \
                "$scenario" >>"$tree/check.log" 2>&1 || return 1
        done
        ;;
    probe)
        "$tree/build/default/tests/stress/test_stress" --gtest_filter='HandoverProbe.*' \
            >"$tree/check.log" 2>&1
        ;;
    suite)
        ctest --test-dir "$tree/build/default" -j"$build_jobs" -E '^HandoverProbe' \
            --output-on-failure >"$tree/check.log" 2>&1
        ;;
    tsan)
        ctest --test-dir "$tree/build/tsan" -j"$build_jobs" -R '^(Stress|DrainRegression)' \
            --output-on-failure >"$tree/check.log" 2>&1
        ;;
    esac
}

# check_mutant NUMBER: its verdict in $work/result-NUMBER.
check_mutant() {
    local number=$1 tree=$work/mutant-$1 out=$work/result-$1 name scenarios
    name=$(python3 -c "$MUTANTS
print(MUTANTS[$number - 1][0])")
    scenarios=$(python3 -c "$MUTANTS
m = MUTANTS[$number - 1]
print(' '.join(map(str, m[2])) if len(m) > 2 and not $every else '')")
    copy_tree "$tree"
    if ! apply_mutant "$tree" "$number" 2>"$out.err"; then
        echo "BROKEN $number: $name (does not apply: $(cat "$out.err"))" >"$out"
    elif ! build_check "$tree" >"$out.err" 2>&1; then
        echo "BROKEN $number: $name (does not build)" >"$out"
    elif run_check "$tree" stop $scenarios; then
        echo "MISSED $number: $name" >"$out"
    else
        {
            echo "CAUGHT $number: $name"
            # The failing run, with what Relacy or the probe reported.
            grep -E '^FAIL|ASSERT FAILED \(|^[A-Z][A-Z ]+ \(|reached B|^\s+[0-9]+ - |WARNING: ThreadSanitizer|ERROR: AddressSanitizer' \
                "$tree/check.log" | sort | uniq -c | sed 's/^/    /'
        } >"$out"
    fi
    rm -rf "$tree"
}

# check_as_is: the tree itself must pass, every run of it.
check_as_is() {
    local tree=$work/as-is out=$work/result-as-is
    copy_tree "$tree"
    if build_check "$tree" >"$out.err" 2>&1 && run_check "$tree"; then
        echo "PASSED the tree as it is" >"$out"
    else
        {
            echo "FAILED the tree as it is"
            tail -20 "$tree/check.log" 2>/dev/null || cat "$out.err"
        } >"$out"
    fi
    rm -rf "$tree"
}

started=$SECONDS
running=0
for job in as-is "${numbers[@]}"; do
    if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
    fi
    if [[ $job == as-is ]]; then
        check_as_is &
    else
        check_mutant "$job" &
    fi
    running=$((running + 1))
done
wait || true

status=0
for number in "${numbers[@]}"; do
    cat "$work/result-$number"
    grep -q '^CAUGHT' "$work/result-$number" || status=1
done
cat "$work/result-as-is"
grep -q '^PASSED' "$work/result-as-is" || status=1
echo "${#numbers[@]} mutants, $jobs at a time, in $((SECONDS - started)) s"
exit $status
