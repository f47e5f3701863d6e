#pragma once
// The INF file reader behind both setup backends. It reads the syntax of real INF files:
// [sections], key = value lines, comma-separated fields, "quoted strings" (with "" for a quote),
// ';' comments, a trailing '\' that continues a line (never into a section header), %key%
// substitution from [Strings] or a [Strings.LLLL] of the language (%% is a
// percent sign), in UTF-16 LE files with a byte order mark, UTF-8 files with one, and ANSI files.
// A file that breaks the syntax is rejected whole; nothing of it is kept.
#include "platform/SetupTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Platform {

struct InfLine {
    bool hasKey = false;
    std::wstring key;
    std::vector<std::wstring> fields;
    std::uint32_t lineNumber = 0; // the physical line where the line starts, counted from 1
};

struct InfSection {
    std::wstring name;
    std::vector<InfLine> lines;
};

struct InfParseError {
    SetupError error = kSetupOk;
    std::uint32_t lineNumber = 0;
    std::string message;
};

class CInfFile {
public:
    // Largest number of characters that %key% substitution may produce for one file: a few nested
    // references must not turn a small file into gigabytes.
    static constexpr std::size_t kMaxExpandedCharacters = std::size_t{16} << 20;
    // Longest section name that the setup services accept.
    static constexpr std::size_t kMaxSectionNameLength = 255;

    // The language whose [Strings.LLLL] section is preferred when no other is asked for: US English.
    static constexpr std::uint16_t kDefaultLanguageId = 0x0409;

    // Parses a whole file. On failure returns the reason and leaves `file` empty. %key% tokens are
    // filled from one strings section: [Strings.LLLL] of languageId, else [Strings.LLLL] of its primary
    // language (sublanguage 0), else [Strings].
    static InfParseError Parse(const std::uint8_t* data, std::size_t size, CInfFile& file,
                               std::uint16_t languageId = kDefaultLanguageId);

    // Sections in file order; sections of the same name (in any case) are merged into the first.
    const std::vector<InfSection>& Sections() const { return sections_; }

    // A section by name, compared without regard to case; nullptr when missing.
    const InfSection* FindSection(const std::wstring& name) const;

    // The first line of `section` whose key equals `key` (without regard to case); nullptr when none.
    const InfLine* FindKey(const std::wstring& section, const std::wstring& key) const;

    // A line's text as the setup services return it: its fields joined by commas.
    static std::wstring LineText(const InfLine& line);

    // Whether the file is of the given INF style (kInfStyleWin4: a [Version] section whose
    // Signature is "$Windows NT$", "$Chicago$" or "$Windows 95$").
    bool IsStyle(std::uint32_t infStyle) const;

private:
    std::vector<InfSection> sections_;
    std::unordered_map<std::wstring, std::size_t> index_; // lower-case name -> position in sections_
};

} // namespace Platform
