#pragma once
// Identity of the instrument's maker and of the instrument, shared by the USB transport and the
// driver tools so that both always agree on which devices are ours.
#include <cstdint>

namespace Platform {

constexpr std::uint16_t kMakerVendorId = 0x2A4D;
constexpr const wchar_t* kMakerCompanyName = L"Velmar Instruments";
constexpr std::uint16_t kKesto4ProductId = 46;

} // namespace Platform
