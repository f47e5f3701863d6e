// How an update ended, as a value: what the command line, the history and the tests read, instead of the
// texts the window shows. The engine publishes one per update (CUpdateEngine::Outcome), beside the texts
// it reports through IProgress.
#pragma once

#include <cstdint>
#include <wx/string.h>

// Why an update failed. The numbers are fixed: they are written to machine-read records.
enum class FailureReason : int32_t {
    None = 0,
    // The message layer reported an error (the port's code is in UpdateFailure::portError).
    PortError = 1,
    // A request got no reply within the reply timeout.
    NoReply = 2,
    // A message or notification came in a state that does not take it.
    Unexpected = 3,
    // The instrument left the bus in the middle of the update.
    InstrumentLost = 4,
    // An instrument arrived in the middle of the update.
    InstrumentArrived = 5,
    // The instrument did not enter its update image when asked to.
    NotInUpdateMode = 6,
    // Its update image does not offer the image-transfer protocol.
    NoTransferProtocol = 7,
    // Its answer about its update area cannot be trusted.
    BadAreaInfo = 8,
    // The OS image does not fit its update area.
    ImageTooBig = 9,
    EraseRefused = 10,
    TransferBeginRefused = 11,
    DataRefused = 12,
    TransferEndRefused = 13,
    // The instrument's display did not take a progress step.
    DisplayFailed = 14,
    // After the update it reports a version other than the image's.
    WrongVersion = 15,
    // The update could not start: the engine is busy with the instrument, there is no instrument, or the
    // container's directory is invalid.
    NotIdle = 16,
    NotConnected = 17,
    BadContainer = 18,
    // The instrument names a largest frame outside the transport's bounds: nothing can be sent to it.
    UnusableFrameSize = 19,
};

struct UpdateFailure {
    FailureReason reason = FailureReason::None;
    // With PortError: the message layer's error code.
    uint32_t portError = 0;
    // The text the failure showed (status or message line); empty when it showed none.
    wxString text;
};

enum class UpdateEnd : int32_t {
    // The instrument runs the new OS, with the image's version and build.
    Verified = 0,
    Failed = 1,
    // The user ended the update before it ended by itself.
    Stopped = 2,
};

struct UpdateOutcome {
    UpdateEnd end = UpdateEnd::Failed;
    // Verified: the version and build the instrument reports now.
    int version = 0;
    int build = 0;
    // Failed: why, and what was shown.
    UpdateFailure failure;
    // The text the end showed ("Update completed successfully.", the failure's text); may be empty.
    wxString text;
};

// "port-error", "no-reply", …: the reason's name in machine-read records.
const char* FailureReasonName(FailureReason reason);
