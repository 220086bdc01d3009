// The one decimal formatter: every number the program shows or sends (page fields, cursor moves,
// colours, the size notice, the bell's pitch) goes through it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sys {

// The most digits DecimalDigits writes: 2^64 - 1 has 20.
constexpr std::size_t DECIMAL_DIGITS_MAX = 20;

// Writes value's decimal digits, most significant first, without leading zeros ("0" for 0), to
// digits (room for DECIMAL_DIGITS_MAX) and returns how many it wrote.
constexpr std::size_t DecimalDigits(std::uint64_t value, char* digits) {
    char reversed[DECIMAL_DIGITS_MAX] = {};
    std::size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i)
        digits[i] = reversed[count - 1 - i];
    return count;
}

}  // namespace sys
