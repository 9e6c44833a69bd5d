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

# In batches, in parallel: clang-format names each file it would change in its messages.
unformatted=$(printf '%s\0' "${files[@]}" |
  xargs -0 -r -n 40 -P "$(nproc)" clang-format --style=file --dry-run -Werror --ferror-limit=1 2>&1 >/dev/null |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u || true)
if [ -n "$unformatted" ]; then
  echo "$unformatted" | sed 's/^/not formatted: /'
  echo "format: $(echo "$unformatted" | wc -l) of ${#files[@]} files need scripts/format.sh" >&2
  exit 1
fi
echo "format: ${#files[@]} files formatted"
