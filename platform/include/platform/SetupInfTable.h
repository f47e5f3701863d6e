#pragma once
// The INF half of a setup backend that both backends share: the table of open INF handles, the
// queries on sections and lines, and the INF information block with its per-file queries. A
// backend only finds and reads the files; everything after parsing is answered here.
#include "platform/SetupInf.h"
#include "platform/SetupTypes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Platform {

// What a backend knows of one INF file when it opens it.
struct InfFileRecord {
    std::wstring fileName;     // the name without its folder
    std::wstring originalName; // the shipped name; the file name for a file that is not an installed copy
    CInfFile content;
};

class CInfHandleTable {
public:
    InfHandle Add(InfFileRecord record);
    void Close(InfHandle inf);
    std::size_t OpenCount() const;

    SetupError GetInfInformation(InfHandle inf, InfInformation* buffer, std::uint32_t size,
                                 std::uint32_t& required) const;
    SetupError EnumSections(InfHandle inf, std::uint32_t index, wchar_t* buffer, std::uint32_t capacity,
                            std::uint32_t& required) const;
    SetupError FindFirstLine(InfHandle inf, const std::wstring& section, InfContext& context) const;
    SetupError FindNextLine(const InfContext& current, InfContext& next) const;
    SetupError GetLineText(const InfContext& context, wchar_t* buffer, std::uint32_t capacity,
                           std::uint32_t& required) const;

    // Queries on an information block from GetInfInformation; they need no open handle.
    static SetupError QueryOriginalFileInformation(const InfInformation& information, std::uint32_t index,
                                                   OriginalFileInfo& info);
    static SetupError QueryVersionInformation(const InfInformation& information, std::uint32_t index,
                                              const std::wstring& key, wchar_t* buffer,
                                              std::uint32_t capacity, std::uint32_t& required);

private:
    const InfFileRecord* Find(InfHandle inf) const;

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::unique_ptr<InfFileRecord>> open_;
    std::uint64_t next_ = 1;
};

} // namespace Platform
