/*
 * Parses an INF file from bytes into sections of lines and answers lookups in the result. Parse
 * decodes the bytes to wide text, splits it at line breaks and lets CLineReader build logical
 * lines of a key and fields, which are collected under their section. Only when all sections are
 * read does it choose a strings section and expand %key% tokens, since that section may come last.
 * A failure at any step returns an InfParseError and leaves the caller's file empty. Section and
 * key lookups ignore case.
 */
#include "platform/SetupInf.h"

#include "platform/SetupText.h"

#include <array>
#include <cwchar>
#include <string>

namespace Platform {

namespace {

constexpr wchar_t kEndOfFileMark = 0x1A;

// Code page 1252 between 0x80 and 0x9F; the rest of the code page is Latin-1. Undefined positions
// keep their own value so that no byte is lost.
constexpr std::array<char16_t, 32> kAnsiHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Line numbers start at 1; decoding errors pass 0, as the text has not been split into lines yet.
InfParseError Fail(SetupError error, std::uint32_t lineNumber, std::string message) {
    return InfParseError{error, lineNumber, std::move(message)};
}

InfParseError DecodeUtf16(const std::uint8_t* data, std::size_t size, std::wstring& text) {
    if (size % 2 != 0) {
        return Fail(kSetupErrorInvalidData, 0, "UTF-16 file with an odd number of bytes");
    }
    text.reserve(size / 2);
    for (std::size_t i = 0; i < size; i += 2) {
        const char32_t unit = static_cast<char32_t>(data[i] | (data[i + 1] << 8));
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // size is even, so a high surrogate at size - 2 has no partner, while one at size - 4
            // reads up to data[size - 1].
            if (i + 3 >= size) {
                return Fail(kSetupErrorInvalidData, 0, "UTF-16 file ends inside a surrogate pair");
            }
            const char32_t low = static_cast<char32_t>(data[i + 2] | (data[i + 3] << 8));
            if (low < 0xDC00 || low > 0xDFFF) {
                return Fail(kSetupErrorInvalidData, 0, "UTF-16 file with an unpaired surrogate");
            }
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            SetupAppendCodePoint(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return Fail(kSetupErrorInvalidData, 0, "UTF-16 file with an unpaired surrogate");
        } else {
            text.push_back(static_cast<wchar_t>(unit));
        }
    }
    return {};
}

// Only a leading UTF-16 little-endian or UTF-8 byte order mark selects Unicode, and the mark is
// not passed on as text. Other input is taken as code page 1252, where each byte becomes one
// character, so that path has no failure to report.
InfParseError Decode(const std::uint8_t* data, std::size_t size, std::wstring& text) {
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        return DecodeUtf16(data + 2, size - 2, text);
    }
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        if (!SetupWiden(std::string(reinterpret_cast<const char*>(data + 3), size - 3), text)) {
            return Fail(kSetupErrorInvalidData, 0, "UTF-8 file with an invalid byte sequence");
        }
        return {};
    }
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        const bool highControl = byte >= 0x80 && byte <= 0x9F;
        // 0x80 becomes 0x20AC through the table, while 0xE9 keeps its value.
        text.push_back(highControl ? static_cast<wchar_t>(kAnsiHighControls[byte - 0x80])
                                   : static_cast<wchar_t>(byte));
    }
    return {};
}

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\f' || c == L'\v';
}

// Blank lines are kept because a line's position gives the number used in errors. There is at
// least one line: empty text gives one empty line, and text that ends with a line break gives an
// empty last line.
std::vector<std::wstring> SplitPhysicalLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::wstring current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == kEndOfFileMark) {
            break;
        }
        if (c == L'\r' || c == L'\n') {
            lines.push_back(std::move(current));
            // A moved-from string has no specified content until it is cleared.
            current.clear();
            // CR LF counts as one break; otherwise each such line end would add an empty line and
            // shift the numbering.
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
                ++i;
            }
            continue;
        }
        current.push_back(c);
    }
    lines.push_back(std::move(current));
    return lines;
}

// One field being read: its characters, and how far the quoted part reaches, so that blanks inside
// quotes survive the trimming of the field's ends.
struct FieldBuilder {
    std::wstring text;
    std::size_t keepUpTo = 0; // characters before this position are never trimmed
    bool started = false;

    void Append(wchar_t c, bool quoted) {
        // Blanks are dropped until the field has begun; later ones are stored and left for TrimEnd
        // to judge.
        if (!started && !quoted && IsBlank(c)) {
            return;
        }
        started = true;
        text.push_back(c);
        if (quoted) {
            keepUpTo = text.size();
        }
    }
    void StartQuote() {
        started = true;
        // This also protects blanks typed before the quote: ab "c" keeps its inner space.
        keepUpTo = text.size();
    }
    void TrimEnd() {
        while (text.size() > keepUpTo && IsBlank(text.back())) {
            text.pop_back();
        }
    }
    // Hands out the trimmed text and resets the builder, so the next field does not inherit a
    // stale keepUpTo.
    std::wstring Take() {
        TrimEnd();
        std::wstring out = std::move(text);
        *this = FieldBuilder{};
        return out;
    }
};

// A physical line that opens a section: its first non-blank character is '['.
bool IsSectionHeader(const std::wstring& line, std::size_t& open) {
    open = 0;
    while (open < line.size() && IsBlank(line[open])) {
        ++open;
    }
    return open < line.size() && line[open] == L'[';
}

bool IsSectionHeader(const std::wstring& line) {
    std::size_t open = 0;
    return IsSectionHeader(line, open);
}

// Walks the physical lines with one cursor, next_. Parse peeks for a section header first and
// calls Read only for other lines, because Read would take '[' as ordinary text. The vector is
// held by reference and must outlive the reader, and Peek may be called only while AtEnd is false.
class CLineReader {
public:
    explicit CLineReader(const std::vector<std::wstring>& lines) : lines_(lines) {}

    // Reads the logical line that starts at the next physical line, with the lines that a trailing
    // '\' joins to it. `isEmpty` is set for lines that hold only blanks and comments.
    InfParseError Read(InfLine& line, bool& isEmpty) {
        line = InfLine{};
        line.lineNumber = static_cast<std::uint32_t>(next_ + 1);
        FieldBuilder field;
        bool inQuotes = false;
        bool content = false;
        while (next_ < lines_.size()) {
            const std::wstring& physical = lines_[next_];
            const auto number = static_cast<std::uint32_t>(next_ + 1);
            ++next_;
            for (std::size_t pos = 0; pos < physical.size(); ++pos) {
                const wchar_t c = physical[pos];
                if (c == L'\0') {
                    return Fail(kSetupErrorInvalidData, number, "null character in line");
                }
                if (inQuotes) {
                    // A doubled quote inside quotes stands for one: "a""b" gives a"b.
                    if (c == L'"' && pos + 1 < physical.size() && physical[pos + 1] == L'"') {
                        field.Append(L'"', true);
                        ++pos;
                    } else if (c == L'"') {
                        inQuotes = false;
                    } else {
                        field.Append(c, true);
                    }
                    continue;
                }
                // Reached only outside quotes, so a quoted semicolon is text.
                if (c == L';') {
                    break;
                }
                if (!IsBlank(c)) {
                    content = true;
                }
                if (c == L'"') {
                    inQuotes = true;
                    field.StartQuote();
                } else if (c == L',') {
                    line.fields.push_back(field.Take());
                } else if (c == L'=' && !line.hasKey && line.fields.empty()) {
                    // Only the first '=' before any comma makes a key: a=b=c gives key a and field
                    // b=c, while a,b=c has no key.
                    line.key = field.Take();
                    line.hasKey = true;
                } else {
                    field.Append(c, false);
                }
            }
            // Quotes must close on their own physical line; a trailing backslash cannot carry them
            // over.
            if (inQuotes) {
                return Fail(kSetupErrorGeneralSyntax, number,
                            "quoted string not closed at the end of the line");
            }
            field.TrimEnd();
            // A backslash continues the line only outside quotes: "C:\" ends with size 3 and
            // keepUpTo 3, so its backslash stays text. One followed by a comment does continue,
            // since the comment was never appended.
            const bool continues = field.text.size() > field.keepUpTo && field.text.back() == L'\\';
            if (!continues) {
                break;
            }
            field.text.pop_back();
            field.TrimEnd();
            // A section header is never part of a line: a continuation before one ends the line there.
            if (!AtEnd() && IsSectionHeader(lines_[next_])) {
                break;
            }
            // Blanks that open the next line only count inside a field that has begun.
            field.started = !field.text.empty();
        }
        isEmpty = !content;
        if (content) {
            // The last field has no comma after it and is taken here, so a line with content has
            // at least one field; key= gives one empty field.
            line.fields.push_back(field.Take());
        }
        return {};
    }

    bool AtEnd() const { return next_ >= lines_.size(); }
    const std::wstring& Peek() const { return lines_[next_]; }
    std::uint32_t PeekNumber() const { return static_cast<std::uint32_t>(next_ + 1); }
    void Skip() { ++next_; }

private:
    const std::vector<std::wstring>& lines_;
    std::size_t next_ = 0;
};

std::wstring Trim(const std::wstring& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Expands %key% tokens from a table whose keys must be in lower case. Inserted text is not scanned
// again, so a string that contains tokens cannot expand further or loop. One budget is shared by
// all calls on the instance, which limits growth even when many fields use the same long string.
class CSubstituter {
public:
    explicit CSubstituter(const std::unordered_map<std::wstring, std::wstring>& strings)
        : strings_(strings) {}

    bool Apply(std::wstring& text) {
        // Text without '%' stays as it is and costs no budget.
        if (text.find(L'%') == std::wstring::npos) {
            return true;
        }
        std::wstring out;
        std::size_t i = 0;
        while (i < text.size()) {
            if (text[i] != L'%') {
                out.push_back(text[i++]);
                continue;
            }
            const std::size_t close = text.find(L'%', i + 1);
            // A '%' with no partner is ordinary text, along with everything after it.
            if (close == std::wstring::npos) {
                out.append(text, i, std::wstring::npos);
                break;
            }
            if (close == i + 1) {
                out.push_back(L'%');
            } else {
                const auto found = strings_.find(SetupLower(text.substr(i + 1, close - i - 1)));
                if (found != strings_.end()) {
                    out += found->second;
                } else {
                    // An unknown key stays in the text with both of its percent signs.
                    out.append(text, i, close - i + 1);
                }
            }
            i = close + 1;
            if (out.size() > budget_) {
                return false;
            }
        }
        // Text after the last token is not checked above, so out may exceed the budget; min keeps
        // the unsigned value from wrapping.
        budget_ -= std::min(budget_, out.size());
        text = std::move(out);
        return true;
    }

private:
    const std::unordered_map<std::wstring, std::wstring>& strings_;
    std::size_t budget_ = CInfFile::kMaxExpandedCharacters;
};

constexpr const wchar_t* kStringsSection = L"Strings";
constexpr std::size_t kLanguageIdDigits = 4;
// The primary language part of a language id; with the sublanguage part 0 it names the language neutrally.
constexpr std::uint16_t kPrimaryLanguageMask = 0x03FF;

bool IsHexDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// [Strings], or [Strings.LLLL] with a language id of four hexadecimal digits.
bool IsStringsSection(const std::wstring& name) {
    const std::wstring base = kStringsSection;
    if (name.size() == base.size()) {
        return SetupEqualsNoCase(name, base);
    }
    // Strings.0409 has 7 + 1 + 4 = 12 characters. Testing the length first keeps name[base.size()]
    // in range.
    if (name.size() != base.size() + 1 + kLanguageIdDigits ||
        !SetupEqualsNoCase(name.substr(0, base.size()), base) || name[base.size()] != L'.') {
        return false;
    }
    for (std::size_t i = base.size() + 1; i < name.size(); ++i) {
        if (!IsHexDigit(name[i])) {
            return false;
        }
    }
    return true;
}

std::wstring LocalizedStringsName(std::uint16_t languageId) {
    // Room for the dot, four digits and the null; a 16-bit id never needs more, so 0x0409 gives
    // .0409.
    wchar_t suffix[kLanguageIdDigits + 2] = {};
    std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%04X", static_cast<unsigned>(languageId));
    return std::wstring(kStringsSection) + suffix;
}

// The one section whose strings fill %key% tokens, picked as the setup services pick it: the section of
// the exact language, else the one of its primary language, else [Strings]; null when there is none.
const InfSection* ChooseStringsSection(const CInfFile& file, std::uint16_t languageId) {
    // 0x0C07 gives 0x0007, so Strings.0007 is tried after Strings.0C07.
    const auto primary = static_cast<std::uint16_t>(languageId & kPrimaryLanguageMask);
    for (const std::wstring& name :
         {LocalizedStringsName(languageId), LocalizedStringsName(primary), std::wstring(kStringsSection)}) {
        if (const InfSection* found = file.FindSection(name)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

InfParseError CInfFile::Parse(const std::uint8_t* data, std::size_t size, CInfFile& file,
                              std::uint16_t languageId) {
    file = CInfFile{};
    std::wstring text;
    if (InfParseError error = Decode(data, size, text); error.error != kSetupOk) {
        return error;
    }
    const std::vector<std::wstring> physical = SplitPhysicalLines(text);
    CInfFile parsed;
    CLineReader reader(physical);
    InfSection* current = nullptr;
    while (!reader.AtEnd()) {
        std::size_t open = 0;
        if (IsSectionHeader(reader.Peek(), open)) {
            const std::wstring& header = reader.Peek();
            // Text after the ']' is ignored, as the whole physical line is skipped below.
            const std::size_t close = header.find(L']', open + 1);
            if (close == std::wstring::npos) {
                return Fail(kSetupErrorBadSectionNameLine, reader.PeekNumber(), "section name without ']'");
            }
            const std::wstring name = Trim(header.substr(open + 1, close - open - 1));
            if (name.empty()) {
                return Fail(kSetupErrorBadSectionNameLine, reader.PeekNumber(), "empty section name");
            }
            if (name.size() > kMaxSectionNameLength) {
                return Fail(kSetupErrorSectionNameTooLong, reader.PeekNumber(), "section name too long");
            }
            const std::wstring key = SetupLower(name);
            auto found = parsed.index_.find(key);
            // A section name seen again adds its lines to the first section, whose spelling is
            // kept. index_ stores positions rather than pointers, and current is fetched anew
            // after each push_back, which may move the sections.
            if (found == parsed.index_.end()) {
                found = parsed.index_.emplace(key, parsed.sections_.size()).first;
                parsed.sections_.push_back(InfSection{name, {}});
            }
            current = &parsed.sections_[found->second];
            reader.Skip();
            continue;
        }
        InfLine line;
        bool isEmpty = false;
        if (InfParseError error = reader.Read(line, isEmpty); error.error != kSetupOk) {
            return error;
        }
        if (isEmpty) {
            continue;
        }
        if (current == nullptr) {
            return Fail(kSetupErrorExpectedSectionName, line.lineNumber, "line outside of any section");
        }
        current->lines.push_back(std::move(line));
    }

    std::unordered_map<std::wstring, std::wstring> strings;
    if (const InfSection* section = ChooseStringsSection(parsed, languageId)) {
        for (const InfLine& line : section->lines) {
            if (line.hasKey && !line.fields.empty()) {
                // Only the first field is the string's value, and emplace keeps the first of
                // repeated keys.
                strings.emplace(SetupLower(line.key), line.fields.front());
            }
        }
    }
    CSubstituter substituter(strings);
    for (InfSection& section : parsed.sections_) {
        // Every strings section is left unexpanded, not only the chosen one.
        if (IsStringsSection(section.name)) {
            continue;
        }
        for (InfLine& line : section.lines) {
            bool fits = substituter.Apply(line.key);
            for (std::wstring& field : line.fields) {
                fits = fits && substituter.Apply(field);
            }
            if (!fits) {
                return Fail(kSetupErrorNotEnoughMemory, line.lineNumber,
                            "string substitution grows too large");
            }
        }
    }
    file = std::move(parsed);
    return {};
}

// name must match the name as written in the file, since tokens in section names are not expanded.
// The result points into this object and is null when the section is absent.
const InfSection* CInfFile::FindSection(const std::wstring& name) const {
    const auto found = index_.find(SetupLower(name));
    return found == index_.end() ? nullptr : &sections_[found->second];
}

// Parse has already expanded the keys, so key is compared with the expanded text. The first of
// repeated keys wins, and lines without a key are passed over.
const InfLine* CInfFile::FindKey(const std::wstring& section, const std::wstring& key) const {
    const InfSection* found = FindSection(section);
    if (found == nullptr) {
        return nullptr;
    }
    for (const InfLine& line : found->lines) {
        if (line.hasKey && SetupEqualsNoCase(line.key, key)) {
            return &line;
        }
    }
    return nullptr;
}

// Leaves out the key and does not put quotes back, so a field that held a quoted comma looks like
// two fields in the result.
std::wstring CInfFile::LineText(const InfLine& line) {
    std::wstring text;
    for (std::size_t i = 0; i < line.fields.size(); ++i) {
        if (i != 0) {
            text.push_back(L',');
        }
        text += line.fields[i];
    }
    return text;
}

bool CInfFile::IsStyle(std::uint32_t infStyle) const {
    if (infStyle != kInfStyleWin4) {
        return false;
    }
    // A missing section, key or value means the style does not match; it is not reported as an
    // error.
    const InfLine* signature = FindKey(L"Version", L"Signature");
    if (signature == nullptr || signature->fields.empty()) {
        return false;
    }
    const std::wstring& value = signature->fields.front();
    return SetupEqualsNoCase(value, L"$Windows NT$") || SetupEqualsNoCase(value, L"$Chicago$") ||
           SetupEqualsNoCase(value, L"$Windows 95$");
}

} // namespace Platform
