#pragma once
// The display languages the user chose in Windows' settings, most wanted first, in the form of catalog
// names ("de_DE", "zh_CN"). Under Wine they follow LANG.
#include <string>
#include <vector>

namespace Platform::Windows {

std::vector<std::string> UserLanguages();

} // namespace Platform::Windows
