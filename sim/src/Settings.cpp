/*
 * Supplies the default identity, images and demo timings of the simulated instrument and checks a
 * Settings object before use. Validate throws XInvalidSettings at the first rule that is broken,
 * with the offending value in the text, and returns silently if all of them hold. The checks on
 * the update area build on each other, so their order matters.
 */
#include "kestosim/Settings.h"

#include <platform/MakerIds.h>

namespace KestoSim {
namespace {

// The maker's name is kept as a wide string for the driver tools; the instrument's strings are ASCII.
std::string Narrow(const wchar_t* text) {
    // Each wide character is cut to one char, which is right for ASCII only. The text must be
    // non-null and end with a zero character, since that is what stops the loop.
    std::string result;
    for (; *text != L'\0'; ++text) {
        result.push_back(static_cast<char>(*text));
    }
    return result;
}

// The images of an instrument in the field: an OS older than the one the tool carries.
constexpr StoredImage kFactoryOS{143, 2700, kVersionKnown};
constexpr StoredImage kFactoryTP{38, 88, kVersionKnown};
constexpr StoredImage kFactoryUpdate{120, 1650, kVersionKnown};
constexpr StoredImage kFactoryBoot{105, 1203, kVersionKnown};

// Plausible figures for a flash controller and a boot: slow enough to watch, quick enough for a demo.
constexpr std::chrono::milliseconds kDemoReply{2};
constexpr std::chrono::milliseconds kDemoErasePerSector{20};
constexpr std::chrono::milliseconds kDemoWritePerBlock{8};
constexpr std::chrono::milliseconds kDemoRebootLeave{50};
constexpr std::chrono::milliseconds kDemoRebootReturn{2000};
constexpr std::chrono::milliseconds kDemoInstall{1500};

// The refusal text in Validate spells this limit out as a literal 4, so both have to change
// together.
constexpr std::uint32_t kHighestITVersion = 4;
// A protocol version travels as one byte.
constexpr std::uint32_t kHighestDisplayVersion = 255;
// One past the last 32-bit address. The constant is 64 bits wide because shifting a 32-bit 1 by 32
// places is undefined.
constexpr std::uint64_t kAddressSpace = 1ull << 32;

} // namespace

Identity::Identity()
    : vendorId(Platform::kMakerVendorId), productId(Platform::kKesto4ProductId),
      manufacturer(Narrow(Platform::kMakerCompanyName)), product("Velmar Kesto 4"), serial("VK4-0001-0042"),
      interfaceText("Kesto 4 Control") {}

Timings Timings::Demo() {
    // Starts from the default timings, so a field that is not set below keeps its default in the
    // demo as well.
    Timings timings;
    timings.reply = kDemoReply;
    timings.erasePerSector = kDemoErasePerSector;
    timings.writePerBlock = kDemoWritePerBlock;
    timings.rebootLeave = kDemoRebootLeave;
    timings.rebootReturn = kDemoRebootReturn;
    timings.install = kDemoInstall;
    return timings;
}

void Validate(const Settings& settings) {
    if (settings.itProtocolVersion > kHighestITVersion) {
        throw XInvalidSettings("image-transfer protocol version " +
                               std::to_string(settings.itProtocolVersion) + " is not one of 0 ... 4");
    }
    if (settings.display.protocolVersion > kHighestDisplayVersion) {
        throw XInvalidSettings("display protocol version " +
                               std::to_string(settings.display.protocolVersion) + " is not one of 0 ... 255");
    }
    // Only these two image types may run; TP and Boot are stored, but a Settings object that names
    // one of them as running is refused.
    if (settings.runningImage != ImageType::OS && settings.runningImage != ImageType::Update) {
        throw XInvalidSettings("running image " + std::to_string(ToNumber(settings.runningImage)) +
                               " is neither the OS (0) nor the update image (4)");
    }
    const FlashGeometry& flash = settings.flash;
    // A zero in either factor would give an area of 0 bytes, which would pass both limits further
    // down.
    if (flash.sectorCount == 0 || flash.sectorSize == 0) {
        throw XInvalidSettings("update area of " + std::to_string(flash.sectorCount) + " sectors of " +
                               std::to_string(flash.sectorSize) + " bytes is empty");
    }
    // Widened before multiplying: 65536 sectors of 65536 bytes are 2^32 bytes, which 32-bit
    // arithmetic would turn into 0 and let through.
    const std::uint64_t bytes = static_cast<std::uint64_t>(flash.sectorCount) * flash.sectorSize;
    if (bytes > kMaxFlashBytes) {
        throw XInvalidSettings("update area of " + std::to_string(bytes) + " bytes is larger than " +
                               std::to_string(kMaxFlashBytes));
    }
    // The sum is formed in 64 bits and may equal the limit: an area of 0x10000 bytes at 0xFFFF0000
    // ends exactly at 2^32 and passes this check, while one byte more is refused.
    if (flash.address + bytes > kAddressSpace) {
        throw XInvalidSettings("update area at " + std::to_string(flash.address) + " of " +
                               std::to_string(bytes) + " bytes reaches beyond the 32-bit address space");
    }
}

Settings::Settings() {
    // The table is indexed by the number of the image type, not by the order of these lines.
    images[ToNumber(ImageType::OS)] = kFactoryOS;
    images[ToNumber(ImageType::TP)] = kFactoryTP;
    images[ToNumber(ImageType::Update)] = kFactoryUpdate;
    images[ToNumber(ImageType::Boot)] = kFactoryBoot;
}

} // namespace KestoSim
