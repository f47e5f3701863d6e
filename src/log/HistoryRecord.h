#pragma once
// One update attempt as the history keeps it: which instrument, what it ran before and after, what was
// installed from where, and how it ended. Stored as one JSON line with the keys below; a reader of an
// older or newer tool's line takes the keys it knows and leaves the rest.
#include "log/FlatJson.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace History {

enum class Result { Verified, Failed, Stopped };

// "verified", "failed", "stopped".
const char* ResultName(Result result);
bool ResultFromName(const std::string& name, Result& result);

// Where the installed container came from.
enum class Source { Carried, File };
const char* SourceName(Source source);

struct Record {
    std::string start; // UTC, ISO 8601: 2027-01-04T03:12:45Z
    std::string end;
    std::string serial;
    std::string port;
    std::string product;
    std::optional<std::int64_t> hardwareVersion;
    // The running OS's version (hundredths) and build, before and after; unknown stays empty.
    std::optional<std::int64_t> versionBefore;
    std::optional<std::int64_t> buildBefore;
    std::optional<std::int64_t> versionAfter;
    std::optional<std::int64_t> buildAfter;
    // Every image the instrument reported, as the tool shows them ("OS v1.44; Boot v1.00, build 3; ...").
    std::string imagesBefore;
    std::string imagesAfter;
    // The container offered: its version and build, SHA-256 (lowercase hex), where it came from.
    std::optional<std::int64_t> offeredVersion;
    std::optional<std::int64_t> offeredBuild;
    std::string sha256;
    Source source = Source::Carried;
    std::string file;   // the file's path when it came from one
    std::string signer; // the key id of its signature, when it has one
    Result result = Result::Failed;
    std::string status;                    // the last status text
    std::optional<std::int64_t> errorCode; // on failure, the error's number when there is one
    std::int64_t attempts = 1;
    std::string toolVersion;
    std::int64_t toolBuild = 0;
    std::string host; // the system the tool ran on
};

// The record as one line, without its newline.
std::string ToJson(const Record& record);
// false with the reason when an object lacks a key every record has, or has one of the wrong type.
bool FromJson(const FlatJson::Object& object, Record& record, std::string& error);

// The names of the columns of the CSV form, in order, and one record's cells in that order.
const std::vector<std::string>& CsvColumns();
std::vector<std::string> CsvCells(const Record& record);

} // namespace History
