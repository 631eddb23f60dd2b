#!/usr/bin/env bash
# scripts/install-deps.sh where packages are missing. First on this machine, in
# its install-nothing mode, with a package no archive has: the query must not
# end the script, and the package must be named. Then on a made-up machine: a
# copy of the script with stand-ins for dpkg-query, apt-get, apt-cache, id,
# sudo and node first and alone on the PATH, so that the set-up of a fresh
# Debian 12 runs to its end without touching this machine's packages.
# Usage: install_deps_test.sh <source folder>
set -uo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
absent_package=tavrin-test-package-no-archive-has

fail() {
  echo "FAIL ($case_name): $*" >&2
  sed 's/^/  | /' "$work/out" >&2
  [ -s "$work/state/log" ] && sed 's/^/  log| /' "$work/state/log" >&2
  exit 1
}
said() { grep -qF -- "$1" "$work/out" || fail "the output does not say: $1"; }
not_said() { ! grep -qF -- "$1" "$work/out" || fail "the output says: $1"; }
expect_code() { [ "$code" -eq "$1" ] || fail "exit status $code, expected $1"; }

case_name="this machine, install-nothing mode"
code=0
TAVRIN_DEPS_DRY_RUN=1 bash "$src/scripts/install-deps.sh" "$absent_package" >"$work/out" 2>&1 || code=$?
expect_code 0
grep -q "^missing packages: .*$absent_package" "$work/out" || fail "$absent_package is not named as missing"
grep -q "^would install: .*$absent_package" "$work/out" || fail "$absent_package is not among what it would install"
said "nothing was installed"

# The made-up machine. Its state: the installed packages (one a line, or "*"
# for all), the uid, the nodejs version apt offers, and a log of what ran.
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/third_party/onnxruntime/lib" "$tree/third_party/onnxruntime/include"
cp "$src/scripts/install-deps.sh" "$tree/scripts/"
: >"$tree/third_party/onnxruntime/lib/libonnxruntime.so.1"
: >"$tree/third_party/onnxruntime/include/onnxruntime_c_api.h"
bash=$(command -v bash)
state=$work/state
bin=$work/bin
stub() {  # name, body (run by bash with $STATE set)
  printf '#!%s\nSTATE=%q\n%s\n' "$bash" "$state" "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
make_machine() {  # uid, installed ("" or "*"), apt's nodejs version, node on the PATH ("" for none), sudo (yes/no)
  rm -rf "$state" "$bin"
  mkdir -p "$state" "$bin"
  for tool in awk dirname; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
  echo "$1" >"$state/uid"
  [ "$2" = "*" ] && echo "*" >"$state/installed" || : >"$state/installed"
  echo "$3" >"$state/candidate"
  : >"$state/log"
  stub id '[ "$1" = -u ] && read -r u <"$STATE/uid" && echo "$u"'
  # Like dpkg: a line for each package it knows, the others on standard error
  # and exit status 1.
  stub dpkg-query 'mapfile -t list <"$STATE/installed"; declare -A have; all=0
for p in "${list[@]}"; do [ "$p" = "*" ] && all=1; have[$p]=1; done
shift 2; rc=0
for p in "$@"; do
  if [ "$all" = 1 ] || [ -n "${have[$p]:-}" ]; then
    echo "$p install ok installed"
  else
    echo "dpkg-query: no packages found matching $p" >&2; rc=1
  fi
done
exit $rc'
  stub apt-get 'echo "apt-get $*" >>"$STATE/log"
[ "$1" = install ] || exit 0
for p in "$@"; do
  case "$p" in -*|install) ;; *) echo "$p" >>"$STATE/installed" ;; esac
  [ "$p" = nodejs ] && read -r v <"$STATE/candidate" && printf "#!%s\necho v%s\n" '"$bash"' "${v%%[-+]*}" >"${0%/*}/node" && chmod +x "${0%/*}/node"
  [ "$p" = npm ] && printf "#!%s\nexit 0\n" '"$bash"' >"${0%/*}/npm" && chmod +x "${0%/*}/npm"
done
exit 0'
  stub apt-cache 'read -r v <"$STATE/candidate"; printf "nodejs:\n  Installed: (none)\n  Candidate: %s\n" "$v"'
  if [ -n "$4" ]; then
    stub node "echo $4"
    stub npm 'exit 0'
  fi
  [ "$5" = yes ] && stub sudo 'echo "sudo $1" >>"$STATE/log"; exec "$@"'
  return 0
}
run() {
  code=0
  env -i PATH="$bin" HOME="$work" "$@" "$bash" "$tree/scripts/install-deps.sh" >"$work/out" 2>&1 || code=$?
}
installs() {  # package: apt-get install was asked for it
  grep -q "^apt-get install .* $1\( \|$\)" "$state/log" || fail "apt-get was not asked to install $1"
}
never_installs() { ! grep -q "^apt-get install .* $1\( \|$\)" "$state/log" || fail "apt-get was asked to install $1"; }
updates_once() { [ "$(grep -c '^apt-get update' "$state/log")" = 1 ] || fail "apt-get update did not run once"; }
no_apt() { ! grep -q '^apt-get' "$state/log" || fail "apt-get ran"; }

case_name="fresh Debian 12 as root: nothing installed, no node, apt offers nodejs 18"
make_machine 0 "" "18.20.4+dfsg-1~deb12u3" "" no
run
expect_code 1
said "missing packages: build-essential g++ cmake"
updates_once
for p in build-essential libraw-dev xvfb fonts-noto-cjk gstreamer1.0-libav; do installs "$p"; done
never_installs nodejs
never_installs npm
said "install-deps: the page needs Node.js 20.19 or newer and this machine has no node; the nodejs package apt offers is 18.20.4+dfsg-1~deb12u3."

case_name="fresh machine whose apt offers nodejs 20.19 without npm"
make_machine 0 "" "20.19.2+dfsg-1" "" no
run
expect_code 0
updates_once
for p in cmake libwebkit2gtk-4.1-dev nodejs npm; do installs "$p"; done

case_name="fresh machine, install-nothing mode"
make_machine 0 "" "20.19.2+dfsg-1" "" no
run TAVRIN_DEPS_DRY_RUN=1
expect_code 0
said "would install: build-essential"
said "would install: nodejs"
no_apt

case_name="everything in place, node 20 outside dpkg"
make_machine 0 "*" "18.20.4+dfsg-1~deb12u3" v20.20.2 no
run
expect_code 0
not_said "missing"
no_apt

case_name="everything in place but node is Debian's 18"
make_machine 0 "*" "18.20.4+dfsg-1~deb12u3" v18.20.4 no
run
expect_code 1
said "this machine's node is v18.20.4"
no_apt

case_name="a user without sudo"
make_machine 1000 "" "20.19.2+dfsg-1" "" no
run
expect_code 1
said "installing packages needs root, and sudo is missing: run this script as root, or install sudo first"
no_apt

case_name="a user with sudo"
make_machine 1000 "" "20.19.2+dfsg-1" "" yes
run
expect_code 0
grep -q "^sudo apt-get" "$state/log" || fail "apt-get did not run through sudo"
installs libheif-dev

echo "install-deps: every case passed"
