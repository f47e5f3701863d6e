#pragma once
// Full paths as the setup services form them: absolute, "." and ".." resolved by the text alone,
// never by asking the file system.
#include <cstdint>
#include <string>

namespace Platform {

// `path` made absolute against `currentFolder` (itself absolute) and normalised. An empty path
// gives an empty result.
std::wstring SetupFullPath(const std::wstring& currentFolder, const std::wstring& path);

// The part after the last '/', empty when the path ends with one.
std::wstring SetupFileNamePart(const std::wstring& path);

// Fills a caller's buffer the way ISetup::GetFullPathName reports it.
std::uint32_t SetupFillFullPath(const std::wstring& fullPath, std::uint32_t capacity, wchar_t* buffer,
                                wchar_t** filePart);

// True for names of the form oem<digits>.inf (any case), the names the driver store gives copies.
bool SetupIsOemInfName(const std::wstring& name);

} // namespace Platform
