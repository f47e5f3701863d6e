// The update engine: drives one OS update of the instrument from its connection until its new OS is
// verified, as the control-protocol client of the tool.
#pragma once

#include "engine/EnginePort.h"
#include "engine/IProgress.h"
#include "engine/ITProtocol.h"
#include "engine/ProtocolClient.h"
#include "engine/UpdateOutcome.h"

#include "brok/Port/TimeoutHandler.h"

#include <tarn/BinFile.h>
#include <tarn/Protocol/Ctrl/CtrlMessages.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

// The update engine's states. The numbers are fixed: the user sees them in "State seems broken (%d)." texts.
enum class UpdateEngineState : int32_t {
    Idle = 0,
    Failed = 1,
    AwaitBootSpec = 5,
    AwaitUpdateSpec = 6,
    AwaitOSSpec = 7,
    AwaitTPSpec = 8,
    AwaitVersion = 9,
    AwaitUpdateMode = 10,
    RebootingToUpdate = 11,
    AwaitProtocols = 12,
    StartingTransfer = 13,
    Transferring = 14,
    Restarting = 17,
    AwaitRestart = 18,
};

// Driven on the GUI thread by the port's open, close and error notifications, the control replies, the
// reply timeout, the image-transfer client's completion and the Update button. Every step and error is
// reported through IProgress; a verified update also through UpdateDone().
class CUpdateEngine
    : public CProtocolClient<Tarn::Protocol::Ctrl::CCtrlBase, UpdateEngineState, CUpdateEngine>,
      public IITFinish,
      public Brok::Port::CTimeoutHandler {
public:
    using State = UpdateEngineState;

    static constexpr int kImageTypes = 6;
    static constexpr int kUnknownVersion = 0xFFFF;

    // "OS", "TP", "Reserved1", "Reserved2", "Update", "Boot", or "Unknown".
    static wxString ImageTypeName(int type);
    // "v%.2f" of version / 100, followed by ", build %d" when the version is odd; both taken as unsigned
    // 16-bit: (144, 2808) gives v1.44, (143, 12) gives v1.43, build 12.
    static wxString FormatVersion(int version, int build);

    // port: a message-layer port with IsConnected() and GetDeviceInfo(), such as Brok::Port::CPortUSB.
    // Registers the engine on it, which calls OnOpen at once if the instrument is already connected.
    template <class TPort>
    CUpdateEngine(IProgress* progress, TPort* port)
        : CUpdateEngine(progress, std::unique_ptr<IEnginePort>(new CEnginePortOf<TPort>(port))) {}
    CUpdateEngine(IProgress* progress, std::unique_ptr<IEnginePort> port);
    // Unregisters from the port; deletes the image-transfer client.
    ~CUpdateEngine() override;

    // Checks the OS image container and publishes its version through SetOSVersion; once at start-up.
    // `checked`, when given, hears of the bytes as the check reads them (Tarn::BinFile::CheckedBytes).
    bool ValidateImage(const uint8_t* data, uint32_t size,
                       const Tarn::BinFile::CheckedBytes& checked = Tarn::BinFile::CheckedBytes());
    // Begins an update with the container; false when it cannot start (the reason has been reported).
    // The bytes must stay valid while the engine exists.
    bool StartUpdate(const uint8_t* data, uint32_t size);
    // True in every state but Idle and Failed.
    bool IsBusy() const;
    // How the engine's work ended since the last StartUpdate (or since it was made): verified, failed (the
    // update, a start that was refused, or the reading of a connection's versions), or stopped; empty while
    // an update runs.
    const std::optional<UpdateOutcome>& Outcome() const { return m_outcome; }
    // The user ends the running update: the engine stops waiting for the instrument, which stays where it
    // is, and the outcome is Stopped. Nothing happens when no update runs or it has ended.
    void StopUpdate();
    // True from the reboot request into the update image (or, for an instrument that already runs it,
    // from the start of the update) until the new OS is verified or the update has ended: the time in
    // which pulling the cable or switching the instrument off leaves it in its update image.
    bool InstrumentAtRisk() const;

    State GetState() const { return m_state; }
    // Version and build of image type 0 ... 5 as the instrument reported them (0xFFFF: unknown).
    int GetInstrumentVersion(int type) const {
        return IsImageType(type) ? m_instrumentVersions[type].version : kUnknownVersion;
    }
    int GetInstrumentBuild(int type) const {
        return IsImageType(type) ? m_instrumentVersions[type].build : kUnknownVersion;
    }
    int GetImageVersion() const { return m_imageVersion; }
    int GetImageBuild() const { return m_imageBuild; }
    const CITProtocol* GetTransferClient() const { return m_transfer.get(); }

    // CProtocolBase
    void OnOpen() override;
    void OnClose() override;
    void OnError(const Tarn::Port::PortError& error) override;

    // CCtrlBase: only the three replies to the engine's queries are handled.
    void OnReqSetSerial(const Tarn::Protocol::Ctrl::CReqSetSerial&) override {}
    void OnQryVersionSpec(const Tarn::Protocol::Ctrl::CQryVersionSpec&) override {}
    void OnReqBoot(const Tarn::Protocol::Ctrl::CReqBoot&) override {}
    void OnReqReboot(const Tarn::Protocol::Ctrl::CReqReboot&) override {}
    void OnQryProtocol(const Tarn::Protocol::Ctrl::CQryProtocol&) override {}
    void OnQryVersion(const Tarn::Protocol::Ctrl::CQryVersion&) override {}
    void OnAckSetSerial(const Tarn::Protocol::Ctrl::CAckSetSerial&) override {}
    void OnRpyVersionSpec(const Tarn::Protocol::Ctrl::CRpyVersionSpec& reply) override;
    void OnRpyProtocol(const Tarn::Protocol::Ctrl::CRpyProtocol& reply) override;
    void OnRpyVersion(const Tarn::Protocol::Ctrl::CRpyVersion& reply) override;

    virtual void OnInstrumentConnected(uint16_t version, uint16_t build);
    virtual void OnInstrumentDisconnected();

    // IITFinish
    void ITProtocolFinished(bool succeeded) override;

    // CTimeoutHandler
    void OnTimeout() override;

private:
    friend class CProtocolClient<Tarn::Protocol::Ctrl::CCtrlBase, UpdateEngineState, CUpdateEngine>;

    struct VersionPair {
        int version = kUnknownVersion;
        int build = kUnknownVersion;
    };

    static bool IsImageType(int type) { return type >= 0 && type < kImageTypes; }
    // Ready to send to an idle, connected instrument; otherwise says why (into refusal, when given).
    bool PrepareSend(UpdateFailure* refusal = nullptr);
    // A start that did not happen ends the update as failed.
    void Refuse(const UpdateFailure& refusal);
    // Every failure of the update ends it with the failure as its outcome.
    void AfterFailure();
    void QueryVersionSpec(int imageType, State next);
    // Stores the reply for the image type index, then makes query nextQuery of the connection's version
    // queries, or ends them when there is none.
    void StoreVersionSpec(const Tarn::Protocol::Ctrl::CRpyVersionSpec& reply, int index, size_t nextQuery);
    void ReportInstrumentVersions();
    // Compares the version and build the instrument reports after the update with the image's.
    void VerifyNewOS(uint16_t version, uint16_t build);
    void RequestVersion();
    void SendReboot(uint32_t imageType, State next);
    // The instrument's name from the port's description, if it has one.
    bool GetInstrumentName(wxString& name) const;
    // Stops every wait that belongs to the instrument: the reply timeout and the transfer client with
    // its display client and their timers. What they waited for can no longer come.
    void EndInstrumentWaits();

    bool m_useDisplay = false;
    int m_itVersion = 1;
    std::array<VersionPair, kImageTypes> m_instrumentVersions{};
    std::unique_ptr<IEnginePort> m_port;
    // The name of the instrument announced by the last OnOpen, until its OnClose has been handled.
    wxString m_connectedName;
    std::unique_ptr<CITProtocol> m_transfer;
    int m_rebootAttempts = 0;
    uint32_t m_imageSize = 0;
    const uint8_t* m_image = nullptr;
    int m_imageVersion = kUnknownVersion;
    int m_imageBuild = kUnknownVersion;
    uint32_t m_sendBufferSize = 0;
    std::unique_ptr<uint8_t[]> m_sendBuffer;
    std::optional<UpdateOutcome> m_outcome;
};
