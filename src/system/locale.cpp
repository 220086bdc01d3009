// Locale and character set names: which of them name UTF-8.
#include "system/locale.hpp"

#include <string_view>

namespace sys {

namespace {

// lower is in lower case already.
bool SameIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
    }
    return true;
}

bool IsUtf8(std::string_view charset) {
    return SameIgnoringCase(charset, "utf-8") || SameIgnoringCase(charset, "utf8");
}

}  // namespace

bool CharsetIsUtf8(const char* charset) {
    return charset != nullptr && IsUtf8(charset);
}

bool LocaleNameIsUtf8(const char* name) {
    if (name == nullptr) return false;
    std::string_view charset(name);
    charset = charset.substr(0, charset.find('@'));
    // A name with no dot is taken as a bare character set: macOS sends LC_CTYPE=UTF-8 over ssh.
    const std::size_t dot = charset.find('.');
    if (dot != std::string_view::npos) charset.remove_prefix(dot + 1);
    return IsUtf8(charset);
}

}  // namespace sys
