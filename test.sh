#!/usr/bin/env bash
# Builds tarvole and runs every check: formatting, clang-tidy, the whole test suite in a plain
# build and under the address and undefined-behaviour sanitizers, the end-to-end tests under
# valgrind's memcheck, the Windows build's tests under Wine, and the key decoder's fuzz target
# for a bounded time.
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
git ls-files -- 'src/*.cpp' ':!src/*_win32.cpp' \
  | xargs -P "$jobs" -n 1 clang-tidy -p build/ci --quiet 2>/dev/null | tee build/ci/clang-tidy.log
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

step "Windows: cross-build with mingw-w64, tests under Wine, the ZIP package"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
# One Wine server for the rest of the run, in the build's own prefix (which the build made):
# started before test discovery, ended on the way out whatever happens.
wine_prefix="$PWD/build/windows/wineprefix"
WINEPREFIX="$wine_prefix" wineserver -p 2>/dev/null || true  # fails when one already runs there
trap 'WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true' EXIT
# Wine starts its services with the first program, and they keep that program's output for as
# long as the server runs: let it be one whose output goes nowhere, not a test that ctest reads.
build/windows/wine-run wineboot </dev/null >/dev/null 2>&1
# clang-tidy on what only Windows compiles, as the cross compiler sees it.
mingw_cxx=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")/include/c++
git ls-files -- 'src/*_win32.cpp' src/main.cpp \
  | xargs -P "$jobs" -n 1 clang-tidy -p build/windows --quiet \
      --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-isystem"$mingw_cxx" \
      --extra-arg=-isystem"$mingw_cxx/x86_64-w64-mingw32" 2>/dev/null \
  | tee build/windows/clang-tidy.log
if grep -q -E 'warning:|error:' build/windows/clang-tidy.log; then
  echo "clang-tidy found problems in the Windows sources"; exit 1
fi
ctest --preset windows | tee build/windows/ctest.log
windows_total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' build/windows/ctest.log | tail -n 1)
(cd build/windows && cpack -G ZIP >/dev/null && cmake -E tar tf tarvole-*.zip | grep -q 'tarvole.exe$')
# The Windows end-to-end tests in tmux are part of the plain build's tests below, and must run.
export TARVOLE_REQUIRE_WINDOWS=1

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
echo "tests: $(( ${total:-0} + ${windows_total:-0} )) passed, 0 failed"
