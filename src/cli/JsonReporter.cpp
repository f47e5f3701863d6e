/*
 * Builds each report of a command as text, by joining small pieces of JSON, and writes it as one
 * line. The helpers return a piece that begins with its own comma, so pieces can be joined in a
 * row; Object puts the type before them and closes the brace, which is why the type comes first.
 * Plain text has to pass through JsonString before it becomes a value, while nested objects and
 * arrays are handed on as finished JSON. The one thing this class remembers between calls is the
 * last percentage it reported.
 */
#include "cli/JsonReporter.h"

#include "cli/UpdateResult.h"

#include <cstdio>

namespace Cli {

namespace {

// The value must already be valid JSON, since neither it nor the name is escaped here:
// Field("exit", 3) ends up as ,"exit":3 while a text needs JsonString first or it would stand
// without quotes.
std::string Field(const char* name, const std::string& jsonValue) {
    return std::string(",\"") + name + "\":" + jsonValue;
}
std::string Field(const char* name, int value) {
    return Field(name, std::to_string(value));
}
std::string Flag(const char* name, bool value) {
    return Field(name, std::string(value ? "true" : "false"));
}
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", seconds);
    return text;
}

// Whether the version is known and, when it is, as numbers and as text with its build.
std::string VersionFields(const ImageVersion& image) {
    std::string fields = Flag("known", image.known);
    // An unknown version leaves its numbers and text out instead of giving zeros, so a reader has
    // to look at "known" before the other fields.
    if (image.known) {
        fields += Field("version", image.version) + Field("build", image.build) +
                  Field("text", JsonString(VersionText(image.version, image.build)));
    }
    // This brace closes an object that the caller opened: callers write the beginning, such as
    // {"image":"OS", and append this result, whose first piece brings the comma.
    return fields + "}";
}

} // namespace

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character below; as unsigned it is 195 and is copied unchanged, so multi-byte characters
        // stay whole.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            if (byte < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
                json += escaped;
            } else {
                json += c;
            }
        }
    }
    return json + "\"";
}

// The fields are either empty or begin with a comma. Line breaks inside texts have been escaped by
// JsonString, so the one written here is what ends the object's line.
void CJsonReporter::Object(const std::string& type, const std::string& fields) {
    Write("{\"type\":" + JsonString(type) + fields + "}\n");
}

void CJsonReporter::TextObject(const std::string& type, const wxString& text) {
    Object(type, Field("text", JsonString(std::string(text.utf8_str()))));
}

void CJsonReporter::SetProgress(int percent) {
    // Compared with the last value only, not with the highest: when a second update starts again
    // at 0 after 100, that 0 is reported.
    if (percent == m_percent) {
        return;
    }
    m_percent = percent;
    Object("progress", Field("percent", percent));
}
void CJsonReporter::SetStatus(const wxString& text) {
    TextObject("status", text);
}
void CJsonReporter::SetMessage(const wxString& text) {
    TextObject("message", text);
}
void CJsonReporter::SetOSVersion(const wxString& text) {
    TextObject("os-version", text);
}
void CJsonReporter::SetDetails(const wxString& text) {
    // An empty text gives no line here, while an empty status or message is still written.
    if (!text.empty()) {
        TextObject("details", text);
    }
}

void CJsonReporter::Instrument(const InstrumentRecord& record) {
    std::string images;
    for (const ImageVersion& image : record.images) {
        images += images.empty() ? "" : ",";
        images += "{\"image\":" + JsonString(image.image) + VersionFields(image);
    }
    std::string fields = Field("port", JsonString(record.port)) + Field("serial", JsonString(record.serial)) +
                         Field("product", JsonString(record.product)) +
                         Field("running", JsonString(record.running)) + Field("images", "[" + images + "]");
    // Three answers: null stands for an installed OS whose version is not known, so that a script
    // does not take "could not compare" for "the same".
    fields +=
        Field("carried_differs", std::string(record.osKnown ? (record.differs ? "true" : "false") : "null"));
    Object("instrument", fields);
}

void CJsonReporter::Container(const ContainerRecord& record) {
    std::string fields = Field("file", JsonString(record.file)) + Flag("valid", record.valid);
    // An invalid container ends here with its problem alone; version, sections and signature are
    // reported for valid ones only.
    if (!record.valid) {
        Object("container", fields + Field("problem", JsonString(record.problem)));
        return;
    }
    std::string sections;
    for (const SectionRecord& section : record.sections) {
        sections += sections.empty() ? "" : ",";
        sections += "{\"tag\":" + JsonString(section.tag) +
                    Field("address", std::to_string(section.address)) +
                    Field("size", std::to_string(section.size)) +
                    Field("stored_size", std::to_string(section.storedSize)) + "}";
    }
    const SignatureRecord& signature = record.signature;
    // The signature's object stays open until the last statement adds its brace, because the
    // fields about the signature file are added only when the container is not the carried one.
    std::string trust = "{\"trusted\":" + std::string(signature.trusted ? "true" : "false") +
                        Field("verdict", JsonString(signature.verdict)) + Flag("carried", signature.carried);
    if (!signature.carried) {
        // What the signature did not tell (it did not parse, or did not verify) is null, not empty.
        const auto text = [](const std::string& value) { return value.empty() ? "null" : JsonString(value); };
        trust += Field("file", JsonString(signature.file)) + Field("key_id", text(signature.keyId)) +
                 Field("trusted_comment", text(signature.trustedComment));
    }
    Object("container", fields + Field("version", record.version) + Field("build", record.build) +
                            Field("text", JsonString(VersionText(record.version, record.build))) +
                            Field("sections", "[" + sections + "]") + Field("signature", trust + "}"));
}

void CJsonReporter::Note(const std::string& text) {
    Object("note", Field("text", JsonString(text)));
}

// The error goes out twice: as plain text through WriteError, and as an object that adds the exit
// status and its name for a script.
void CJsonReporter::Error(const std::string& text, Exit code) {
    WriteError(ErrorText(text) + "\n");
    Object("error", Field("text", JsonString(text)) + Field("exit", ToStatus(code)) +
                        Field("reason", JsonString(ExitName(code))));
}

// Shared by Updated and Summary, so an instrument's entry in the summary has the same fields as
// its own line. The result starts with a comma, ready for Object.
std::string CJsonReporter::UpdateFields(const UpdateRecord& record) {
    return Field("serial", JsonString(record.serial)) +
           Field("result", JsonString(History::ResultName(UpdateResult(record.result)))) +
           Field("from", "{\"image\":\"OS\"" + VersionFields(record.before)) +
           Field("to", "{\"image\":\"OS\"" + VersionFields(record.given)) +
           Field("after", "{\"image\":\"OS\"" + VersionFields(record.after)) +
           Field("exit", ToStatus(record.result)) + Field("text", JsonString(record.text)) +
           Field("seconds", Seconds(record.seconds));
}

void CJsonReporter::Updated(const UpdateRecord& record) {
    // The type says what happened: a script that looks for "verified" never takes a failure for one.
    Object(History::ResultName(UpdateResult(record.result)), UpdateFields(record));
}

void CJsonReporter::Summary(const std::vector<UpdateRecord>& records) {
    std::string list;
    for (const UpdateRecord& record : records) {
        // No type precedes the fields here, so substr(1) drops their leading comma: ,"serial":"A"
        // becomes {"serial":"A"}. Without any records the array is written as [].
        list += (list.empty() ? "{" : ",{") + UpdateFields(record).substr(1) + "}";
    }
    Object("summary", Field("instruments", "[" + list + "]"));
}

void CJsonReporter::Fact(const std::string& type, const std::string& text) {
    Object(type, Field("text", JsonString(text)));
}

void CJsonReporter::Result(Command command, Exit code) {
    Object("result", Field("command", JsonString(CommandName(command))) + Field("exit", ToStatus(code)) +
                         Field("reason", JsonString(ExitName(code))));
}

} // namespace Cli
