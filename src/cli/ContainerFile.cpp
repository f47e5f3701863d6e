/*
 * Loads a container file into memory and turns container bytes into a record for the reporter. The
 * two functions share no state, and the describing one takes plain bytes, so it works on a
 * container that never came from a file. A rejected container still yields a record, carrying the
 * reason.
 */
#include "cli/ContainerFile.h"

#include "platform/InputFile.h"

#include <limits>
#include <tarn/BinFile.h>

namespace Cli {

Exit ReadContainerFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    // Keeps the size of a file read here within DescribeContainer's 32-bit size: the limit is
    // 67108864 bytes.
    static_assert(kMaxContainerFileBytes <= std::numeric_limits<std::uint32_t>::max(),
                  "a container's size is a 32-bit number");
    switch (Platform::ReadInputFile(path, kMaxContainerFileBytes, bytes, error)) {
    case Platform::InputFileStatus::Read:
        return Exit::Done;
    case Platform::InputFileStatus::CannotOpen:
        return Exit::Usage;
    case Platform::InputFileStatus::NotAFile:
    case Platform::InputFileStatus::TooLarge:
    case Platform::InputFileStatus::ReadFailed:
        break;
    }
    return Exit::BadContainer;
}

ContainerRecord DescribeContainer(const std::string& name, const std::uint8_t* data, std::uint32_t size) {
    ContainerRecord record;
    record.file = name;
    const Tarn::BinFile::ContainerCheckResult check = Tarn::BinFile::CheckContainer(data, size);
    if (check.reason != Tarn::BinFile::ContainerCheck::Ok) {
        record.problem = Tarn::BinFile::Describe(check);
        return record;
    }
    record.valid = true;
    record.version = check.version;
    record.build = check.build;
    Tarn::BinFile::CabDirectory directory;
    // Parsed without a second check, because CheckContainer has already accepted these same bytes,
    // image 0 included.
    directory.Parse(data, size);
    Tarn::BinFile::BinFileHeader header;
    header.Parse(directory.GetImage(0), directory.GetSize(0));
    for (uint32_t i = 0; i < header.GetSectionCount(); ++i) {
        const Tarn::BinFile::BinSection section = header.GetSection(i);
        record.sections.push_back(
            SectionRecord{section.GetTagText(), section.address, section.size, section.GetStoredSize()});
    }
    return record;
}

} // namespace Cli
