#include "drivertools/Log.h"

#include "drivertools/SetupBackend.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace DriverTools {

namespace LogDetail {

namespace {

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Length of the UTF-8 sequence that starts with `lead`.
std::size_t SequenceLength(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xF0) {
        return 4;
    }
    if (byte >= 0xE0) {
        return 3;
    }
    if (byte >= 0xC0) {
        return 2;
    }
    return 1;
}

// Shortens text to at most `limit` bytes without splitting a character.
std::size_t CutAtCharacter(const char* text, std::size_t length, std::size_t limit) {
    if (length <= limit) {
        return length;
    }
    std::size_t cut = limit;
    // Back over the continuation bytes at the end to the lead byte of the last character.
    std::size_t after = cut;
    while (after > 0 && IsContinuationByte(text[after - 1]) && cut - after < 3) {
        --after;
    }
    if (after > 0) {
        const std::size_t lead = after - 1;
        if (lead + SequenceLength(text[lead]) > cut) {
            cut = lead;
        }
    }
    return cut;
}

} // namespace

std::string RewriteWideConversions(const char* format) {
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        out.push_back(*p);
        if (*p != '%') {
            continue;
        }
        if (p[1] == '%') {
            out.push_back(*++p);
            continue;
        }
        // Flags, width and precision run up to the conversion letter.
        while (p[1] != '\0' && std::strchr("-+ #0123456789.*lhzjt", p[1]) != nullptr) {
            out.push_back(*++p);
        }
        if (p[1] == 'S') {
            out.push_back('s');
            ++p;
        }
    }
    return out;
}

void LogFormatted(const char* format, ...) {
    char line[kLogLineSize];
    va_list args;
    va_start(args, format);
    const int formatted = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (formatted < 0) {
        std::snprintf(line, sizeof line, "Log line could not be formatted: %.900s\n", format);
    } else if (static_cast<std::size_t>(formatted) >= sizeof line) {
        const std::size_t formatLength = std::strlen(format);
        const bool endsLine = formatLength > 0 && format[formatLength - 1] == '\n';
        const std::size_t limit = sizeof line - 1 - (endsLine ? 1 : 0);
        std::size_t length = CutAtCharacter(line, std::strlen(line), limit);
        if (endsLine) {
            line[length++] = '\n';
        }
        line[length] = '\0';
    }
    std::fputs(line, stdout);
    std::fflush(stdout);
    Setup().OutputDebugLine(line);
}

} // namespace LogDetail

} // namespace DriverTools
