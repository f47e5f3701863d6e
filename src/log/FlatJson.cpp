/*
 * Reads one flat JSON object from a line into a map of values, and builds such lines field by
 * field. Parse hands the line to a CParser, which walks it once with a single cursor: each step
 * starts where the one before it stopped, and the first failure ends the walk with a reason and a
 * byte position. On the way out CWriter keeps the unfinished text, puts each name and value
 * through Quote or a number conversion, and closes the brace only in Finish. Both directions test
 * raw bytes with Utf8Length, so the strings they produce hold whole UTF-8 sequences only.
 */
#include "log/FlatJson.h"

#include <cstdio>
#include <limits>

namespace FlatJson {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Length of the valid UTF-8 sequence at text[at], 0 when the bytes there are not one.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    // The caller must pass a position inside the text, since the lead byte is read before the size
    // is looked at.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // The smallest code point that needs this many bytes. C0 80 decodes to 0, which is below the
    // 0x80 of the two-byte form, and so is refused as overlong.
    std::uint32_t minimum = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        // A continuation byte (80 to BF) or F8 and above cannot begin a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text must be caught before the loop reads its
    // continuation bytes.
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and values above the last code point are not UTF-8.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Expects a code point that is no surrogate and at most 0x10FFFF; String sorts out surrogates
// before it calls this. Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A parser serves one text once: the cursor never goes back to the start. Values do not nest, so
// nothing here recurses, however long the line is.
class CParser {
public:
    explicit CParser(const std::string& text) : m_text(text) {}

    // Fields go into the map as they are read, so a failure leaves the earlier ones in it; Parse
    // clears them.
    bool Object(FlatJson::Object& object, std::string& error) {
        Space();
        if (!Take('{')) {
            return Fail("it does not begin with '{'", error);
        }
        // The empty object needs its own test, because the loop below demands a key at once. For
        // the same reason {"a":1,} fails: after the comma a string is expected, not the brace.
        Space();
        if (Take('}')) {
            return End(error);
        }
        for (;;) {
            std::string key;
            Space();
            if (!String(key, error)) {
                return false;
            }
            Space();
            if (!Take(':')) {
                return Fail("':' missing after \"" + key + "\"", error);
            }
            Space();
            Value value;
            if (!ParseValue(value, error)) {
                return false;
            }
            // emplace does not replace an existing entry, so its second result is false for a
            // repeated key and the line is refused instead of one value silently winning.
            if (!object.emplace(key, value).second) {
                return Fail("\"" + key + "\" stands twice", error);
            }
            Space();
            if (Take('}')) {
                return End(error);
            }
            if (!Take(',')) {
                return Fail("',' or '}' missing", error);
            }
        }
    }

private:
    // Only blanks and tabs may follow the closing brace. A carriage return left from a "\r\n" line
    // end counts as text after the object.
    bool End(std::string& error) {
        Space();
        if (m_at != m_text.size()) {
            return Fail("text after the object", error);
        }
        return true;
    }

    // Fills one member of value, or neither for null, which is what IsNull tests. The first
    // character decides between a string and the rest.
    bool ParseValue(Value& value, std::string& error) {
        if (m_at < m_text.size() && m_text[m_at] == '"') {
            std::string text;
            if (!String(text, error)) {
                return false;
            }
            value.text = text;
            return true;
        }
        // The cursor is at most the text's size, where compare sees an empty rest and does not
        // throw. What follows the word is not looked at here: nullx fails in Object, where a comma
        // or brace is due.
        if (m_text.compare(m_at, 4, "null") == 0) {
            m_at += 4;
            return true;
        }
        return Integer(value, error);
    }

    // Stops at the first character that is not a digit. For 1.5 it returns 1, and Object then
    // refuses the line at the point.
    bool Integer(Value& value, std::string& error) {
        const bool negative = Take('-');
        const std::size_t digits = m_at;
        std::uint64_t magnitude = 0;
        constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(m_text[m_at] - '0');
            if (magnitude > kLimit) {
                return Fail("a number out of range", error);
            }
            ++m_at;
        }
        // No digit was read: this catches true, a nested object or array, a lone minus and the end
        // of the text.
        if (m_at == digits) {
            return Fail("a value that is neither a string, an integer nor null", error);
        }
        const auto signedValue = static_cast<std::int64_t>(magnitude);
        value.number = negative ? -signedValue : signedValue;
        return true;
    }

    // Appends the decoded text to out, which the callers pass in empty. On success the cursor
    // stands behind the closing quote.
    bool String(std::string& out, std::string& error) {
        if (!Take('"')) {
            return Fail("a string was expected", error);
        }
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return Fail("a control character inside a string", error);
            }
            if (c != '\\') {
                // Whole sequences are copied, so the cursor never comes to rest inside a
                // character.
                const std::size_t length = Utf8Length(m_text, m_at);
                if (length == 0) {
                    return Fail("bytes that are not UTF-8", error);
                }
                out.append(m_text, m_at, length);
                m_at += length;
                continue;
            }
            // A backslash as the last byte leaves the loop and is reported as a string that does
            // not end.
            if (++m_at >= m_text.size()) {
                break;
            }
            const char escaped = m_text[m_at++];
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                out += escaped;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::uint32_t code = 0;
                if (!Hex4(code)) {
                    return Fail("a bad \\u escape", error);
                }
                if (code >= 0xD800 && code <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                        return Fail("half a surrogate pair", error);
                    }
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return Fail("half a surrogate pair", error);
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                return Fail("a bad escape", error);
            }
        }
        return Fail("a string that does not end", error);
    }

    // Shifts four digits into code, which must be 0 on entry: 00e9 gives 0xE9. Digits of either
    // case are accepted.
    bool Hex4(std::uint32_t& code) {
        if (m_at + 4 > m_text.size()) {
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    // Line breaks are not skipped, as an object has to stand on one line.
    void Space() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t')) {
            ++m_at;
        }
    }
    // Moves the cursor only on a match, so a caller can try one character after another at the
    // same place.
    bool Take(char c) {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // Returns false in every case so that callers can return its result directly. Positions count
    // from 1: a wrong first byte is reported as byte 1.
    bool Fail(const std::string& reason, std::string& error) {
        error = reason + " (at byte " + std::to_string(m_at + 1) + ")";
        return false;
    }

    // Only a reference: the text must outlive the parser.
    const std::string& m_text;
    std::size_t m_at = 0;
};

} // namespace

// Text that is valid UTF-8 comes back unchanged through the parser's String. Other bytes are lost,
// each one becoming a replacement character of its own.
std::string Quote(const std::string& text) {
    std::string json = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (c == '\n') {
            json += "\\n";
        } else if (c == '\r') {
            json += "\\r";
        } else if (c == '\t') {
            json += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            json += escaped;
        } else {
            const std::size_t length = Utf8Length(text, at);
            if (length == 0) {
                json += kReplacement;
                ++at;
                continue;
            }
            json.append(text, at, length);
            at += length;
            continue;
        }
        ++at;
    }
    return json + "\"";
}

// The text starts as "{", so a length above 1 means that a field is already there and a comma is
// due. Names are not checked for repeats, and Parse refuses a line that has one twice.
void CWriter::Name(const char* name) {
    if (m_text.size() > 1) {
        m_text += ',';
    }
    m_text += Quote(name);
    m_text += ':';
}

void CWriter::Text(const char* name, const std::string& value) {
    Name(name);
    m_text += Quote(value);
}

void CWriter::Number(const char* name, std::int64_t value) {
    Name(name);
    m_text += std::to_string(value);
}

void CWriter::Null(const char* name) {
    Name(name);
    m_text += "null";
}

// A missing number is written as null, not left out, so the key is in the line either way.
void CWriter::Optional(const char* name, const std::optional<std::int64_t>& value) {
    if (value) {
        Number(name, *value);
    } else {
        Null(name);
    }
}

// The caller gets either the complete object or an empty one. The line must come without its line
// break; error is set only on failure.
bool Parse(const std::string& line, Object& object, std::string& error) {
    object.clear();
    CParser parser(line);
    if (!parser.Object(object, error)) {
        object.clear();
        return false;
    }
    return true;
}

} // namespace FlatJson
