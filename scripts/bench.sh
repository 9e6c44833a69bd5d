#!/usr/bin/env bash
# Runs every benchmark of a Release build; each prints the ratio it is about on its last lines.
set -euo pipefail
build="${1:-build/release}"
status=0
while IFS= read -r exe; do
  echo "== ${exe#"$build"/}"
  "$exe" || status=1
done < <(find "$build/bench" -mindepth 2 -maxdepth 2 -type f -executable | sort)
exit $status
