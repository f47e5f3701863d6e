#pragma once
// Text at the border to Win32: UTF-8 inside the program, UTF-16 at every call of the system.
#include <string>

namespace Platform::Windows {

// The UTF-16 form of UTF-8 text; false (out untouched) when the text is not valid UTF-8.
bool Utf8ToWide(const std::string& text, std::wstring& out);
// The UTF-8 form of UTF-16 text; unpaired surrogates become U+FFFD.
std::string WideToUtf8(const std::wstring& text);

} // namespace Platform::Windows
