#pragma once
// One JSON object of named strings, integers and nulls on one line: what a history record is stored as.
// Writing escapes every control character and replaces bytes that are not UTF-8, so any text the tool
// was handed becomes a valid line; reading accepts exactly such objects (any order of keys, spaces between
// tokens) and rejects anything else whole, with the reason.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace FlatJson {

// A value: a string, an integer, or null (neither).
struct Value {
    std::optional<std::string> text;
    std::optional<std::int64_t> number;
    bool IsNull() const { return !text && !number; }
};

using Object = std::map<std::string, Value>;

// The text as a JSON string, quotes included.
std::string Quote(const std::string& text);

// Builds "{...}" in the order the fields are added.
class CWriter {
public:
    void Text(const char* name, const std::string& value);
    void Number(const char* name, std::int64_t value);
    void Null(const char* name);
    // An integer when there is one, else null.
    void Optional(const char* name, const std::optional<std::int64_t>& value);
    std::string Finish() const { return m_text + "}"; }

private:
    void Name(const char* name);
    std::string m_text = "{";
};

// false with the reason when the line is not one flat object (a key twice included).
bool Parse(const std::string& line, Object& object, std::string& error);

} // namespace FlatJson
