#include "cli/ContainerFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <tarn/BinFile.h>

namespace Cli {

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = "cannot read " + path;
        return false;
    }
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        error = path + " is larger than any container can be";
        return false;
    }
    return true;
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
