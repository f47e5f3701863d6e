// The client side of the image-transfer protocol: erases the instrument's update area and writes the OS
// container into it, showing the steps on the instrument's display when it has one.
#pragma once

#include "engine/IProgress.h"
#include "engine/ProtocolClient.h"

#include "brok/Port/TimeoutHandler.h"
#include "brok/Protocol/UI/UIFinish.h"
#include "brok/Protocol/UI/UIProtocol.h"

#include <tarn/Port.h>
#include <tarn/Protocol/IT/ITMessages.h>

#include <cstdint>
#include <memory>

// Implemented by the owner of a CITProtocol.
class IITFinish {
public:
    // The transfer is over: called once per client, with true once the image has been accepted, with
    // false as soon as the client gives up for whatever reason (the reason has been reported through
    // IProgress). Nothing follows either call.
    virtual void ITProtocolFinished(bool succeeded) = 0;
    virtual ~IITFinish() = default;
};

// The image-transfer client's states. The numbers appear in the "State seems broken (%d)" texts, so they are
// fixed.
enum class ITProtocolState : int32_t {
    Created = 0,
    Done = 1,   // last end request accepted; port errors are ignored from now on
    Failed = 2, // final
    DisplayBeforeInfo = 3,
    DisplayProgressBlock = 4,
    DisplayTextErasing = 5,
    DisplayProgressFirstErase = 6,
    DisplayProgressErase = 7,
    DisplayTextReceiving = 8,
    AwaitInfo = 9,
    AwaitErase = 11,
    AwaitXfrBegin = 12,
    AwaitXfrData = 14,
    AwaitXfrEnd = 15,
};

// Lives for one transfer: constructed, registered on the port by its owner, started once with
// TransferImage, deleted by its owner (the destructor unregisters it). Strictly stop-and-wait: at most
// one request outstanding, each guarded by the reply timeout. GUI thread only.
class CITProtocol : public CProtocolClient<Tarn::Protocol::IT::CITBase, ITProtocolState, CITProtocol>,
                    public Brok::Protocol::UI::IUIFinish,
                    public Brok::Port::CTimeoutHandler {
public:
    using State = ITProtocolState;

    // Largest number of image bytes in one data message.
    static constexpr uint32_t kMaxBlockSize = 65536;
    // The pause on the GUI thread between the last erase and the transfer.
    static constexpr unsigned kAfterEraseMs = 50;
    // How long a display may take to answer the end of its session once the image has been accepted.
    // The display only accompanies the update: one that stays silent does not hold up the restart.
    static constexpr unsigned kDisplayEndTimeoutMs = 3000;

    // sendBuffer: the owner's buffer of sendBufferSize bytes (the largest frame the instrument accepts),
    // shared with the owner; itVersion: the version the instrument announced for protocol 2.
    CITProtocol(Tarn::Port::CPortBase* port, IITFinish* finish, IProgress* progress, uint8_t* sendBuffer,
                uint32_t sendBufferSize, bool useDisplay, int itVersion);
    ~CITProtocol() override;

    // Writes the image into the instrument's update area; the bytes must stay valid until the client is
    // deleted. Always true.
    bool TransferImage(const uint8_t* data, uint32_t size);

    // Ends the transfer at once and silently, for an owner that knows why: the instrument is gone. The
    // client becomes Failed; its reply timeout stops and its display client goes, with that one's.
    void Abandon();

    State GetState() const { return m_state; }
    // The transfer ended with a port error (every protocol on the port hears of it).
    bool FailedOnPortError() const { return m_failedOnPortError; }
    uint32_t GetBlockSize() const { return m_blockSize; }
    bool Succeeded() const { return m_succeeded; }
    Brok::Protocol::UI::CUIProtocol* GetDisplay() const { return m_display.get(); }

    // CProtocolBase
    void OnError(const Tarn::Port::PortError& error) override;

    // CITBase: requests and replies to requests this client never makes are ignored.
    void OnReqIdentify(const Tarn::Protocol::IT::CReqIdentify&) override {}
    void OnReqUpdRefChecksum(const Tarn::Protocol::IT::CReqUpdRefChecksum&) override {}
    void OnReqChecksum(const Tarn::Protocol::IT::CReqChecksum&) override {}
    void OnReqMemWrite(const Tarn::Protocol::IT::CReqMemWrite&) override {}
    void OnReqMemDump(const Tarn::Protocol::IT::CReqMemDump&) override {}
    void OnReqReset(const Tarn::Protocol::IT::CReqReset&) override {}
    void OnReqErase(const Tarn::Protocol::IT::CReqErase&) override {}
    void OnReqXfrEnd(const Tarn::Protocol::IT::CReqXfrEnd&) override {}
    void OnReqXfrData(const Tarn::Protocol::IT::CReqXfrData&) override {}
    void OnReqXfrBegin(const Tarn::Protocol::IT::CReqXfrBegin&) override {}
    void OnQryInfo(const Tarn::Protocol::IT::CQryInfo&) override {}
    void OnAckIdentify(const Tarn::Protocol::IT::CAckIdentify&) override {}
    void OnAckUpdRefChecksum(const Tarn::Protocol::IT::CAckUpdRefChecksum&) override {}
    void OnRpyChecksum(const Tarn::Protocol::IT::CRpyChecksum&) override {}
    void OnAckMemWrite(const Tarn::Protocol::IT::CAckMemWrite&) override {}
    void OnAckMemDump(const Tarn::Protocol::IT::CAckMemDump&) override {}
    void OnAckReset(const Tarn::Protocol::IT::CAckReset& ack) override;
    void OnAckErase(const Tarn::Protocol::IT::CAckErase& ack) override;
    void OnAckXfrEnd(const Tarn::Protocol::IT::CAckXfrEnd& ack) override;
    void OnAckXfrData(const Tarn::Protocol::IT::CAckXfrData& ack) override;
    void OnAckXfrBegin(const Tarn::Protocol::IT::CAckXfrBegin& ack) override;
    void OnRpyInfo(const Tarn::Protocol::IT::CRpyInfo& reply) override;

    // IUIFinish
    void AfterUIBegin(bool failed) override;
    void AfterUIEnd(bool failed) override;
    void OnInfoRecevied(bool failed, unsigned count, const Tarn::Protocol::UI::InfoEntry* entries) override;

    // CTimeoutHandler
    void OnTimeout() override;

private:
    friend class CProtocolClient<Tarn::Protocol::IT::CITBase, ITProtocolState, CITProtocol>;

    // Tells the owner of the failure, unless it has heard how the transfer ended already.
    void AfterFailure();
    void StartDisplay();
    void SendQryInfo();
    void SendFirstErase();
    void SendNextErase();
    void SendUpdateBegin();
    void SendNextBlock();
    void AfterUIProgress();
    void AfterUIText();
    void Finish();
    void FinishWithDisplay();

    // CReqErase for the current sector; the first also shows "Freeing space for update..." and 0 %.
    void SendErase(bool first);
    int ErasePercent() const;
    int DataPercent() const;

    uint32_t m_sectorsToErase = 0;
    uint32_t m_sectorIndex = 0;
    uint32_t m_flashBase = 0;
    uint32_t m_imageChecksum = 0;
    uint32_t m_imageRemaining = 0;
    uint32_t m_imageOffset = 0;
    const uint8_t* m_imageData = nullptr;
    uint32_t m_imageSize = 0;
    IITFinish* m_finish;
    Tarn::Port::CPortBase* m_port;
    std::unique_ptr<Brok::Protocol::UI::CUIProtocol> m_display;
    std::unique_ptr<uint8_t[]> m_blockBuffer;
    uint32_t m_blockSize = 0;
    bool m_useDisplay;
    bool m_displayHasText = false;
    bool m_succeeded = false;
    // The owner has been told how the transfer ended; it is told once.
    bool m_ownerTold = false;
    bool m_failedOnPortError = false;
};
