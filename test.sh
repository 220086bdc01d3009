#!/usr/bin/env bash
# Builds tarvole and runs every check: formatting, clang-tidy, the whole test suite in a plain
# build and under the address and undefined-behaviour sanitizers, the end-to-end tests under
# valgrind's memcheck, and the key decoder's fuzz target for a bounded time.
# Needs no terminal: the end-to-end tests make their own in tmux.
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${TARVOLE_FUZZ_SECONDS:-30}

step() { printf '\n== %s\n' "$*"; }

step "tools"
scripts/install-deps

step "format (clang-format --dry-run -Werror)"
git ls-files -- '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror

step "plain build: warnings as errors"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"

step "clang-tidy"
git ls-files -- 'src/*.cpp' | xargs -P "$jobs" -n 1 clang-tidy -p build/ci --quiet 2>/dev/null \
  | tee build/ci/clang-tidy.log
if grep -q -E 'warning:|error:' build/ci/clang-tidy.log; then
  echo "clang-tidy found problems"; exit 1
fi

step "manual page and install"
groff -ww -man -z doc/tarvole.1 2> build/ci/groff.log
if [ -s build/ci/groff.log ]; then cat build/ci/groff.log; exit 1; fi
rm -rf build/ci/stage
DESTDIR="$PWD/build/ci/stage" cmake --install build/ci --prefix /usr/local >/dev/null
test -x build/ci/stage/usr/local/bin/tarvole
test -f build/ci/stage/usr/local/share/man/man1/tarvole.1

step "tests: plain build"
ctest --preset ci | tee build/ci/ctest.log
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' build/ci/ctest.log | tail -n 1)

step "tests: address and undefined-behaviour sanitizers"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan

step "end-to-end tests under valgrind memcheck"
TARVOLE_E2E_PREFIX="valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite" \
  ctest --test-dir build/ci --output-on-failure -j 4 -R '^(ViewerE2E|Terminal|Ways)'

step "fuzz the key decoder for ${fuzz_seconds}s"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
mkdir -p build/fuzz/corpus
build/fuzz/tests/fuzz/key_decoder_fuzz -max_total_time="$fuzz_seconds" -max_len=256 \
  -artifact_prefix=build/fuzz/ \
  -print_final_stats=0 build/fuzz/corpus tests/fuzz/corpus 2>&1 | tail -n 3

step "all checks passed"
echo "tests: ${total:-0} passed, 0 failed"
