#!/usr/bin/env bash
# Feeds scripts/check_layers.sh small trees under the real arrows of README.md and checks its
# verdict: every upward include must fail the check, every include down the arrows must pass.
#   tests/scripts/check_layers_test.sh SOURCE_ROOT
set -uo pipefail
src="${1:?usage: check_layers_test.sh SOURCE_ROOT}"
check="$src/scripts/check_layers.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/check-layers.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0

# case: expected exit code | file in the tree | the path it includes
cases=(
  "1|platform/core/a.h|game/level/b.h"
  "1|platform/serial/a.cpp|gm/core/b.h"
  "1|platform/core/a.cpp|server/b.h"
  "1|platform/core/a.cpp|platform/serial/b.h"
  "1|platform/input/a.cpp|platform/ui/b.h"
  "1|gm/foundation/a.h|gm/core/b.h"
  "1|gm/core/tol_gm.cpp|gm/integrations/b.h"
  "1|gm/telemetry/a.cpp|gm/controller/tolmar_gm/tol_gm_controller_base.h"
  "1|gm/core/a.cpp|gm/controller/b.h"
  "1|gm/integrations/a.cpp|gm/controller/tolmar_games/b.h"
  "1|game/level/a.h|gm/core/b.h"
  "1|gm/core/a.cpp|game/level/b.h"
  "1|game/level/a.cpp|game/traffic/b.h"
  "1|server/a.cpp|platform/core/b.h"
  "0|gm/core/a.cpp|gm/foundation/b.h"
  "0|gm/core/a.cpp|platform/store/b.h"
  "0|gm/controller/tolmar_gm/tol_gm_controller_base.cpp|gm/integrations/b.h"
  "0|gm/controller/a.cpp|gm/telemetry/b.h"
  "0|gm/telemetry/a.cpp|gm/core/tolmar_gm/tol_gm_controller_relay.h"
  "0|apps/tolgame/a.cpp|gm/controller/b.h"
  "0|game/ticketing/a.cpp|platform/core/b.h"
  "0|platform/render/a.cpp|platform/input/b.h"
  "0|apps/tolgame/a.cpp|gm/integrations/b.h"
  "0|tests/game/a.cpp|server/b.h"
  "0|platform/core/a.cpp|nlohmann/json.hpp"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r want file included <<<"$entry"
  tree="$work/tree"
  rm -rf "$tree"
  mkdir -p "$tree/$(dirname "$file")"
  cp "$src/README.md" "$tree/README.md"
  printf '#pragma once\n#include <vector>\n#include "%s"\n' "$included" >"$tree/$file"
  out="$(bash "$check" "$tree" 2>&1)"
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: $file including $included: exit $got, expected $want"
    echo "$out"
    failures=$((failures + 1))
  elif [ "$want" = 1 ] && ! grep -q "^$file:3: includes \"$included\"" <<<"$out"; then
    echo "FAIL: $file including $included: the message does not name the file and line"
    echo "$out"
    failures=$((failures + 1))
  fi
done

# A layers block that is missing, or names an area it does not define, is an error of its own.
mkdir -p "$work/broken/platform/core"
printf 'no block here\n' >"$work/broken/README.md"
bash "$check" "$work/broken" >/dev/null 2>&1
[ $? = 2 ] || { echo "FAIL: a README without a layers block must exit 2"; failures=$((failures + 1)); }
printf '```layers\nplatform/core : platform/nowhere\n```\n' >"$work/broken/README.md"
bash "$check" "$work/broken" >/dev/null 2>&1
[ $? = 2 ] || { echo "FAIL: an arrow to an unknown area must exit 2"; failures=$((failures + 1)); }

if [ $failures -ne 0 ]; then
  echo "check_layers_test: $failures case(s) failed"
  exit 1
fi
echo "check_layers_test: ${#cases[@]} include cases and 2 broken layer blocks as expected"
