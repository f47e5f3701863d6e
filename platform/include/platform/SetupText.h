#pragma once
// Text helpers shared by the setup backends and the driver tools: UTF-8 for the file system and
// the log, case folding of INF names and IDs, and the fill-a-caller's-buffer pattern of Setup.h.
#include "platform/SetupTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

// UTF-8 form of a wide string; characters that are not Unicode scalar values become U+FFFD.
// Appends one code point to a wide string: as it is where wchar_t holds 32 bits, as a surrogate pair
// beyond the first plane where it holds 16 (Windows).
void SetupAppendCodePoint(std::wstring& text, char32_t c);

std::string SetupNarrow(const std::wstring& text);

// Wide form of UTF-8 text; false (and out untouched) when the text is not valid UTF-8.
bool SetupWiden(const std::string& text, std::wstring& out);

// ASCII case folding: the IDs, section names and file names of the setup services are ASCII, and
// folding only ASCII keeps comparisons independent of the process locale.
wchar_t SetupFoldCase(wchar_t c);
bool SetupEqualsNoCase(const std::wstring& a, const std::wstring& b);
std::wstring SetupLower(const std::wstring& text);

// Reports the size of value (with its null) and copies it when buffer holds it (see Setup.h).
SetupError SetupCopyOut(const std::wstring& value, wchar_t* buffer, std::uint32_t capacity,
                        std::uint32_t& required);

// The same for a list: each entry ended by a null, the list ended by a further null.
SetupError SetupCopyOutList(const std::vector<std::wstring>& values, wchar_t* buffer, std::uint32_t capacity,
                            std::uint32_t& required);

// Entries of a null-separated list held in the first `count` characters of buffer. Reading stops at
// the empty entry that ends the list or at `count`, whichever comes first.
std::vector<std::wstring> SetupSplitList(const wchar_t* buffer, std::size_t count);

} // namespace Platform
