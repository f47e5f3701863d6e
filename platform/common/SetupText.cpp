/*
 * Converts between wide strings and UTF-8, compares text without regard to ASCII case, and moves
 * strings through caller-supplied buffers. The conversions go through whole code points, so they
 * work with 16-bit and 32-bit wchar_t alike. SetupNarrow replaces what it cannot encode, while
 * SetupWiden refuses malformed input. SetupCopyOut sets the size-query rules that SetupCopyOutList
 * builds on, and SetupSplitList reads the list format back.
 */
#include "platform/SetupText.h"

#include <algorithm>
#include <type_traits>

namespace Platform {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// The lead byte carries the top bits and each following byte six more: U+20AC becomes E2 82 AC.
// Surrogates and values past the last code point are replaced first, so the output stays valid
// UTF-8.
void AppendUtf8(std::string& out, char32_t c) {
    if (c > kLastCodePoint || IsSurrogate(c)) {
        c = kReplacementCharacter;
    }
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

void SetupAppendCodePoint(std::wstring& text, char32_t c) {
    if (sizeof(wchar_t) == 2 && c >= 0x10000 && c <= kLastCodePoint) {
        // Splits the 20 bits left after the subtraction into two halves of ten: U+1F600 leaves
        // 0xF600, giving D83D and DE00.
        c -= 0x10000;
        text.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        text.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
        text.push_back(static_cast<wchar_t>(c));
    }
}

std::string SetupNarrow(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Going through the unsigned type keeps a signed wchar_t from being sign-extended into a
        // huge code point.
        char32_t c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
        // A surrogate pair of a 16-bit wide string is one code point; a lone surrogate stays one (and
        // becomes the replacement character).
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            const auto low = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low half is then skipped
                // so that it is not encoded a second time.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Decodes into a local string, so out is unchanged when false is returned. An empty input succeeds
// and gives an empty string.
bool SetupWiden(const std::string& text, std::wstring& out) {
    std::wstring result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end of the
        // text is refused and not read past.
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (next & 0x3F);
        }
        // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80 and belongs
        // in one byte.
        if (c < minimum || c > kLastCodePoint || IsSurrogate(c)) {
            return false;
        }
        SetupAppendCodePoint(result, c);
        i += length;
    }
    out = std::move(result);
    return true;
}

// Folds just A to Z, independent of locale; accented letters therefore compare exactly.
wchar_t SetupFoldCase(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SetupEqualsNoCase(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return SetupFoldCase(x) == SetupFoldCase(y);
           });
}

std::wstring SetupLower(const std::wstring& text) {
    std::wstring out(text);
    std::transform(out.begin(), out.end(), out.begin(), SetupFoldCase);
    return out;
}

// required counts the terminating null and is set before the capacity is tested, so a caller can
// ask with a null buffer, allocate and call again. For "abc" it is 4; a capacity of 3 fails and
// leaves the buffer untouched.
SetupError SetupCopyOut(const std::wstring& value, wchar_t* buffer, std::uint32_t capacity,
                        std::uint32_t& required) {
    if (value.size() >= UINT32_MAX) {
        return kSetupErrorInvalidData;
    }
    required = static_cast<std::uint32_t>(value.size() + 1);
    if (buffer == nullptr || capacity == 0) {
        return kSetupOk;
    }
    if (capacity < required) {
        return kSetupErrorInsufficientBuffer;
    }
    std::copy(value.begin(), value.end(), buffer);
    buffer[value.size()] = L'\0';
    return kSetupOk;
}

// Each value ends in a null and one more ends the list: "a" and "bc" need 2 + 3 + 1 = 6
// characters. An empty list is written as two nulls. Values should not be empty, because
// SetupSplitList takes an empty entry as the end.
SetupError SetupCopyOutList(const std::vector<std::wstring>& values, wchar_t* buffer, std::uint32_t capacity,
                            std::uint32_t& required) {
    std::wstring joined;
    for (const auto& value : values) {
        joined += value;
        joined.push_back(L'\0');
    }
    if (values.empty()) {
        joined.push_back(L'\0');
    }
    // SetupCopyOut adds the null that ends the list.
    return SetupCopyOut(joined, buffer, capacity, required);
}

std::vector<std::wstring> SetupSplitList(const wchar_t* buffer, std::size_t count) {
    std::vector<std::wstring> entries;
    std::size_t start = 0;
    // Stops at an empty entry or after count characters, whichever comes first. A last entry that
    // runs up to count without a null is still taken.
    while (buffer != nullptr && start < count) {
        std::size_t end = start;
        while (end < count && buffer[end] != L'\0') {
            ++end;
        }
        if (end == start) {
            break;
        }
        entries.emplace_back(buffer + start, buffer + end);
        start = end + 1;
    }
    return entries;
}

} // namespace Platform
