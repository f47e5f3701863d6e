#pragma once
// Driver dates ("DriverVer" values): parsing, reading the newest one of an INF file, comparing and
// formatting them.
#include "drivertools/Status.h"

#include <cstdint>
#include <string>

namespace DriverTools {

// A broken-down calendar date at midnight; every field 0 until it is set.
struct DriverDate {
    int day = 0;
    int month = 0; // 1 ... 12
    int year = 0;
};

// The date that stands for "no installed driver": 1 January 1900, earlier than any packaged date.
constexpr DriverDate kNoDriverDate{1, 1, 1900};

// Reads "month/day/year" from the start of text (month 1 ... 12 and day 1 ... 31 of one or two
// digits, a four-digit year); what follows the year is ignored.
Status ParseDriverDate(const std::wstring& text, DriverDate& date);

// Raises latest to the newest "DriverVer" date of the files of an INF file.
Status GetDriverDate(const std::wstring& infName, DriverDate& latest);

// Days since 1 January 1970 in the proleptic Gregorian calendar; a day past the end of its month
// runs into the next month, as calendar time conversion does.
std::int64_t CalendarDay(const DriverDate& date);

bool IsEarlier(const DriverDate& a, const DriverDate& b);

// "%d-%m-%Y": two-digit day, two-digit month, four-digit year.
std::string FormatDriverDate(const DriverDate& date);

} // namespace DriverTools
