/*
 * Reads the DriverVer value of INF files as a date and finds the latest one. GetDriverDate asks
 * the setup backend for the value at each index of an INF's information block, passes it to
 * ParseDriverDate and keeps the result if IsEarlier ranks it after the date held so far. IsEarlier
 * compares the day counts from CalendarDay, so even a date that parses but is in no calendar, such
 * as 31 February, has a place in the order.
 */
#include "drivertools/DriverDate.h"

#include "drivertools/InfReader.h"
#include "drivertools/Log.h"
#include "drivertools/SetupBackend.h"

#include <cstdio>
#include <cwchar>
#include <vector>

namespace DriverTools {

namespace {

constexpr int kLastMonth = 12;
constexpr int kLastDay = 31;
constexpr std::size_t kYearDigits = 4;
constexpr std::size_t kMaxMonthOrDayDigits = 2;

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// Reads between one and maxDigits digits at pos.
bool ReadNumber(const std::wstring& text, std::size_t& pos, std::size_t minDigits, std::size_t maxDigits,
                int& value) {
    std::size_t digits = 0;
    value = 0;
    while (pos < text.size() && digits < maxDigits && IsDigit(text[pos])) {
        value = value * 10 + (text[pos] - L'0');
        ++pos;
        ++digits;
    }
    return digits >= minDigits;
}

bool ReadSlash(const std::wstring& text, std::size_t& pos) {
    if (pos < text.size() && text[pos] == L'/') {
        ++pos;
        return true;
    }
    return false;
}

// Days from 1 January 1970 to the first day of month/year (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t year, int month) {
    // The year is counted from March, which puts the leap day at its very end, where it shifts no
    // other month.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are first lowered by 399: year -1 gives
    // era -1 and yearOfEra 399, never a negative remainder.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t shiftedMonth = month > 2 ? month - 3 : month + 9;
    // Gives the days before the month in a year that starts in March: April (1) gives 155 / 5 =
    // 31, May (2) gives 308 / 5 = 61.
    const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For January 1970 the year is 1969, so era is 4, yearOfEra 369 and dayOfEra 135080; 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

Status ParseDriverDate(const std::wstring& text, DriverDate& date) {
    DriverDate parsed;
    // Blanks before the date are no part of it (those after it end it, like the comma).
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == L' ' || text[pos] == L'\t')) {
        ++pos;
    }
    const bool ok = ReadNumber(text, pos, 1, kMaxMonthOrDayDigits, parsed.month) && ReadSlash(text, pos) &&
                    ReadNumber(text, pos, 1, kMaxMonthOrDayDigits, parsed.day) && ReadSlash(text, pos) &&
                    ReadNumber(text, pos, kYearDigits, kYearDigits, parsed.year);
    // The day is not checked against the length of its month; CalendarDay carries the surplus
    // over.
    if (!ok || parsed.month < 1 || parsed.month > kLastMonth || parsed.day < 1 || parsed.day > kLastDay) {
        Log("Unable to format wstring %S to date time\n", text);
        return kStatusFailure;
    }
    date = parsed;
    return kStatusSuccess;
}

// The incoming value of latest takes part in the comparison, so the caller must set it to a
// starting date. It stays as it was if no entry is later, and after a failure it may already hold
// the date of an earlier index.
Status GetDriverDate(const std::wstring& infName, DriverDate& latest) {
    ScopeBoundPointer<Platform::InfInformation> information;
    if (const Status status = GetInfInformation(infName, information); status != kStatusSuccess) {
        return status;
    }
    Platform::ISetup& setup = Setup();
    for (std::uint32_t index = 0; index < information->InfCount; ++index) {
        std::uint32_t required = 0;
        Platform::SetupError error =
            setup.QueryInfVersionInformation(*information, index, L"DriverVer", nullptr, 0, required);
        std::vector<wchar_t> value(required > 0 ? required : 1, L'\0');
        if (error == Platform::kSetupOk) {
            error = setup.QueryInfVersionInformation(*information, index, L"DriverVer", value.data(),
                                                     static_cast<std::uint32_t>(value.size()), required);
        }
        if (error != Platform::kSetupOk) {
            Log("Unable to call SetupQueryInfVersionInformation. Error %d", error);
            return kStatusFailure;
        }
        DriverDate parsed;
        if (ParseDriverDate(std::wstring(value.data(), wcsnlen(value.data(), value.size())), parsed) !=
            kStatusSuccess) {
            return kStatusFailure;
        }
        if (IsEarlier(latest, parsed)) {
            latest = parsed;
        }
    }
    return kStatusSuccess;
}

std::int64_t CalendarDay(const DriverDate& date) {
    // Months outside 1 ... 12 carry into the year, days outside the month into the next months.
    const std::int64_t zeroBasedMonth = date.month - 1;
    // Rounds down for negative months too: month 0 becomes -1, carry is (-1 - 11) / 12 = -1, and
    // the result is month 11, December of the year before.
    const std::int64_t carry = zeroBasedMonth >= 0 ? zeroBasedMonth / 12 : (zeroBasedMonth - 11) / 12;
    const std::int64_t year = date.year + carry;
    const std::int64_t month = zeroBasedMonth - carry * 12;
    return DaysFromCivil(year, static_cast<int>(month + 1)) + date.day - 1;
}

bool IsEarlier(const DriverDate& a, const DriverDate& b) {
    return CalendarDay(a) < CalendarDay(b);
}

std::string FormatDriverDate(const DriverDate& date) {
    // Three ints of up to 11 characters, two dashes and the terminator need 36 at most.
    constexpr std::size_t kFormattedSize = 48;
    char text[kFormattedSize];
    // The day comes first here, whereas ParseDriverDate reads the month first: "3/9/2020" is
    // written as "09-03-2020".
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", date.day, date.month, date.year);
    return text;
}

} // namespace DriverTools
