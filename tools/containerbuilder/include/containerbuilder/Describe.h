// Human-readable account of a container: directory, image versions, sections and the check result.
#pragma once

#include <tarn/BinFile.h>

#include <cstdint>
#include <string>

namespace ContainerBuilder {

struct ContainerReport {
    std::string text;
    Tarn::BinFile::ContainerCheckResult check;
    bool IsValid() const { return check.reason == Tarn::BinFile::ContainerCheck::Ok; }
};

ContainerReport DescribeContainer(const uint8_t* data, uint32_t size);

// "v1.44": the version as shown to users, without the build suffix.
std::string FormatVersionNumber(uint16_t version);

} // namespace ContainerBuilder
