// Feeds arbitrary bytes to the INF reader and walks whatever it accepts, as the setup backends do.
#include "platform/SetupInf.h"

#include <cstddef>
#include <cstdint>

// Parses the fuzzer's bytes as an INF file and returns early when they are rejected. For accepted
// input it checks that the lookups agree with the listing: a listed section or key that cannot be
// found again traps, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Platform::CInfFile file;
    const Platform::InfParseError error = Platform::CInfFile::Parse(data, size, file);
    if (error.error != Platform::kSetupOk) {
        return 0;
    }
    std::size_t characters = 0;
    for (const auto& section : file.Sections()) {
        if (file.FindSection(section.name) == nullptr) {
            __builtin_trap();
        }
        for (const auto& line : section.lines) {
            characters += Platform::CInfFile::LineText(line).size() + line.key.size();
            if (line.hasKey && file.FindKey(section.name, line.key) == nullptr) {
                __builtin_trap();
            }
        }
    }
    static_cast<void>(file.IsStyle(Platform::kInfStyleWin4));
    return characters > 0 ? 0 : 0;
}
