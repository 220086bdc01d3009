// first_page FILE: prints the viewer's first page of FILE as text, glyphs as UTF-8, from the
// in-memory screen. scripts/readme-sample makes the README's sample screen with it.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "support/first_page.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: first_page FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "first_page: cannot read " << argv[1] << "\n";
        return 1;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::cout << support::FirstPageText(bytes, argv[1]);
    return 0;
}
