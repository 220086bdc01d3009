// Fuzzes the key decoder: it never crashes, always uses at least one byte and at most a
// sequence's cap, gives the same key however the input is cut (a cut prefix either asks for more
// or decodes alike), and yields ESC exactly where the ESC rules say: a lone ESC at the end, or an
// ESC followed by an ESC that does not begin a sequence at once ('[' or 'O' behind it), each one
// byte, besides the kitty protocol's ESC. A run of ESC bytes yields ESC keys, one a byte, whatever
// follows it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "system/keys.hpp"

namespace {

bool IsKittyEsc(const std::uint8_t* p, std::size_t n) {
    const auto is = [&](const char* s) { return std::strlen(s) == n && std::memcmp(p, s, n) == 0; };
    return is("\x1b[27u") || is("\x1b[27;1u") || is("\x1b[27;1:1u");
}

// The ESC rules: the first byte of p[0, n) is the ESC key, given whether more may follow.
bool IsEscKey(const std::uint8_t* p, std::size_t n, bool more) {
    if (p[0] != sys::KEY_ESC) return false;
    if (n == 1) return !more;
    if (p[1] != sys::KEY_ESC) return false;
    if (n == 2) return !more;
    return p[2] != '[' && p[2] != 'O';
}

void Check(bool ok) {
    if (!ok) std::abort();
}

// Decodes p[0, n) to its end as the key wait does (asking for more, then deciding with what
// there is), checking every key; calls onKey(key, used) for each.
template <typename OnKey>
void DecodeAll(const std::uint8_t* p, std::size_t n, std::size_t cutChoice, OnKey onKey) {
    while (n > 0) {
        sys::KBDKEYINFO key{};
        bool more = true;
        std::size_t used = sys::DecodeKey(p, n, true, &key);
        if (used == 0) {
            more = false;
            used = sys::DecodeKey(p, n, false, &key);
        }
        Check(used >= 1 && used <= n && used <= sys::KEY_SEQUENCE_MAX);
        const bool escKey = IsEscKey(p, n, more);
        if (escKey) Check(used == 1 && key.chChar == sys::KEY_ESC && key.chScan == 0x01);
        if (key.chChar == sys::KEY_ESC) Check(escKey || IsKittyEsc(p, used));
        if (more) {
            const std::size_t cut = 1 + cutChoice % n;
            sys::KBDKEYINFO part{};
            const std::size_t partUsed = sys::DecodeKey(p, cut, true, &part);
            Check(partUsed == 0 ||
                  (partUsed == used && part.chChar == key.chChar && part.chScan == key.chScan));
        }
        onKey(key, used);
        p += used;
        n -= used;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks where a read splits the rest, and how long a run of ESC to put first.
    const std::size_t cutChoice = data[0];
    const std::uint8_t* p = data + 1;
    const std::size_t n = size - 1;
    DecodeAll(p, n, cutChoice, [](const sys::KBDKEYINFO&, std::size_t) {});

    // A run of ESC, alone and then with the input behind it: every ESC but the last two is an
    // ESC key of one byte whatever follows, and alone all of them are.
    std::uint8_t run[512];
    const std::size_t escs = 1 + cutChoice % 130;
    std::memset(run, sys::KEY_ESC, escs);
    const std::size_t tail = std::min(n, sizeof run - escs);
    std::memcpy(run + escs, p, tail);
    for (const std::size_t length : {escs, escs + tail}) {
        std::size_t keys = 0;
        std::size_t escKeys = 0;
        DecodeAll(run, length, cutChoice, [&](const sys::KBDKEYINFO& key, std::size_t used) {
            if (keys == escKeys && key.chChar == sys::KEY_ESC && used == 1) ++escKeys;
            ++keys;
        });
        Check(escKeys >= (length == escs ? escs : escs > 2 ? escs - 2 : 0));
    }
    return 0;
}
