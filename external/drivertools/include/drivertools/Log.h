#pragma once
// The log of the driver tools: each call formats one line (printf conventions, %S inserting a wide
// string) into a buffer of kLogLineSize bytes, writes it to standard output and hands it to the
// setup backend's debugger output. A format without a trailing "\n" gives a line without a break.
// A line that does not fit is cut at a character boundary, keeping its line break.
#include "platform/SetupText.h"
#include "platform/VisibleText.h"

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>

namespace DriverTools {

constexpr std::size_t kLogLineSize = 1024;

namespace LogDetail {

// printf cannot take a wide string portably (its %S depends on the process locale), so wide
// arguments are turned into UTF-8 and their %S into %s before formatting.
std::string RewriteWideConversions(const char* format);
void LogFormatted(const char* format, ...);

// Text arguments are what INF files, the driver store and the system say (IDs, names, paths): shown as
// they are, never acted on by the terminal or the debugger that reads the line.
inline std::string Keep(const wchar_t* text) {
    return text == nullptr ? std::string("(null)") : Platform::VisibleText(Platform::SetupNarrow(text));
}
inline std::string Keep(const std::wstring& text) {
    return Platform::VisibleText(Platform::SetupNarrow(text));
}
inline std::string Keep(const std::string& text) {
    return Platform::VisibleText(text);
}
inline std::string Keep(const char* text) {
    return text == nullptr ? std::string("(null)") : Platform::VisibleText(text);
}
template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>> T Keep(T value) {
    return value;
}

inline const char* Pass(const std::string& text) {
    return text.c_str();
}
template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>> T Pass(T value) {
    return value;
}

} // namespace LogDetail

template <typename... Args> void Log(const char* format, const Args&... args) {
    const std::string rewritten = LogDetail::RewriteWideConversions(format);
    const auto kept = std::make_tuple(LogDetail::Keep(args)...);
    std::apply(
        [&rewritten](const auto&... values) {
            LogDetail::LogFormatted(rewritten.c_str(), LogDetail::Pass(values)...);
        },
        kept);
}

} // namespace DriverTools
