// The update engine's view of its port: the message layer's port for registering and sending, plus
// whether an instrument is connected and the description the port holds of it.
#pragma once

#include "platform/VisibleText.h"

#include <tarn/Port.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <wx/string.h>

// The fields of a port's device description that the engine uses.
struct InstrumentInfo {
    wxString product; // the instrument's name in the engine's texts
    uint16_t imageType = 0xFFFF;
    uint16_t hardwareVersion = 0xFFFF;
    uint16_t productId = 0;
    uint16_t version = 0xFFFF; // the running firmware's version and build
    uint16_t build = 0xFFFF;
};

class IEnginePort {
public:
    virtual ~IEnginePort() = default;
    virtual Tarn::Port::CPortBase* GetPort() const = 0;
    virtual bool IsConnected() const = 0;
    // Fills info from the port's current device description; false when the port has none (info then
    // holds the defaults).
    virtual bool GetInstrumentInfo(InstrumentInfo& info) const = 0;
};

namespace EnginePortDetail {

inline wxString ToText(const wxString& text) {
    return text;
}
inline wxString ToText(const std::wstring& text) {
    return wxString(text);
}
inline wxString ToText(const std::string& text) {
    return wxString::FromUTF8(text);
}

template <class TInfo> void Copy(const TInfo& description, InstrumentInfo& info) {
    // The product string is the instrument's own: every text of the engine that names it goes to the
    // window, the terminal and the log, so it is made visible here, once.
    info.product =
        wxString::FromUTF8(Platform::VisibleText(std::string(ToText(description.product).utf8_str())));
    info.imageType = static_cast<uint16_t>(description.imageType);
    info.hardwareVersion = static_cast<uint16_t>(description.hardwareVersion);
    info.productId = static_cast<uint16_t>(description.productId);
    info.version = static_cast<uint16_t>(description.version);
    info.build = static_cast<uint16_t>(description.build);
}

// A port hands out its description either by pointer (null: none) or by reference; a port without a
// device hands out one with every field at its default, which names no product: that counts as none.
template <class TDescription> bool Describe(const TDescription& description, InstrumentInfo& info) {
    if constexpr (std::is_pointer<TDescription>::value) {
        if (description == nullptr) {
            return false;
        }
        Copy(*description, info);
    } else {
        Copy(description, info);
    }
    return !info.product.empty();
}

} // namespace EnginePortDetail

// Adapts any port that derives from CPortBase and offers IsConnected() and GetDeviceInfo() (the USB port,
// the tests' port) to the engine.
template <class TPort> class CEnginePortOf final : public IEnginePort {
    static_assert(std::is_base_of<Tarn::Port::CPortBase, TPort>::value,
                  "the engine needs a message-layer port");

public:
    explicit CEnginePortOf(TPort* port) : m_port(port) {}
    Tarn::Port::CPortBase* GetPort() const override { return m_port; }
    bool IsConnected() const override { return m_port->IsConnected(); }
    bool GetInstrumentInfo(InstrumentInfo& info) const override {
        return EnginePortDetail::Describe(m_port->GetDeviceInfo(), info);
    }

private:
    TPort* m_port;
};
