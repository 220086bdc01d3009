// What the end-to-end tests that replay a recording through a terminal engine share: running the
// engine's judge, reading its output, and skipping (or, in CI, failing) where it is not installed.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// Runs the judge's command and returns what it printed; a judge that fails fails the test.
std::string RunJudge(const std::string& command);

// The bytes that hex (two digits a byte) stands for.
std::string FromHex(const std::string& hex);

// The glyphs of UTF-8 text, one a string.
std::vector<std::string> Glyphs(const std::string& text);

}  // namespace e2e

// Skips the test where installed(why) is false, saying why; fails it instead in CI and under
// ./test.sh (TARVOLE_REQUIRE_XTERM), where every engine must be there.
#define REQUIRE_JUDGE(installed)                                                                 \
    do {                                                                                         \
        std::string why;                                                                         \
        if (!(installed)(why)) {                                                                 \
            if (std::getenv("CI") != nullptr || std::getenv("TARVOLE_REQUIRE_XTERM") != nullptr) \
                FAIL() << why;                                                                   \
            GTEST_SKIP() << why;                                                                 \
        }                                                                                        \
    } while (false)
