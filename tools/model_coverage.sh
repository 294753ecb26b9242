#!/usr/bin/env bash
# Which functions of src/ the model check never runs, held against the list
# of those the tree declares with the reason the model does not run them
# (model/never_run.txt). Builds the model with gcov's counters in
# build/model-coverage, runs every scenario briefly, reads gcov's
# per-function and per-line results for every file under src/ (headers
# included) and prints the never-run functions by file. Exits 1 when a
# function is never run and not declared, when a declared one is run now or
# no longer exists, or when the model check itself fails.
#
#   tools/model_coverage.sh [random iterations] [context bound]
#
# Each scenario runs under the context-bound scheduler at one preemption and
# for 2000 iterations of the random one, the defaults: the random scheduler
# alone misses the acknowledgements whose source slot goes or loses its
# link meanwhile, and a bound of one reaches all that the check's own bounds
# reach, in seconds. The declared list holds for the defaults. ORVID_JOBS
# sets the build's jobs (6).
#
# What counts as a function, and when it is run:
#  - every function gcc emits for src/ as the library builds it (without the
#    model's layer, so module.cpp and the layer the model replaces count
#    too), and as the model builds it, with every inline function of a
#    header kept even where nothing calls it (-fkeep-inline-functions, -O0);
#  - a function is run when its own counter or a line of its body (gcov
#    gives each line to the innermost function around it) ran, so that a
#    function inlined into its callers everywhere (always_inline) counts by
#    its lines;
#  - a template counts once for all its instances: its name has its
#    template arguments dropped (<>) and its parameters too (...), and it is
#    run when any instance is. A template the library never instantiates has
#    no code and is not counted;
#  - the library's build and the model's build of one function are one
#    function, by name or by the place of its name in the source; the names
#    shown are the library's build's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
iterations=${1:-2000}
bound=${2:-1}
build=build/model-coverage
declared=model/never_run.txt

cmake -S model -B "$build" -G Ninja -DORVID_MODEL_COVERAGE=ON >/dev/null
cmake --build "$build" -j "${ORVID_JOBS:-6}" >"$build/build.log" 2>&1 || {
    tail -n 40 "$build/build.log" >&2
    exit 1
}

# Counters from an earlier run would add up with this one's.
find "$build" -name '*.gcda' -delete
started=$SECONDS
"$build"/ppbase_model_check "$iterations" "$bound" >"$build/model_check.log" || {
    grep FAIL "$build/model_check.log" >&2
    echo "the model check failed under coverage (log: $build/model_check.log)" >&2
    exit 1
}
echo "model check: every scenario, context bound $bound and $iterations random iterations," \
    "$((SECONDS - started)) s"

# One JSON record per notes file: the model's with their counters, the
# library's with none (gcov reads them as never run, and says so: that
# line alone is expected).
(cd "$build" && find CMakeFiles -name '*.gcno' -print0 | sort -z |
    xargs -0 gcov --json-format --stdout 2>gcov.stderr) >"$build/gcov.json"
grep -v '^CMakeFiles/ppbase_library_notes.dir/.*cannot open data file' "$build/gcov.stderr" >&2 ||
    true

python3 - "$root" "$build/gcov.json" "$declared" <<'PY'
import json
import os
import sys

root, gcov_json, declared_path = sys.argv[1:4]
src = os.path.join(root, "src") + os.sep


def elide_templates(name):
    """The name with each template argument list emptied."""
    out, depth = [], 0
    for i, ch in enumerate(name):
        if ch == "<" and not name[:i].endswith("operator"):
            if depth == 0:
                out.append("<")
            depth += 1
        elif ch == ">" and depth > 0:
            depth -= 1
            if depth == 0:
                out.append(">")
        elif depth == 0:
            out.append(ch)
    return "".join(out)


ANON = "(anonymous namespace)"


def display_name(demangled):
    """A function's name as the declared list writes it: no return type;
    for a template, or a member or lambda of one, no template arguments and
    no parameters, so that all its instances share it."""
    templated = "<" in demangled.replace("operator<", "")
    name = elide_templates(demangled).replace(ANON, "\0")
    out, depth, brace, group = [], 0, 0, []
    for i, ch in enumerate(name):
        if ch == "{":
            brace += 1
        elif ch == "}":
            brace -= 1
        if brace == 0 and ch == "(" and not "".join(out).endswith("operator"):
            depth += 1
            if depth == 1:
                group = []
                continue
        if brace == 0 and ch == ")" and depth > 0:
            depth -= 1
            if depth == 0:
                out.append("(...)" if templated else "(" + "".join(group) + ")")
                continue
        (group if depth > 0 else out).append(ch)
    name = "".join(out)
    params = name.find("(")
    head = name[:params] if params >= 0 else name
    cut = head.rfind(" ")
    if cut >= 0:
        name = name[cut + 1:]
    return name.replace("\0", ANON)


# Every function record of a file under src/: (build, file, line, column,
# name, run).
records = []
with open(gcov_json) as stream:
    for doc in map(json.loads, stream):
        build = "library" if "ppbase_library_notes.dir" in doc["data_file"] else "model"
        for entry in doc["files"]:
            path = os.path.realpath(os.path.join(doc["current_working_directory"], entry["file"]))
            if not path.startswith(src):
                continue
            relative = os.path.relpath(path, root)
            line_ran = {}
            for line in entry["lines"]:
                owner = line.get("function_name")
                line_ran[owner] = line_ran.get(owner, False) or line["count"] > 0
            for fn in entry["functions"]:
                run = fn["execution_count"] > 0 or line_ran.get(fn["name"], False)
                records.append((build, relative, fn["start_line"], fn["start_column"],
                                display_name(fn["demangled_name"]), run))

# One function: the records that share a file and a name, or a place in the
# source between the two builds. A place that holds several names within
# one build is a macro's (the log lines' table), which joins nothing.
parent = list(range(len(records)))


def find(i):
    while parent[i] != i:
        parent[i] = parent[parent[i]]
        i = parent[i]
    return i


def join(groups):
    for members in groups.values():
        for other in members[1:]:
            parent[find(other)] = find(members[0])


by_name, by_place, names_at = {}, {}, {}
for i, (build, relative, line, column, name, _) in enumerate(records):
    by_name.setdefault((relative, name), []).append(i)
    by_place.setdefault((relative, line, column), []).append(i)
    names_at.setdefault((build, relative, line, column), set()).add(name)
join(by_name)
join({place: members for place, members in by_place.items()
      if all(len(names_at.get((build,) + place, ())) <= 1 for build in ("library", "model"))})

if not any(r[0] == "model" and r[5] for r in records):
    sys.exit("gcov gave no counts for the model's build of src/")

functions = {}
for i in range(len(records)):
    functions.setdefault(find(i), []).append(records[i])


def identity(members):
    library = sorted(r[4] for r in members if r[0] == "library")
    return (members[0][1], library[0] if library else sorted(r[4] for r in members)[0])


never_run = {}
for members in functions.values():
    if not any(r[5] for r in members):
        in_model = any(r[0] == "model" for r in members)
        never_run[identity(members)] = in_model
known = {identity(members) for members in functions.values()}

declared = {}
with open(declared_path) as stream:
    for number, text in enumerate(stream, 1):
        text = text.strip()
        if not text or text.startswith("#"):
            continue
        fields = [field.strip() for field in text.split(" | ")]
        if len(fields) != 3 or not all(fields):
            sys.exit(f"{declared_path}:{number}: want 'file | function | reason'")
        declared[(fields[0], fields[1])] = fields[2]

files = sorted({f for f, _ in never_run} | {f for f, _ in declared})
for relative in files:
    rows = []
    for (f, name), in_model in sorted(never_run.items()):
        if f == relative:
            where = "" if in_model else " (not built into the model)"
            reason = declared.get((f, name))
            rows.append(f"  {name}{where}: " + (reason if reason else "NOT DECLARED"))
    for (f, name) in sorted(declared):
        if f == relative and (f, name) not in never_run:
            state = "RUN NOW" if (f, name) in known else "NO SUCH FUNCTION"
            rows.append(f"  {name}: declared, but {state}")
    print(relative)
    print("\n".join(rows))

undeclared = [k for k in never_run if k not in declared]
stale = [k for k in declared if k not in never_run]
print(f"{len(functions)} functions of src/, {len(functions) - len(never_run)} run by the model, "
      f"{len(never_run)} never run; {len(undeclared)} of them not declared, "
      f"{len(stale)} declared but run or gone")
if undeclared or stale:
    print(f"declare each function never run in {declared_path} with its reason, "
          "and remove each line that is no longer true")
    sys.exit(1)
PY
