// The README's sample screen is what the viewer shows for the README itself, so an edit of the
// README (or of the screen) that makes it untrue fails here until scripts/readme-sample is run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/first_page.hpp"

namespace {

TEST(Readme, TheSampleScreenIsTheViewersFirstPageOfTheReadme) {
    std::ifstream in(TARVOLE_SOURCE_DIR "/README.md", std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " TARVOLE_SOURCE_DIR "/README.md";
    const std::string readme{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string sample = support::ReadmeSample(readme);
    ASSERT_NE(sample, "") << "README.md has no sample screen after its marker";
    const std::string page = support::FirstPageText(readme, "README.md");
    if (sample == page) return;
    // The first row that differs says more than two whole screens.
    std::istringstream sampleRows(sample);
    std::istringstream pageRows(page);
    std::string inSample;
    std::string onScreen;
    int row = 0;
    for (;; ++row) {
        inSample = std::getline(sampleRows, inSample) ? inSample : "(no row)";
        onScreen = std::getline(pageRows, onScreen) ? onScreen : "(no row)";
        if (inSample != onScreen) break;
    }
    ADD_FAILURE() << "the README's sample screen is not what the viewer shows for README.md; "
                     "run scripts/readme-sample\nrow "
                  << row << " in the README:\n"
                  << inSample << "\nrow " << row << " on the screen:\n"
                  << onScreen;
}

TEST(Readme, TheSampleIsTheBlockAfterTheMarker) {
    EXPECT_EQ(support::ReadmeSample("# T\n\n```\nnot this\n```\n<!-- sample screen: x -->\n```\n"
                                    "a\n\nb\n```\nafter\n```\n"),
              "a\n\nb\n");
    EXPECT_EQ(support::ReadmeSample("x\n<!-- sample screen: -->\n```\n```\n"), "");
    EXPECT_EQ(support::ReadmeSample("x\n```\na\n```\n"), "");
}

}  // namespace
