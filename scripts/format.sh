#!/usr/bin/env bash
# Formats the tree's C++ files with clang-format and the .clang-format at the root.
#   scripts/format.sh [FILE...]           format in place (every tracked .h/.cpp when none given)
#   scripts/format.sh --check [FILE...]   change nothing; list each unformatted file, exit 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is missing (scripts/setup.sh installs it)" >&2
  exit 2
fi

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(git ls-files -- '*.h' '*.cpp')
fi

if [ $check -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -n 50 -P 4 clang-format -i --style=file
  exit 0
fi

unformatted=0
for f in "${files[@]}"; do
  if ! clang-format --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    unformatted=$((unformatted + 1))
  fi
done
if [ $unformatted -ne 0 ]; then
  echo "format: $unformatted of ${#files[@]} files need scripts/format.sh" >&2
  exit 1
fi
echo "format: ${#files[@]} files formatted"
