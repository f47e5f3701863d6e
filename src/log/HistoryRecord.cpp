/*
 * Turns one update record into its stored JSON line and back, and into the cells of a CSV row.
 * ToJson writes the fields under the key constants, and FromJson reads the same keys through
 * CReader, which leaves the first failure in the caller's error string. Result and source are
 * stored as words, so their name functions serve both writing and reading. Stored lines outlive
 * the program: a renamed key or word makes older lines fail to read or lose that field. A new
 * field has to go into ToJson, FromJson, CsvColumns and CsvCells together.
 */
#include "log/HistoryRecord.h"

#include "platform/CatalogMark.h"

namespace History {

namespace {

// Keys of the stored line; the CSV columns carry the same names in the same order.
constexpr const char* kStart = "start";
constexpr const char* kEnd = "end";
constexpr const char* kSerial = "serial";
constexpr const char* kPort = "port";
constexpr const char* kProduct = "product";
constexpr const char* kHardware = "hardware_version";
constexpr const char* kVersionBefore = "version_before";
constexpr const char* kBuildBefore = "build_before";
constexpr const char* kVersionAfter = "version_after";
constexpr const char* kBuildAfter = "build_after";
constexpr const char* kImagesBefore = "images_before";
constexpr const char* kImagesAfter = "images_after";
constexpr const char* kOfferedVersion = "offered_version";
constexpr const char* kOfferedBuild = "offered_build";
constexpr const char* kSha256 = "sha256";
constexpr const char* kSource = "source";
constexpr const char* kFile = "file";
constexpr const char* kSigner = "signer";
constexpr const char* kResult = "result";
constexpr const char* kStatus = "status";
constexpr const char* kErrorCode = "error_code";
constexpr const char* kAttempts = "attempts";
constexpr const char* kToolVersion = "tool_version";
constexpr const char* kToolBuild = "tool_build";
constexpr const char* kHost = "host";

// An unknown value gives an empty cell, which keeps it apart from a known 0, written as "0".
// Numbers go out as stored, so version 1.44, held in hundredths, becomes "144".
std::string Cell(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

// Reads typed values by key and collects failure in the caller's error string instead of returning
// it from each call. FromJson can therefore read all the keys in a row and ask Ok() once. It holds
// references only, so the object and the string must outlive it.
class CReader {
public:
    CReader(const FlatJson::Object& object, std::string& error) : m_object(object), m_error(error) {}

    // A key every record has.
    void Text(const char* key, std::string& out) {
        const FlatJson::Value* value = Find(key, true);
        if (value == nullptr) {
            return;
        }
        // The key is there but holds no text: out keeps its old value, and the error is what tells
        // the caller.
        if (!value->text) {
            Wrong(key, "a string");
            return;
        }
        out = *value->text;
    }
    void Number(const char* key, std::int64_t& out) {
        const FlatJson::Value* value = Find(key, true);
        if (value == nullptr) {
            return;
        }
        if (!value->number) {
            Wrong(key, "an integer");
            return;
        }
        out = *value->number;
    }
    // A key that may be missing or null.
    void Optional(const char* key, std::optional<std::int64_t>& out) {
        const FlatJson::Value* value = Find(key, false);
        // A missing key and an explicit null both mean unknown and raise no error; only a value of
        // another type does.
        if (value == nullptr || value->IsNull()) {
            out.reset();
            return;
        }
        if (!value->number) {
            Wrong(key, "an integer or null");
            return;
        }
        out = value->number;
    }
    // Missing and null both become an empty string, so the caller cannot tell them from a stored
    // "".
    void OptionalText(const char* key, std::string& out) {
        const FlatJson::Value* value = Find(key, false);
        if (value == nullptr || value->IsNull()) {
            out.clear();
            return;
        }
        if (!value->text) {
            Wrong(key, "a string or null");
            return;
        }
        out = *value->text;
    }
    bool Ok() const { return m_error.empty(); }
    // The first reason is kept, because reading goes on after a failure. A line without "start"
    // whose "attempts" is also a text reports only that "start" is missing.
    void Fail(const std::string& reason) {
        if (m_error.empty()) {
            m_error = reason;
        }
    }

private:
    // Null means the key is absent, and only a required key turns that into an error. The pointer
    // leads into the caller's object and is not owned.
    const FlatJson::Value* Find(const char* key, bool required) {
        const auto found = m_object.find(key);
        if (found == m_object.end()) {
            if (required) {
                Fail(std::string("\"") + key + "\" is missing");
            }
            return nullptr;
        }
        return &found->second;
    }
    void Wrong(const char* key, const char* kind) { Fail(std::string("\"") + key + "\" is not " + kind); }

    const FlatJson::Object& m_object;
    std::string& m_error;
};

} // namespace

// These words are stored in the history and compared by ResultFromName, so changing one makes
// FromJson refuse lines that already hold it.
const char* ResultName(Result result) {
    switch (result) {
    // Marked for the catalogs: the history's lines for people show them in their language.
    case Result::Verified:
        return VK_CATALOG_TEXT("verified");
    case Result::Failed:
        return VK_CATALOG_TEXT("failed");
    case Result::Stopped:
        return VK_CATALOG_TEXT("stopped");
    }
    return "failed";
}

// Compares with ResultName's own words, exactly and with case, so the two directions cannot drift
// apart. A new Result must join this list, or ToJson would write a word that FromJson refuses. On
// false, result is left as it was.
bool ResultFromName(const std::string& name, Result& result) {
    for (const Result candidate : {Result::Verified, Result::Failed, Result::Stopped}) {
        if (name == ResultName(candidate)) {
            result = candidate;
            return true;
        }
    }
    return false;
}

const char* SourceName(Source source) {
    switch (source) {
    case Source::Carried:
        return "carried";
    case Source::File:
        return "file";
    }
    return "carried";
}

std::string ToJson(const Record& record) {
    FlatJson::CWriter json;
    json.Text(kStart, record.start);
    json.Text(kEnd, record.end);
    json.Text(kSerial, record.serial);
    json.Text(kPort, record.port);
    json.Text(kProduct, record.product);
    json.Optional(kHardware, record.hardwareVersion);
    json.Optional(kVersionBefore, record.versionBefore);
    json.Optional(kBuildBefore, record.buildBefore);
    json.Optional(kVersionAfter, record.versionAfter);
    json.Optional(kBuildAfter, record.buildAfter);
    json.Text(kImagesBefore, record.imagesBefore);
    json.Text(kImagesAfter, record.imagesAfter);
    json.Optional(kOfferedVersion, record.offeredVersion);
    json.Optional(kOfferedBuild, record.offeredBuild);
    json.Text(kSha256, record.sha256);
    json.Text(kSource, SourceName(record.source));
    // The path is stored only for a container from a file; for a carried one the key is still
    // written, as null, even if record.file holds text.
    if (record.source == Source::File) {
        json.Text(kFile, record.file);
    } else {
        json.Null(kFile);
    }
    // An empty signer means no signature key id and is stored as null, which OptionalText reads
    // back as empty.
    if (record.signer.empty()) {
        json.Null(kSigner);
    } else {
        json.Text(kSigner, record.signer);
    }
    json.Text(kResult, ResultName(record.result));
    json.Text(kStatus, record.status);
    json.Optional(kErrorCode, record.errorCode);
    json.Number(kAttempts, record.attempts);
    json.Text(kToolVersion, record.toolVersion);
    json.Number(kToolBuild, record.toolBuild);
    json.Text(kHost, record.host);
    return json.Finish();
}

bool FromJson(const FlatJson::Object& object, Record& record, std::string& error) {
    // Ok() judges by this string being empty, so text left from an earlier call would make a good
    // record fail.
    error.clear();
    // The defaults matter for a record used before: "carried" assigns nothing below and relies on
    // source starting as Carried. On false the record may be partly filled.
    record = Record();
    CReader in(object, error);
    in.Text(kStart, record.start);
    in.Text(kEnd, record.end);
    in.Text(kSerial, record.serial);
    in.Text(kPort, record.port);
    in.Text(kProduct, record.product);
    in.Optional(kHardware, record.hardwareVersion);
    in.Optional(kVersionBefore, record.versionBefore);
    in.Optional(kBuildBefore, record.buildBefore);
    in.Optional(kVersionAfter, record.versionAfter);
    in.Optional(kBuildAfter, record.buildAfter);
    // ToJson always writes the image lists, yet a line without them is still accepted and leaves
    // them empty. The same holds for the status and host below.
    in.OptionalText(kImagesBefore, record.imagesBefore);
    in.OptionalText(kImagesAfter, record.imagesAfter);
    in.Optional(kOfferedVersion, record.offeredVersion);
    in.Optional(kOfferedBuild, record.offeredBuild);
    in.Text(kSha256, record.sha256);
    std::string source;
    in.Text(kSource, source);
    in.OptionalText(kFile, record.file);
    in.OptionalText(kSigner, record.signer);
    std::string result;
    in.Text(kResult, result);
    in.OptionalText(kStatus, record.status);
    in.Optional(kErrorCode, record.errorCode);
    in.Number(kAttempts, record.attempts);
    in.Text(kToolVersion, record.toolVersion);
    in.Number(kToolBuild, record.toolBuild);
    in.OptionalText(kHost, record.host);
    // Stops before the words are judged, since source and result may still be empty after a failed
    // read.
    if (!in.Ok()) {
        return false;
    }
    if (source == SourceName(Source::File)) {
        record.source = Source::File;
    } else if (source != SourceName(Source::Carried)) {
        // Any other word is refused rather than taken as carried. If the result is wrong too, this
        // reason is the one reported.
        in.Fail("\"source\" is neither \"carried\" nor \"file\"");
    }
    if (!ResultFromName(result, record.result)) {
        in.Fail("\"result\" is not one of \"verified\", \"failed\", \"stopped\"");
    }
    return in.Ok();
}

// Built once on the first call, so the returned reference stays valid between calls. Position is
// the only link to CsvCells: a column added or moved here must change there at the same place.
const std::vector<std::string>& CsvColumns() {
    static const std::vector<std::string> columns = {
        kStart,        kEnd,           kSerial,         kPort,         kProduct,
        kHardware,     kVersionBefore, kBuildBefore,    kVersionAfter, kBuildAfter,
        kImagesBefore, kImagesAfter,   kOfferedVersion, kOfferedBuild, kSha256,
        kSource,       kFile,          kSigner,         kResult,       kStatus,
        kErrorCode,    kAttempts,      kToolVersion,    kToolBuild,    kHost};
    return columns;
}

// Gives one cell for each column of CsvColumns, empty ones included, so that later cells do not
// shift. The cells are raw; quoting is left to CsvRow.
std::vector<std::string> CsvCells(const Record& r) {
    return {r.start,
            r.end,
            r.serial,
            r.port,
            r.product,
            Cell(r.hardwareVersion),
            Cell(r.versionBefore),
            Cell(r.buildBefore),
            Cell(r.versionAfter),
            Cell(r.buildAfter),
            r.imagesBefore,
            r.imagesAfter,
            Cell(r.offeredVersion),
            Cell(r.offeredBuild),
            r.sha256,
            SourceName(r.source),
            r.file,
            r.signer,
            ResultName(r.result),
            r.status,
            Cell(r.errorCode),
            std::to_string(r.attempts),
            r.toolVersion,
            std::to_string(r.toolBuild),
            r.host};
}

} // namespace History
