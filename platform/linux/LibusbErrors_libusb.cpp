#include "LibusbErrors.h"

#include "platform/SystemError.h"
#include "platform/linux/LibusbUsbPlatform.h"

namespace Platform {
namespace Linux {

std::uint32_t ErrorFromLibusb(int result) {
    // Some libusb calls return a count on success, so 12 is as much a success as 0; only negative
    // values reach the switch.
    if (result >= 0) {
        return kErrorSuccess;
    }
    switch (static_cast<libusb_error>(result)) {
    case LIBUSB_SUCCESS:
        return kErrorSuccess;
    case LIBUSB_ERROR_ACCESS:
        return kErrorDevicePermission;
    case LIBUSB_ERROR_BUSY:
        return kErrorAccessDenied;
    case LIBUSB_ERROR_NO_DEVICE:
        return kErrorDeviceNotConnected;
    case LIBUSB_ERROR_NOT_FOUND:
        return kErrorFileNotFound;
    case LIBUSB_ERROR_INVALID_PARAM:
        return kErrorInvalidParameter;
    case LIBUSB_ERROR_TIMEOUT:
        return kErrorSemTimeout;
    case LIBUSB_ERROR_PIPE:
        return kErrorGenFailure;
    case LIBUSB_ERROR_OVERFLOW:
        return kErrorMoreData;
    case LIBUSB_ERROR_INTERRUPTED:
        return kErrorOperationAborted;
    case LIBUSB_ERROR_NO_MEM:
        return kErrorNotEnoughMemory;
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return kErrorNotSupported;
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_OTHER:
        return kErrorGenFailure;
    }
    // A negative code that matches no case, such as -50, ends here as the general failure instead
    // of passing for success.
    return kErrorGenFailure;
}

std::uint32_t ErrorFromTransferStatus(libusb_transfer_status status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return kErrorSuccess;
    case LIBUSB_TRANSFER_CANCELLED:
        return kErrorOperationAborted;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return kErrorDeviceNotConnected;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return kErrorSemTimeout;
    case LIBUSB_TRANSFER_OVERFLOW:
        return kErrorMoreData;
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_ERROR:
        return kErrorGenFailure;
    }
    return kErrorGenFailure;
}

namespace {

// Spells out the status for the diagnostic line, since libusb_error_name covers error codes and
// not transfer statuses. The returned strings are literals, so the caller frees nothing.
const char* TransferStatusName(libusb_transfer_status status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return "LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_TRANSFER_CANCELLED:
        return "LIBUSB_TRANSFER_CANCELLED";
    case LIBUSB_TRANSFER_NO_DEVICE:
        return "LIBUSB_TRANSFER_NO_DEVICE";
    case LIBUSB_TRANSFER_TIMED_OUT:
        return "LIBUSB_TRANSFER_TIMED_OUT";
    case LIBUSB_TRANSFER_OVERFLOW:
        return "LIBUSB_TRANSFER_OVERFLOW";
    case LIBUSB_TRANSFER_STALL:
        return "LIBUSB_TRANSFER_STALL";
    case LIBUSB_TRANSFER_ERROR:
        return "LIBUSB_TRANSFER_ERROR";
    }
    return "unknown transfer status";
}

} // namespace

std::uint32_t CLibusbCauses::Error(const char* operation, int result) const {
    const std::uint32_t error = ErrorFromLibusb(result);
    // The test is on the mapped error, so unknown codes are noted too. With operation "open",
    // LIBUSB_ERROR_IO sends "open: LIBUSB_ERROR_IO", while LIBUSB_ERROR_BUSY sends nothing because
    // kErrorAccessDenied already tells the cause.
    if (error == kErrorGenFailure) {
        Note(operation, libusb_error_name(result));
    }
    return error;
}

std::uint32_t CLibusbCauses::TransferError(const char* operation, libusb_transfer_status status) const {
    const std::uint32_t error = ErrorFromTransferStatus(status);
    if (error == kErrorGenFailure) {
        Note(operation, TransferStatusName(status));
    }
    return error;
}

void CLibusbCauses::Note(const char* operation, const char* cause) const {
    // Calling an empty std::function throws std::bad_function_call, so a missing sink has to be
    // caught here.
    if (m_sink) {
        m_sink(std::string(operation) + ": " + cause);
    }
}

// Gives the text for the same error number that ErrorFromLibusb returns for LIBUSB_ERROR_ACCESS.
std::wstring DevicePermissionMessage() {
    return FormatSystemMessage(kErrorDevicePermission);
}

std::uint32_t DevicePermissionError(AccessSituation situation) {
    switch (situation) {
    case AccessSituation::NoRule:
        return kErrorDevicePermission;
    case AccessSituation::NotLocalSession:
        return kErrorDevicePermissionNotLocal;
    case AccessSituation::LocalSession:
        return kErrorDevicePermissionReplug;
    case AccessSituation::UnknownSession:
        return kErrorDevicePermissionUnknownSession;
    }
    return kErrorDevicePermission;
}

} // namespace Linux
} // namespace Platform
