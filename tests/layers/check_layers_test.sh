#!/usr/bin/env bash
# The layer check against small trees, each with one thing planted in it: what
# it must refuse (and say), what it must let pass, the page's import cycles
# among them.
set -euo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.py"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree of a few layers that passes as it is.
base() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"/{src/{lib,index,scan,organize,report},tests/{support,lib},bench,fuzz,cmake,ui/src/{a,b}}
  cd "$work/tree"
  echo '#pragma once' >src/lib/a.hpp
  printf '#pragma once\n#include "lib/a.hpp"\nnamespace tavrin {\nstruct AppState {\n    int n;\n};\n}\n' >src/index/state.hpp
  echo '#pragma once' >src/scan/s.hpp
  echo '#pragma once' >src/organize/o.hpp
  printf '#include "scan/s.hpp"\n#include "organize/o.hpp"\n#include "index/state.hpp"\n' >src/report/r.cpp
  echo '#pragma once' >tests/support/h.hpp
  printf '#include <gtest/gtest.h>\n#include "support/h.hpp"\n#include "report/r.cpp"\n' >tests/lib/a_test.cpp
  printf '#include <vector>\n#include "index/state.hpp"\n' >bench/b_bench.cpp
  echo 'export const a = 1;' >ui/src/a/x.ts
  echo 'import { a } from "../a/x"; export const b = a;' >ui/src/b/y.ts
}

# expect <case> <wanted status> <wanted text (empty: none; !text: not that)> [check arguments…]
expect() {
  local name=$1 status=$2 text=$3
  shift 3
  local out got=0 found=yes
  out=$("$python" "$check" --root "$work/tree" "$@" 2>&1) || got=$?
  if [ -n "$text" ]; then
    if [ "${text:0:1}" = "!" ]; then
      ! grep -qF -- "${text:1}" <<<"$out" || found=no
    else
      grep -qF -- "$text" <<<"$out" || found=no
    fi
  fi
  if [ "$got" != "$status" ] || [ "$found" = no ]; then
    echo "FAIL $name: status $got (wanted $status), wanted \"$text\" in:"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
  fi
}

base
expect "a clean tree" 0 "points down"

base; printf '#include "index/state.hpp"\n' >src/lib/up.cpp
expect "a quoted include upward" 1 "src/lib/up.cpp:1: lib/ includes index/, a higher layer"

base; printf '#include <index/state.hpp>\n' >src/lib/up.cpp
expect "an angled include of our own header upward" 1 "src/lib/up.cpp:1: lib/ includes index/, a higher layer"

base; printf '#define STATE_HEADER "index/state.hpp"\n#include STATE_HEADER\n' >src/lib/up.cpp
expect "an include through a macro" 1 "src/lib/up.cpp:2: lib/ includes index/, a higher layer"

base; printf '#include UNKNOWN_HEADER\n' >src/lib/up.cpp
expect "a macro the check cannot follow" 1 "includes through the macro UNKNOWN_HEADER"

base; printf '#pragma once\nnamespace tavrin {\nstruct AppState;\n}\n' >src/lib/handle.hpp
expect "a type of a higher layer declared without its header" 1 "src/lib/handle.hpp:3: lib/ declares AppState, a type of index/ above it"

base; printf '#pragma once\nstruct AppState;\n' >src/report/uses.hpp
expect "a type of a lower layer declared" 0 ""

base; printf '#include "organize/o.hpp"\n' >src/scan/peer.cpp
expect "a job including a peer" 1 "scan/ includes organize/, a peer"

base; printf '#include "../../src/index/state.hpp"\n' >tests/lib/rel_test.cpp
expect "a relative include in the tests" 1 "by a relative path"

base; printf '#include "support/h.hpp"\n' >bench/s_bench.cpp
expect "a test helper in the benchmarks" 1 "bench/s_bench.cpp:1: includes \"support/h.hpp\", which is no layer"

base; printf '#include "nothere.hpp"\n' >src/lib/flat.cpp
expect "a flat include from elsewhere" 1 "which does not lie beside it"

base; echo '#pragma once' >src/lib/beside.hpp; printf '#include "beside.hpp"\n' >src/lib/flat.cpp
expect "a flat include beside the file" 0 ""

base; mkdir -p src/newthing; echo '#pragma once' >src/newthing/n.hpp
expect "a folder without a place" 1 "src/newthing/ has no place"

base; printf 'const char* q = "SELECT id FROM assets";\n' >src/scan/q.cpp
expect "SQL in a job" 1 "src/scan/q.cpp:1: SQL outside src/index/"

base; printf 'const char* q =\n    R"(\n  UPDATE assets SET x = 1)";\nconst char* r = R"sql( DELETE FROM t)sql";\n' >src/scan/q.cpp
expect "SQL in a raw literal" 1 "src/scan/q.cpp:4: SQL outside src/index/"

base; printf 'const char* q = "SELECT id FROM assets";\nconst char* w = "Select a folder";\n' >src/index/q.cpp
expect "SQL in the index, and a sentence that starts like it" 0 "!SQL outside"

base; mkdir -p src/commands; printf '#include "lib/json.hpp"\n' >src/scan/j.cpp
expect "JSON in a job" 1 "src/scan/j.cpp:1: JSON outside src/commands/"

base; mkdir -p src/commands src/app; printf '#include <nlohmann/json.hpp>\n' >src/commands/j.cpp
expect "JSON in the commands" 0 "!JSON outside"

base; echo 'import { b } from "../b/y"; export const a = 1, c = b;' >ui/src/a/x.ts
expect "a page cycle, refused" 1 "a/ and b/ import each other"

base; printf 'import { b } from "../b/y";\n' >ui/src/a/x.test.ts
expect "a page test importing back" 0 "!import each other"

[ "$failures" = 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "the layer check refuses what it should and passes the rest"
