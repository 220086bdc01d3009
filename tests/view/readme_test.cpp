// The README's sample screen is what the viewer shows for the README itself, so an edit of the
// README (or of the screen) that makes it untrue fails here until scripts/readme-sample is run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/first_page.hpp"

namespace {

TEST(Readme, TheSampleScreenIsTheViewersFirstPageOfTheReadme) {
    std::ifstream in(TARVOLE_SOURCE_DIR "/README.md", std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " TARVOLE_SOURCE_DIR "/README.md";
    const std::string readme{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string sample = support::ReadmeSample(readme);
    ASSERT_NE(sample, "") << "README.md has no sample screen after its marker";
    EXPECT_EQ(sample, support::FirstPageText(readme, "README.md"))
        << "the README's sample screen is not what the viewer shows: run scripts/readme-sample";
}

TEST(Readme, TheSampleIsTheBlockAfterTheMarker) {
    EXPECT_EQ(support::ReadmeSample("# T\n\n```\nnot this\n```\n<!-- sample screen: x -->\n```\n"
                                    "a\n\nb\n```\nafter\n```\n"),
              "a\n\nb\n");
    EXPECT_EQ(support::ReadmeSample("x\n<!-- sample screen: -->\n```\n```\n"), "");
    EXPECT_EQ(support::ReadmeSample("x\n```\na\n```\n"), "");
}

}  // namespace
