// Key decoding: the bytes terminals send and the keystroke each gives, through KbdCharIn and the
// in-memory terminal, however the reads split them.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "support/fake_terminal.hpp"
#include "system/keys.hpp"
#include "system/tty.hpp"

namespace {

struct Key {
    int Char;
    int Scan;
    friend bool operator==(const Key&, const Key&) = default;
};

void PrintTo(const Key& k, std::ostream* os) {
    *os << "{0x" << std::hex << k.Char << ", 0x" << k.Scan << "}";
}

// Feeds the reads to KbdCharIn (then a timeout and the keyboard's end) and collects the keys.
std::vector<Key> Keys(const std::vector<std::string>& reads) {
    support::AttachFake();
    for (const std::string& r : reads)
        support::QueueRead(r);
    support::QueueRead("");
    std::vector<Key> keys;
    for (int guard = 0; guard < 1000; ++guard) {
        sys::KBDKEYINFO k{};
        sys::KbdCharIn(&k, 0, 0);
        if (sys::Tty.KeyboardEnded) break;
        keys.push_back({k.chChar, k.chScan});
    }
    return keys;
}

// The keystrokes the decoder gives (character and scan code), beside the bytes typed for them.
constexpr Key ESC_KEY{0x1B, 0x01};
constexpr Key PGUP_KEY{0xE0, 0x49};
constexpr Key PGDN_KEY{0xE0, 0x51};
constexpr Key NONE{0x00, 0x00};

struct KeyCase {
    const char* Bytes;
    Key Expected;
};

const KeyCase KEY_CASES[] = {
    {"\x1b", ESC_KEY},
    {"\x1b[5~", PGUP_KEY},
    {"\x1b[6~", PGDN_KEY},
    {"\x1b[5;2~", PGUP_KEY},  // Shift
    {"\x1b[6;2~", PGDN_KEY},
    {"\x1b[5$", PGUP_KEY},  // rxvt Shift
    {"\x1b[6$", PGDN_KEY},
    {"\x1b[5;5~", {0xE0, 0x84}},  // Ctrl+PgUp
    {"\x1b[6;5~", {0xE0, 0x76}},
    {"\x1b[5^", {0xE0, 0x84}},  // rxvt Ctrl
    {"\x1b[6^", {0xE0, 0x76}},
    {"\x1b[5@", {0xE0, 0x84}},
    {"\x1b[5;3~", {0x00, 0x99}},  // Alt+PgUp
    {"\x1b[6;3~", {0x00, 0xA1}},
    {"\x1b[5;7~", {0xE0, 0x84}},
    {"\x1b\x1b[6~", {0x00, 0xA1}},  // Alt as an ESC prefix
    {"\x1b[A", {0xE0, 0x48}},
    {"\x1b[B", {0xE0, 0x50}},
    {"\x1b[C", {0xE0, 0x4D}},
    {"\x1b[D", {0xE0, 0x4B}},
    {"\x1bOA", {0xE0, 0x48}},
    {"\x1b[1;5A", {0xE0, 0x48}},
    {"\x1b\x1b[A", NONE},  // Option+Up
    {"\x1b[H", {0xE0, 0x47}},
    {"\x1b[1~", {0xE0, 0x47}},
    {"\x1b[7~", {0xE0, 0x47}},
    {"\x1bOH", {0xE0, 0x47}},
    {"\x1b[F", {0xE0, 0x4F}},
    {"\x1b[4~", {0xE0, 0x4F}},
    {"\x1b[8~", {0xE0, 0x4F}},
    {"\x1b[2~", {0xE0, 0x52}},
    {"\x1b[3~", {0xE0, 0x53}},
    {"\x1bOP", {0x00, 0x3B}},
    {"\x1b[11~", {0x00, 0x3B}},
    {"\x1b[[A", {0x00, 0x3B}},  // Linux console F1
    {"\x1b[[E", {0x00, 0x3F}},
    {"\x1b[15~", {0x00, 0x3F}},
    {"\x1b[21~", {0x00, 0x44}},
    {"\x1b[23~", {0x00, 0x85}},
    {"\x1b[24~", {0x00, 0x86}},
    {"\x1b[<0;10;20M", NONE},  // SGR mouse
    {"\x1b[M !!", NONE},       // X10 mouse
    {"\x1b[200~", NONE},       // paste markers
    {"\x1b[201~", NONE},
    {"\x1b[27u", ESC_KEY},  // kitty keyboard protocol left on
    {"\x1b[27;1u", ESC_KEY},
    {"\x1b[27;1:1u", ESC_KEY},  // the same, its press spelt out
    {"\x1b[27;5u", NONE},
    {"\x1b[27;u", NONE},
    {"\x1b[27;1:3u", NONE},  // a release, not a press
    {"\x1b[027u", NONE},
    {"\x1b[97u", NONE},
    {"\x1b]0;title\x07", NONE},
    {"\x1b]0;title\x1b\\", NONE},
    {"\x1bPq#0\x1b\\", NONE},
    {"\x1b(B", NONE},
    {"\x1b[?1;2c", NONE},
    {"\x1b[1;2;3;4;5;6~", NONE},
    {"\x1b"
     "a",
     NONE},           // Alt+a
    {"\x1bO", NONE},  // Alt+Shift+o
    {"\x1b[", NONE},  // Alt+[
    {"9", {0x39, 0x00}},
    {"\x1bOy", {0x39, 0x00}},  // keypad 9 in application mode is the digit
    {"\x1bOM", {0x0D, 0x1C}},
    {"\r", {0x0D, 0x1C}},
    {"\t", {0x09, 0x0F}},
    {"\xc3\xa9", NONE},      // é
    {"\xe2\x82\xac", NONE},  // €
    {"\xf0\x9f\x98\x80", NONE},
    {"\x9b", NONE},  // a stray UTF-8 continuation byte, not CSI
};

class KeyTable : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, DecodesWholeAndSplitAtEveryPoint) {
    const std::string bytes = GetParam().Bytes;
    EXPECT_EQ(Keys({bytes}), std::vector<Key>{GetParam().Expected});
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        EXPECT_EQ(Keys({bytes.substr(0, cut), bytes.substr(cut)}),
                  std::vector<Key>{GetParam().Expected})
            << "split after " << cut;
    }
    // One byte a read, the worst a slow link does.
    std::vector<std::string> single;
    for (const char c : bytes)
        single.emplace_back(1, c);
    EXPECT_EQ(Keys(single), std::vector<Key>{GetParam().Expected});
}

// A case's name spells its bytes: ESC [ as CSI, ESC O as SS3, ESC ] as OSC, ESC P as DCS, other
// ESCs as ESC, letters and digits as they are, punctuation by name, anything else as xHH; so
// "\x1b[5;2~" is CSI_5_semi_2_tilde, and "9" is key_9.
std::string CaseName(const testing::TestParamInfo<KeyCase>& info) {
    static const std::map<char, const char*> NAMES = {
        {';', "semi"},  {'~', "tilde"},      {'$', "dollar"}, {'^', "caret"},    {'@', "at"},
        {'<', "lt"},    {'\\', "backslash"}, {'?', "query"},  {':', "colon"},    {'(', "lparen"},
        {' ', "space"}, {'!', "bang"},       {'#', "hash"},   {'[', "lbracket"}, {']', "rbracket"},
        {'\r', "CR"},   {'\t', "TAB"},       {'\a', "BEL"},
    };
    static const std::map<char, const char*> INTRODUCERS = {
        {'[', "CSI"}, {'O', "SS3"}, {']', "OSC"}, {'P', "DCS"}};
    const std::string bytes = info.param.Bytes;
    std::string name;
    const auto token = [&name](const std::string& t) { name += (name.empty() ? "" : "_") + t; };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\x1b') {
            const auto introducer =
                i + 1 < bytes.size() ? INTRODUCERS.find(bytes[i + 1]) : INTRODUCERS.end();
            if (introducer != INTRODUCERS.end()) {
                token(introducer->second);
                ++i;
            } else {
                token("ESC");
            }
        } else if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            std::size_t end = i;
            while (end < bytes.size() && std::isalnum(static_cast<unsigned char>(bytes[end])) != 0)
                ++end;
            token(bytes.substr(i, end - i));
            i = end - 1;
        } else if (const auto named = NAMES.find(c); named != NAMES.end()) {
            token(named->second);
        } else {
            static const char HEX[] = "0123456789ABCDEF";
            const auto b = static_cast<unsigned char>(c);
            token(std::string{'x', HEX[b >> 4], HEX[b & 0x0F]});
        }
    }
    // A name of digits alone would read as the case's index.
    if (name.find_first_not_of("0123456789") == std::string::npos) name = "key_" + name;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Sequences, KeyTable, testing::ValuesIn(KEY_CASES), CaseName);

// Runs of ESC: every ESC is the ESC key, except one that begins a sequence at once ('[' or 'O'
// right behind it), which with the ESC before it is one Alt-prefixed key.
struct EscCase {
    const char* Label;
    std::string Bytes;
    std::vector<Key> Expected;
};

const Key ALT_PGDN{0x00, 0xA1};
const Key ALT_PGUP{0x00, 0x99};

const EscCase ESC_CASES[] = {
    {"Twice", "\x1b\x1b", {ESC_KEY, ESC_KEY}},
    {"Thrice", "\x1b\x1b\x1b", {ESC_KEY, ESC_KEY, ESC_KEY}},
    {"FiveTimes", std::string(5, '\x1b'), std::vector<Key>(5, ESC_KEY)},
    {"SixtyFiveTimes", std::string(65, '\x1b'), std::vector<Key>(65, ESC_KEY)},
    {"OptionUp", "\x1b\x1b[A", {NONE}},
    {"AltSs3Up", "\x1b\x1bOA", {NONE}},
    {"AltPgDn", "\x1b\x1b[6~", {ALT_PGDN}},
    {"EscThenAltPgDn", "\x1b\x1b\x1b[6~", {ESC_KEY, ALT_PGDN}},
    {"TwoEscsThenAltPgUp", "\x1b\x1b\x1b\x1b[5~", {ESC_KEY, ESC_KEY, ALT_PGUP}},
    {"EscThenAltLetter", "\x1b\x1bx", {ESC_KEY, NONE}},
    {"EscThenAltEnter", "\x1b\x1b\r", {ESC_KEY, NONE}},
    {"EscThenATitleReply", "\x1b\x1b]0;t\x07", {ESC_KEY, NONE}},
    {"EscThenCharset", "\x1b\x1b(B", {ESC_KEY, NONE}},
    {"EscThenAltUtf8", "\x1b\x1b\xc3\xa9", {ESC_KEY, NONE}},
    {"PgDnThenEscs", "\x1b[6~\x1b\x1b", {PGDN_KEY, ESC_KEY, ESC_KEY}},
    {"EscsBreakingAString", "\x1b]\x1b\x1b\x07", {NONE, ESC_KEY, NONE}},
    {"UnfinishedAltCsi", "\x1b\x1b[", {NONE}},
};

void PrintTo(const EscCase& c, std::ostream* os) {
    *os << c.Label;
}

class EscRuns : public testing::TestWithParam<EscCase> {};

TEST_P(EscRuns, EveryEscIsEscUnlessASequenceFollowsAtOnce) {
    const std::string& bytes = GetParam().Bytes;
    const std::vector<Key>& expected = GetParam().Expected;
    EXPECT_EQ(Keys({bytes}), expected);
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        EXPECT_EQ(Keys({bytes.substr(0, cut), bytes.substr(cut)}), expected)
            << "split after " << cut;
    }
    std::vector<std::string> single;
    for (const char c : bytes)
        single.emplace_back(1, c);
    EXPECT_EQ(Keys(single), expected);
}

INSTANTIATE_TEST_SUITE_P(Runs, EscRuns, testing::ValuesIn(ESC_CASES),
                         [](const testing::TestParamInfo<EscCase>& p) {
                             return std::string(p.param.Label);
                         });

TEST(Keys, AnUnknownSequenceIsUsedUpWholeBeforePgDn) {
    EXPECT_EQ(Keys({"\x1b[99;99X\x1b[6~"}), (std::vector<Key>{NONE, PGDN_KEY}));
    EXPECT_EQ(Keys({"\x1b[?2004;1$y\x1b[6~"}), (std::vector<Key>{NONE, PGDN_KEY}));
}

TEST(Keys, EscAtTheEndOfABurstIsEsc) {
    EXPECT_EQ(Keys({"\x1b[6~\x1b[6~\x1b"}), (std::vector<Key>{PGDN_KEY, PGDN_KEY, ESC_KEY}));
}

TEST(Keys, EscInsideABurstIsNeverEsc) {
    EXPECT_EQ(Keys({"\x1b\x1b[6~"}), (std::vector<Key>{{0x00, 0xA1}}));
    EXPECT_EQ(Keys({"\x1bx\x1b[5~"}), (std::vector<Key>{NONE, PGUP_KEY}));
}

TEST(Keys, ABrokenOffSequenceDoesNotSwallowWhatFollows) {
    EXPECT_EQ(Keys({"\x1b[5\r"}), (std::vector<Key>{NONE, {0x0D, 0x1C}}));
    EXPECT_EQ(Keys({"\x1b[5", "", "~"}), (std::vector<Key>{NONE, {'~', 0x00}}));
}

TEST(Keys, AnEndlessSequenceIsCutAt64Bytes) {
    const std::string flood = "\x1b[" + std::string(300, '1') + "~";
    const std::vector<Key> keys = Keys({flood});
    ASSERT_FALSE(keys.empty());
    for (const Key& k : keys) {
        EXPECT_NE(k, ESC_KEY);
        EXPECT_NE(k, PGUP_KEY);
    }
    const std::string title = "\x1b]" + std::string(200, 't') + "\x07";
    for (const Key& k : Keys({title}))
        EXPECT_NE(k, ESC_KEY);
}

TEST(Keys, TheWaitIsShortForALoneEscAndLongForASequence) {
    Keys({"\x1b"});
    ASSERT_GE(support::Fake.Timeouts.size(), 2u);
    EXPECT_EQ(support::Fake.Timeouts[0], -1);
    EXPECT_EQ(support::Fake.Timeouts[1], sys::ESC_WAIT_MS);
    Keys({"\x1b["});
    ASSERT_GE(support::Fake.Timeouts.size(), 2u);
    EXPECT_EQ(support::Fake.Timeouts[1], sys::SEQUENCE_WAIT_MS);
}

// Reads that come over time: the bytes, and how long after the wait for them began.
struct TimedRead {
    const char* Bytes;
    int AfterMs;
};

struct DeadlineCase {
    const char* Label;
    std::vector<TimedRead> Reads;
    std::vector<Key> Expected;
    std::vector<int> Timeouts;  // of every wait, the keyboard's end (-1) last
};

void PrintTo(const DeadlineCase& c, std::ostream* os) {
    *os << c.Label;
}

const Key UP{0xE0, 0x48};

const DeadlineCase DEADLINE_CASES[] = {
    // A byte every 600 ms: the third comes after the sequence's second is up, and is a key.
    {"TrickleOutlastsTheSequence",
     {{"\x1b[", 0}, {"5", 600}, {"~", 600}},
     {NONE, {'~', 0}},
     {-1, 1000, 400, -1, -1}},
    {"TrickleInTime",
     {{"\x1b", 0}, {"[", 60}, {"6", 500}, {"~", 400}},
     {PGDN_KEY},
     {-1, 100, 940, 440, -1}},
    {"LoneEscTimesOut", {{"\x1b", 0}, {"\x1b[6~", 150}}, {ESC_KEY, PGDN_KEY}, {-1, 100, -1, -1}},
    // The second ESC does not restart the first one's wait.
    {"OptionUpInTime", {{"\x1b", 0}, {"\x1b", 50}, {"[A", 30}}, {NONE}, {-1, 100, 50, -1}},
    {"EscEscThenLateArrow",
     {{"\x1b", 0}, {"\x1b", 50}, {"[A", 60}},
     {ESC_KEY, UP},
     {-1, 100, 50, 100, -1}},
};

class Deadlines : public testing::TestWithParam<DeadlineCase> {};

TEST_P(Deadlines, AStartedSequenceHasOneDeadlineFromItsFirstByte) {
    support::AttachFake();
    for (const TimedRead& r : GetParam().Reads)
        support::QueueRead(r.Bytes, r.AfterMs);
    std::vector<Key> keys;
    for (int guard = 0; guard < 100; ++guard) {
        sys::KBDKEYINFO k{};
        sys::KbdCharIn(&k, 0, 0);
        if (sys::Tty.KeyboardEnded) break;
        keys.push_back({k.chChar, k.chScan});
    }
    EXPECT_EQ(keys, GetParam().Expected);
    EXPECT_EQ(support::Fake.Timeouts, GetParam().Timeouts);
}

INSTANTIATE_TEST_SUITE_P(Waits, Deadlines, testing::ValuesIn(DEADLINE_CASES),
                         [](const testing::TestParamInfo<DeadlineCase>& p) {
                             return std::string(p.param.Label);
                         });

TEST(Keys, DecodeKeyAsksForMoreOnlyWhenMoreMayFollow) {
    sys::KBDKEYINFO k{};
    const std::uint8_t esc[] = {0x1B, '[', '6'};
    EXPECT_EQ(sys::DecodeKey(esc, 1, true, &k), 0u);
    EXPECT_EQ(sys::DecodeKey(esc, 3, true, &k), 0u);
    EXPECT_EQ(sys::DecodeKey(esc, 3, false, &k), 3u);
    EXPECT_NE(k.chChar, 0x1B);
    EXPECT_EQ(sys::DecodeKey(esc, 1, false, &k), 1u);
    EXPECT_EQ(k.chChar, 0x1B);
    EXPECT_EQ(sys::DecodeKey(esc, 0, false, &k), 0u);
}

}  // namespace
