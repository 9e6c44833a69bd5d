#!/usr/bin/env bash
# The layering check: fails when a source file includes from a layer above its own.
#   scripts/check_layers.sh [ROOT]    ROOT defaults to the tree this script is in
#
# The layers and their arrows are the fenced ```layers block of ROOT/README.md (section
# "Layout"), one line per area:
#     AREA : AREA-IT-MAY-INCLUDE-FROM ...
# An area is a path prefix: a folder ("platform/core") or the start of file names
# ("gm/core/tolmar_gm/tol_gm_prefs"); a file belongs to the longest area prefix of its
# path, and so does an included path. A file may include from its own area and from every area
# reachable through the arrows. Includes of files outside every area (system headers, tests,
# generated files) are not checked, nor are files outside every area (tests/, bench/, fuzz/).
# Prints each upward include as "file:line: includes X (area A may not use area B)" and exits 1
# when there is one, 2 when the layers block is missing or names an unknown area.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
readme="$root/README.md"
if [ ! -f "$readme" ]; then
  echo "layers: $readme is missing" >&2
  exit 2
fi

layers="$(awk '/^```layers[[:space:]]*$/ {inside = 1; next} inside && /^```/ {exit} inside' "$readme")"
if [ -z "$layers" ]; then
  echo "layers: $readme has no \`\`\`layers block" >&2
  exit 2
fi

cd "$root"
# Every quoted include of every C++ file in an area's folder: "path:line:included".
areas_dirs="$(printf '%s\n' "$layers" | awk -F: 'NF { split($1, a, " "); p = a[1]; sub(/\/[^\/]*$/, "", p); print p }' |
  sort -u | while read -r dir; do if [ -d "$dir" ]; then echo "$dir"; fi; done)"
includes="$(printf '%s\n' "$areas_dirs" | xargs -r -I{} find {} -type f \( -name '*.h' -o -name '*.cpp' \) |
  sort -u | xargs -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true)"

{
  printf '%s\n' "$layers"
  echo "@@includes"
  printf '%s\n' "$includes"
} | awk '
  function areaOf(path,    name, best) {
    best = ""
    for (name in allowed) {
      if (index(path, name) == 1 && length(name) > length(best)) {
        rest = substr(path, length(name) + 1)
        if (rest == "" || substr(name, length(name)) == "/" || substr(rest, 1, 1) == "/" ||
            substr(rest, 1, 1) == ".") best = name
      }
    }
    return best
  }
  function reach(from, to,    seen, queue, head, tail, cur, n, parts, i) {
    # Is `to` reachable from `from` through the arrows?
    head = 0; tail = 0; queue[tail++] = from; seen[from] = 1
    while (head < tail) {
      cur = queue[head++]
      if (cur == to) return 1
      n = split(deps[cur], parts, " ")
      for (i = 1; i <= n; i++) if (!(parts[i] in seen)) { seen[parts[i]] = 1; queue[tail++] = parts[i] }
    }
    return 0
  }
  BEGIN { mode = "layers"; bad = 0; unknown = 0 }
  $0 == "@@includes" { mode = "includes"
    for (a in deps) { n = split(deps[a], parts, " ")
      for (i = 1; i <= n; i++) if (!(parts[i] in allowed)) {
        print "layers: area " a " names the unknown area " parts[i] > "/dev/stderr"; unknown = 1 } }
    if (unknown) exit 2
    next }
  mode == "layers" {
    if ($0 ~ /^[[:space:]]*$/) next
    colon = index($0, ":")
    if (colon == 0) { print "layers: line without \":\": " $0 > "/dev/stderr"; unknown = 1; exit 2 }
    name = substr($0, 1, colon - 1); gsub(/[[:space:]]/, "", name)
    list = substr($0, colon + 1); gsub(/^[[:space:]]+|[[:space:]]+$/, "", list); gsub(/[[:space:]]+/, " ", list)
    allowed[name] = 1; deps[name] = list
    next }
  mode == "includes" && NF {
    # file:line:   #include "path"
    first = index($0, ":"); file = substr($0, 1, first - 1); rest = substr($0, first + 1)
    second = index(rest, ":"); line = substr(rest, 1, second - 1); text = substr(rest, second + 1)
    sub(/^[^"]*"/, "", text); sub(/".*$/, "", text)
    from = areaOf(file); to = areaOf(text)
    if (from == "" || to == "" || from == to) next
    if (!reach(from, to)) {
      print file ":" line ": includes \"" text "\" (area " from " may not use area " to ")"
      bad++
    }
  }
  END {
    if (unknown) exit 2
    if (bad) { print "layers: " bad " upward include(s); the arrows are in README.md, section Layout" > "/dev/stderr"; exit 1 }
    print "layers: every include goes down the arrows of README.md"
  }'
