#include "platform/SetupInfTable.h"

#include "platform/SetupText.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace Platform {

namespace {

// Layout of the block after its fixed head (InfStyle, InfCount):
//   u32 total size of the block in bytes
//   per file: string file name, string original name, u32 n, n x (string key, string value)
// where a string is a u32 length followed by that many u32 code units. The block is self-contained
// so that its owner may keep it after the INF file was closed.
constexpr std::size_t kHeadSize = offsetof(InfInformation, VersionData);

// Numbers are stored in the machine's own byte order, which is how CBlockReader copies them back.
class CBlockWriter {
public:
    void U32(std::uint32_t value) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        data_.insert(data_.end(), bytes, bytes + sizeof value);
    }
    void String(const std::wstring& text) {
        U32(static_cast<std::uint32_t>(text.size()));
        for (wchar_t c : text) {
            U32(static_cast<std::uint32_t>(c));
        }
    }
    std::vector<std::uint8_t>& Data() { return data_; }

private:
    std::vector<std::uint8_t> data_;
};

// Keeps pos_ <= size_ throughout, so size_ - pos_ cannot wrap. The bytes are borrowed and must
// outlive the reader.
class CBlockReader {
public:
    CBlockReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool U32(std::uint32_t& value) {
        if (size_ - pos_ < sizeof value) {
            return false;
        }
        std::memcpy(&value, data_ + pos_, sizeof value);
        pos_ += sizeof value;
        return true;
    }
    bool String(std::wstring& text) {
        std::uint32_t length = 0;
        // Dividing the bytes left, instead of multiplying length, keeps a huge length from
        // overflowing. With 10 bytes left, 10 / 4 = 2, so a length of 3 is refused. After this
        // check the U32 calls in the loop cannot run out of data.
        if (!U32(length) || (size_ - pos_) / sizeof(std::uint32_t) < length) {
            return false;
        }
        text.clear();
        text.reserve(length);
        for (std::uint32_t i = 0; i < length; ++i) {
            std::uint32_t unit = 0;
            U32(unit);
            text.push_back(static_cast<wchar_t>(unit));
        }
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

struct FileEntry {
    std::wstring fileName;
    std::wstring originalName;
    std::vector<std::pair<std::wstring, std::wstring>> version;
};

// Reads entry `index` of a block; false when the block is damaged or has no such entry.
bool ReadEntry(const InfInformation& information, std::uint32_t index, FileEntry& entry) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(&information);
    std::uint32_t total = 0;
    // The total comes from the block itself, so the caller's memory must really span that many
    // bytes.
    std::memcpy(&total, base + kHeadSize, sizeof total);
    // A total smaller than the head plus this field would make the size passed to the reader wrap
    // around.
    if (total < kHeadSize + sizeof total || index >= information.InfCount) {
        return false;
    }
    CBlockReader reader(base + kHeadSize + sizeof total, total - kHeadSize - sizeof total);
    // Entries vary in length and carry no offsets, so the wanted one is reached by parsing those
    // before it. The output is overwritten on each pass and may be partly filled when false is
    // returned.
    for (std::uint32_t file = 0; file <= index; ++file) {
        std::uint32_t pairs = 0;
        if (!reader.String(entry.fileName) || !reader.String(entry.originalName) || !reader.U32(pairs)) {
            return false;
        }
        entry.version.clear();
        for (std::uint32_t p = 0; p < pairs; ++p) {
            std::wstring key;
            std::wstring value;
            if (!reader.String(key) || !reader.String(value)) {
                return false;
            }
            entry.version.emplace_back(std::move(key), std::move(value));
        }
    }
    return true;
}

} // namespace

// Handle values count upwards and are not handed out again, so a handle kept after Close finds no
// record instead of a newer file's.
InfHandle CInfHandleTable::Add(InfFileRecord record) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t value = next_++;
    open_.emplace(value, std::make_unique<InfFileRecord>(std::move(record)));
    return InfHandle{value};
}

void CInfHandleTable::Close(InfHandle inf) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(inf.value);
}

std::size_t CInfHandleTable::OpenCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.size();
}

// Call with mutex_ held: the function does not lock, since its callers already do and std::mutex
// is not recursive. The pointer must not be used after the lock is released.
const InfFileRecord* CInfHandleTable::Find(InfHandle inf) const {
    const auto found = open_.find(inf.value);
    return found == open_.end() ? nullptr : found->second.get();
}

// Builds the whole block before looking at the buffer, so required (in bytes) is also set when the
// buffer is too small. A null buffer or zero size just asks for the size. File name "a.inf", an
// empty original name and no keyed Version line need 12 + 24 + 4 + 4 = 44 bytes.
SetupError CInfHandleTable::GetInfInformation(InfHandle inf, InfInformation* buffer, std::uint32_t size,
                                              std::uint32_t& required) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const InfFileRecord* record = Find(inf);
    if (record == nullptr) {
        return kSetupErrorInvalidHandle;
    }
    CBlockWriter writer;
    writer.U32(kInfStyleWin4);
    writer.U32(1);
    // Holds the place of the total, which is patched in at kHeadSize once the length is known. The
    // two numbers before it must fill exactly kHeadSize bytes.
    writer.U32(0);
    writer.String(record->fileName);
    writer.String(record->originalName);
    const InfSection* version = record->content.FindSection(L"Version");
    // Collected first because the pair count is written ahead of the pairs. Lines without a key
    // have no name to query by and are left out; without a Version section the count is 0.
    std::vector<const InfLine*> keyed;
    if (version != nullptr) {
        for (const InfLine& line : version->lines) {
            if (line.hasKey) {
                keyed.push_back(&line);
            }
        }
    }
    writer.U32(static_cast<std::uint32_t>(keyed.size()));
    for (const InfLine* line : keyed) {
        writer.String(line->key);
        writer.String(CInfFile::LineText(*line));
    }
    std::vector<std::uint8_t>& data = writer.Data();
    if (data.size() >= UINT32_MAX) {
        return kSetupErrorInvalidData;
    }
    const auto total = static_cast<std::uint32_t>(data.size());
    std::memcpy(data.data() + kHeadSize, &total, sizeof total);
    required = total;
    if (buffer == nullptr || size == 0) {
        return kSetupOk;
    }
    if (size < total) {
        return kSetupErrorInsufficientBuffer;
    }
    std::memcpy(buffer, data.data(), total);
    return kSetupOk;
}

// Callers raise index from 0 until kSetupErrorNoMoreItems. Unlike GetInfInformation, required
// counts characters here, including the terminating null.
SetupError CInfHandleTable::EnumSections(InfHandle inf, std::uint32_t index, wchar_t* buffer,
                                         std::uint32_t capacity, std::uint32_t& required) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const InfFileRecord* record = Find(inf);
    if (record == nullptr) {
        return kSetupErrorInvalidHandle;
    }
    const auto& sections = record->content.Sections();
    if (index >= sections.size()) {
        return kSetupErrorNoMoreItems;
    }
    return SetupCopyOut(sections[index].name, buffer, capacity, required);
}

SetupError CInfHandleTable::FindFirstLine(InfHandle inf, const std::wstring& section,
                                          InfContext& context) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const InfFileRecord* record = Find(inf);
    if (record == nullptr) {
        return kSetupErrorInvalidHandle;
    }
    const auto& sections = record->content.Sections();
    const InfSection* found = record->content.FindSection(section);
    if (found == nullptr) {
        return kSetupErrorSectionNotFound;
    }
    if (found->lines.empty()) {
        return kSetupErrorLineNotFound;
    }
    context = InfContext{};
    context.inf = inf;
    context.section = static_cast<std::uint32_t>(found - sections.data());
    return kSetupOk;
}

SetupError CInfHandleTable::FindNextLine(const InfContext& current, InfContext& next) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const InfFileRecord* record = Find(current.inf);
    if (record == nullptr) {
        return kSetupErrorInvalidHandle;
    }
    const auto& sections = record->content.Sections();
    if (current.section >= sections.size()) {
        return kSetupErrorInvalidParameter;
    }
    if (std::size_t{current.line} + 1 >= sections[current.section].lines.size()) {
        return kSetupErrorLineNotFound;
    }
    // current and next may be the same record.
    const InfContext following = [&] {
        InfContext line{};
        line.inf = current.inf;
        line.section = current.section;
        line.line = current.line + 1;
        return line;
    }();
    next = following;
    return kSetupOk;
}

SetupError CInfHandleTable::GetLineText(const InfContext& context, wchar_t* buffer, std::uint32_t capacity,
                                        std::uint32_t& required) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const InfFileRecord* record = Find(context.inf);
    if (record == nullptr) {
        return kSetupErrorInvalidHandle;
    }
    const auto& sections = record->content.Sections();
    // A context holds plain indexes from the caller, so both are checked, the section first
    // because the line test indexes with it.
    if (context.section >= sections.size() || context.line >= sections[context.section].lines.size()) {
        return kSetupErrorInvalidParameter;
    }
    return SetupCopyOut(CInfFile::LineText(sections[context.section].lines[context.line]), buffer, capacity,
                        required);
}

SetupError CInfHandleTable::QueryOriginalFileInformation(const InfInformation& information,
                                                         std::uint32_t index, OriginalFileInfo& info) {
    // The caller must set Size beforehand; on a mismatch nothing in info is written.
    if (info.Size != sizeof(OriginalFileInfo)) {
        return kSetupErrorInvalidUserBuffer;
    }
    FileEntry entry;
    if (!ReadEntry(information, index, entry)) {
        return kSetupErrorInvalidParameter;
    }
    std::uint32_t required = 0;
    if (SetupCopyOut(entry.originalName, info.OriginalInfName, kSetupMaxPath, required) != kSetupOk) {
        return kSetupErrorInsufficientBuffer;
    }
    info.OriginalCatalogName[0] = L'\0';
    return kSetupOk;
}

SetupError CInfHandleTable::QueryVersionInformation(const InfInformation& information, std::uint32_t index,
                                                    const std::wstring& key, wchar_t* buffer,
                                                    std::uint32_t capacity, std::uint32_t& required) {
    FileEntry entry;
    if (!ReadEntry(information, index, entry)) {
        return kSetupErrorInvalidParameter;
    }
    // The first matching key wins, ignoring ASCII letter case, so a later duplicate is not
    // reached.
    for (const auto& [name, value] : entry.version) {
        if (SetupEqualsNoCase(name, key)) {
            return SetupCopyOut(value, buffer, capacity, required);
        }
    }
    return kSetupErrorLineNotFound;
}

} // namespace Platform
