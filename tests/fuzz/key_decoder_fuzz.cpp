// Fuzzes the key decoder: it never crashes, always uses at least one byte and at most a
// sequence's cap, gives the same key however the input is cut (a cut prefix either asks for more
// or decodes alike), and never yields ESC for input that is not a lone ESC.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "system/keys.hpp"

namespace {

bool IsKittyEsc(const std::uint8_t* p, std::size_t n) {
    const auto is = [&](const char* s) { return std::strlen(s) == n && std::memcmp(p, s, n) == 0; };
    return is("\x1b[27u") || is("\x1b[27;1u") || is("\x1b[27;1:1u");
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks where a read splits the rest.
    const std::size_t cutChoice = data[0];
    const std::uint8_t* p = data + 1;
    std::size_t n = size - 1;
    while (n > 0) {
        sys::KBDKEYINFO key{};
        bool more = true;
        std::size_t used = sys::DecodeKey(p, n, true, &key);
        if (used == 0) {
            more = false;
            used = sys::DecodeKey(p, n, false, &key);
        }
        Check(used >= 1 && used <= n && used <= sys::KEY_SEQUENCE_MAX);
        if (key.chChar == sys::KEY_ESC) {
            Check((used == 1 && n == 1 && !more) || IsKittyEsc(p, used));
        }
        if (more) {
            const std::size_t cut = 1 + cutChoice % n;
            sys::KBDKEYINFO part{};
            const std::size_t partUsed = sys::DecodeKey(p, cut, true, &part);
            Check(partUsed == 0 ||
                  (partUsed == used && part.chChar == key.chChar && part.chScan == key.chScan));
        }
        p += used;
        n -= used;
    }
    return 0;
}
