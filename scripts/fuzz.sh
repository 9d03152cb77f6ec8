#!/usr/bin/env bash
# Builds every libFuzzer target under fuzz/ with clang and runs each for a
# fixed time from its seed corpus (fuzz/corpus/<name>, the seeds the tests
# wrote to build/fuzz-corpus/<name>, and a few real files of the formats it
# reads from the corpus packages, in build-fuzz/seeds/<name>). Fails on any crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${KFF_FUZZ_SECONDS:-20}"
shopt -s nullglob
targets=(fuzz/*.cpp)
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets"; exit 0; }

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKFF_BUILD_FUZZ=ON -DKFF_BUILD_TESTS=OFF -DKFF_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" >/dev/null

rm -rf build-fuzz/seeds
/usr/bin/python3 tests/corpus/seeds.py build-fuzz/seeds

pids=()
for src in "${targets[@]}"; do
  name="$(basename "$src" .cpp)"
  work="build-fuzz/corpus/$name"
  mkdir -p "$work" "build-fuzz/crashes/$name"
  seeds=()
  for d in "fuzz/corpus/$name" "build/fuzz-corpus/$name" "build-fuzz/seeds/$name"; do [ -d "$d" ] && seeds+=("$d"); done
  ( ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="build-fuzz/crashes/$name/" "$work" "${seeds[@]}" >"build-fuzz/$name.log" 2>&1 \
    && echo "fuzz $name: ok" ) &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    name="$(basename "${targets[$i]}" .cpp)"
    echo "fuzz $name: FAILED"; tail -40 "build-fuzz/$name.log"; status=1
  fi
done
exit $status
