/*
 * Builds a fixed record in which only the start second and the serial's last digit follow n, so
 * tests can predict it: 7 gives 03:12:07 and K4D00007.
 */
#pragma once
// A record with every field set, for the history's tests.
#include "log/HistoryRecord.h"

#include <string>

inline History::Record SampleRecord(int n = 0) {
    History::Record r;
    // Padding keeps the length equal for all n from 0 up; 65 wraps to second 05.
    r.start = "2027-01-04T03:12:" + std::string(n % 60 < 10 ? "0" : "") + std::to_string(n % 60) + "Z";
    r.end = "2027-01-04T03:14:05Z";
    r.serial = "K4D0000" + std::to_string(n % 10);
    r.port = "usb:1-2";
    r.product = "Velmar Kesto 4";
    r.hardwareVersion = 3;
    r.versionBefore = 143;
    r.buildBefore = 12;
    r.versionAfter = 150;
    r.buildAfter = 245;
    r.imagesBefore = "OS v1.43, build 12; Boot v1.00";
    r.imagesAfter = "OS v1.50, build 245; Boot v1.00";
    r.offeredVersion = 150;
    r.offeredBuild = 245;
    r.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    r.source = History::Source::File;
    // The comma and quotes make this field need escaping in JSON and CSV.
    r.file = "/home/bench/OS, \"new\".bin";
    r.signer = "RWQ1234";
    r.result = History::Result::Failed;
    r.status = "Erase sector 3 failed";
    r.errorCode = 42;
    r.attempts = 2;
    r.toolVersion = "1.0";
    r.toolBuild = 245;
    r.host = "Linux 6.1.0 x86_64";
    return r;
}
