#!/usr/bin/env bash
# Fails when a file includes upwards. The layers, lowest first: platform,
# pixel, framework, the codec folders, tools. A codec folder includes no other
# codec folder except metadata, whose Exif code they all share, and the flat
# JPEG header of imagegear, the one JPEG coder the codecs' embedded pictures
# go through (a second JPEG path would be a second codec). A tests folder
# takes its own layer and below and tests/support; no library file includes a
# test header. tests/support plays the host, so it stays at framework's level
# (the stand-in modules it builds for codec tests excepted);
# the record checks, the install check, the corpus runner (it reads files as
# kff does), bench and fuzz may include any layer.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files --cached --others --exclude-standard; }
else
  list() { find . -type f | sed 's|^\./||'; }
fi

list | grep -E '\.(c|cc|cpp|h|hpp|inc)$' | while IFS= read -r file; do
  [ -f "$file" ] || continue
  sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]+)[">].*/\1/p' "$file" |
    while IFS= read -r target; do printf '%s %s\n' "$file" "$target"; done
done | awk '
function rank(top) {
  if (top == "platform") return 0
  if (top == "pixel") return 1
  if (top == "framework") return 2
  if (top ~ /^(metadata|raster|native|imagegear|interchange|vector)$/) return 3
  if (top == "tools") return 4
  return -1
}
# Whether a library file of folder `from` (its rank `r`) may include folder `to`.
function library_allows(from, r, to, target) {
  if (to == from) return 1
  if (rank(to) < r) return 1
  return r == 3 && (to == "metadata" || target == "imagegear/jpgrwi.h")
}
{
  file = $1; target = $2
  n = split(file, f, "/")
  if (split(target, t, "/") < 2) next              # <vector> and the like
  from = f[1]; to = t[1]
  if (rank(to) < 0 && to != "tests") next          # not one of ours
  testHeader = to == "tests" || t[2] == "tests" || t[3] == "tests"
  inTests = 0                                      # tools/kff/tests as well as raster/tests
  for (i = 2; i < n; i++) if (f[i] == "tests") inTests = 1
  ok = 0
  if (from == "bench" || from == "fuzz") {
    ok = rank(to) >= 0 && rank(to) <= 3 || target ~ /^tests\/support\//
  } else if (from == "tests") {
    if (f[2] == "support" && f[3] != "modules") ok = rank(to) >= 0 && rank(to) <= 2 || target ~ /^tests\/support\//
    else if (f[2] == "corpus") ok = rank(to) >= 0 && rank(to) <= 4  # reads files as kff does
    else ok = rank(to) >= 0 && rank(to) <= 3 || target ~ /^tests\/support\//
  } else if (rank(from) >= 0 && inTests) {
    if (to == "tests") ok = target ~ /^tests\/support\//
    else ok = library_allows(from, rank(from), to, target)
  } else if (rank(from) >= 0) {
    ok = !testHeader && library_allows(from, rank(from), to, target)
  } else {
    next                                           # scripts, cmake and the like
  }
  if (!ok) { print file ": includes " target; bad = 1 }
}
END {
  if (bad) { print "include check: upward includes above"; exit 1 }
  print "include check: ok"
}'
