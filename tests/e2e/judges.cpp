// The engines' judges, run and read.
#include "e2e/judges.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

namespace e2e {

// The command goes through the shell. Both failures are recorded without throwing or leaving the
// caller, which goes on with whatever was printed, possibly nothing.
std::string RunJudge(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the judge failed: " << command;
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    // "4a0d" gives the bytes 0x4A and 0x0D; an odd digit left at the end is dropped, and a pair
    // that does not start as a number makes stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<std::string> Glyphs(const std::string& text) {
    std::vector<std::string> glyphs;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte alone gives the length: 0xE2 is below 0xF0, so three bytes are taken.
        // Continuation bytes are not checked, so the text must be valid UTF-8.
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        glyphs.push_back(text.substr(i, n));
        i += n;
    }
    return glyphs;
}

}  // namespace e2e
