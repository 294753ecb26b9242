#!/usr/bin/env bash
# Checks that the project's own C and C++ files are formatted as .clang-format
# says, and names every file that is not. Nothing is rewritten; to format a
# file, run clang-format -i on it (the same major version: others lay some
# lines out differently).
# Usage: check_format.sh   (CLANG_FORMAT names another binary)
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$clang_format" >/dev/null 2>&1; then
    echo "check_format: $clang_format not found (Debian package clang-format-14)"
    exit 1
fi
# A style file it cannot read would otherwise name every file.
"$clang_format" --dump-config >/dev/null

# Tracked files and new ones not ignored, so that build trees never count.
dirs=(src include host platform harness tests demo bench examples fuzz tools model)
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- "${dirs[@]}" |
                     grep -E '\.(c|cc|cpp|h|hpp)$' | sort -u)

unformatted=()
for file in "${files[@]}"; do
    [[ -f $file ]] || continue # deleted but not yet committed
    if ! "$clang_format" --dry-run -Werror "$file" >/dev/null 2>&1; then
        unformatted+=("$file")
    fi
done

if [[ ${#unformatted[@]} -ne 0 ]]; then
    printf '  %s\n' "${unformatted[@]}"
    echo "check_format: ${#unformatted[@]} of ${#files[@]} files differ from .clang-format" \
         "(see one with: $clang_format --dry-run <file>)"
    exit 1
fi
echo "check_format: all ${#files[@]} files are formatted"
