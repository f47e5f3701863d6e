// Device files: opening claims interface 0 for this program alone.
#include "LibusbBackend.h"

#include "LibusbErrors.h"
#include "platform/SystemError.h"

#include <utility>

namespace Platform {
namespace Linux {

namespace {

constexpr int kInstrumentInterface = 0;

// An open that finds the device gone reports it as not found, as for a path that is not present.
std::uint32_t OpenError(const CLibusbCauses& causes, int result) {
    switch (result) {
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
        return kErrorFileNotFound;
    default:
        // Every other failure goes through causes. When that yields kErrorDevicePermission,
        // OpenDeviceFile records the failure and may refine the error.
        return causes.Error("open", result);
    }
}

} // namespace

// accessSituation may be an empty function; OpenDeviceFile tests it before calling.
CLibusbDeviceFiles::CLibusbDeviceFiles(CLibusbSession& session, ISync& sync, CCompletionSignal& signal,
                                       const CLibusbCauses& causes,
                                       std::function<AccessSituation()> accessSituation)
    : m_session(session), m_sync(sync), m_signal(signal), m_causes(causes),
      m_accessSituation(std::move(accessSituation)) {}

// Closes the files their openers left open. m_lock is not taken, so no other thread may still be
// calling into this object.
CLibusbDeviceFiles::~CLibusbDeviceFiles() {
    for (auto& file : m_files) {
        file.second->Close();
    }
}

// The whole open runs under m_lock, so the check for a device already open and the insertion into
// m_files are one step: two callers opening the same path cannot both pass. FindByPath hands over
// a device reference, which each failing exit after it releases and a successful open passes on to
// the new CLibusbDevice with the handle. *file is written only on success.
std::uint32_t CLibusbDeviceFiles::OpenDeviceFile(const std::wstring& path, std::uint32_t access,
                                                 bool overlapped, FileHandle* file) {
    if (file == nullptr) {
        return kErrorInvalidParameter;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    libusb_device* device = m_session.FindByPath(path);
    if (device == nullptr) {
        return kErrorFileNotFound;
    }
    // A file still open on an earlier instance of the device (it left, and came back) does not hold
    // this one.
    for (const auto& open : m_files) {
        // Instances are told apart by their libusb_device pointer, not by path, because a device
        // that comes back at the same port has the same path again.
        if (open.second->Device() == device) {
            libusb_unref_device(device);
            return kErrorAccessDenied;
        }
    }
    libusb_device_handle* handle = nullptr;
    int result = libusb_open(device, &handle);
    if (result == LIBUSB_SUCCESS) {
        result = libusb_claim_interface(handle, kInstrumentInterface);
        if (result != LIBUSB_SUCCESS) {
            // result still holds the claim's error, so the block below reports it just like a
            // failed libusb_open.
            libusb_close(handle);
        }
    }
    if (result != LIBUSB_SUCCESS) {
        std::uint32_t error = OpenError(m_causes, result);
        // Only a permission failure is remembered for LastPermissionFailure. The device file's
        // name is read from device, so this has to come before the reference is released below.
        // m_accessSituation runs with m_lock held and must not call back into this object, since
        // the mutex is not recursive.
        if (error == kErrorDevicePermission) {
            m_permissionFailed = true;
            m_permissionFailure = DevicePermissionFailure{path, CLibusbSession::DeviceFile(device)};
            if (m_accessSituation) {
                error = DevicePermissionError(m_accessSituation());
            }
        }
        libusb_unref_device(device);
        return error;
    }
    // Ids count up and are not handed out again after a close, so a stale handle is reported as
    // invalid instead of reaching a file opened later.
    const std::uint64_t id = m_nextFile++;
    m_files.emplace(id, std::make_shared<CLibusbDevice>(handle, device, path, access, overlapped, m_sync,
                                                        m_signal, m_causes));
    *file = static_cast<FileHandle>(id);
    return kErrorSuccess;
}

// The entry leaves m_files under the lock, so of two closes of one handle the second gets
// kErrorInvalidHandle. Close itself runs after the lock is released, and other files stay usable
// meanwhile. A thread that got the device from Find earlier still shares ownership, so the object
// outlives this call for it.
std::uint32_t CLibusbDeviceFiles::CloseDeviceFile(FileHandle file) {
    std::shared_ptr<CLibusbDevice> device;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_files.find(static_cast<std::uint64_t>(file));
        if (it == m_files.end()) {
            return kErrorInvalidHandle;
        }
        device = std::move(it->second);
        m_files.erase(it);
    }
    device->Close();
    return kErrorSuccess;
}

// *error is written only when the handle is unknown, so callers set it beforehand. The shared
// pointer keeps the device object alive after m_lock is released, even if another thread closes
// the file.
std::shared_ptr<CLibusbDevice> CLibusbDeviceFiles::Find(FileHandle file, std::uint32_t* error) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_files.find(static_cast<std::uint64_t>(file));
    if (it == m_files.end()) {
        *error = kErrorInvalidHandle;
        return nullptr;
    }
    return it->second;
}

// Tells whether an open has failed for lack of permission; a later successful open does not reset
// this. With a null failure only the yes or no is returned, and without a recorded failure
// *failure stays untouched.
bool CLibusbDeviceFiles::LastPermissionFailure(DevicePermissionFailure* failure) const {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_permissionFailed && failure != nullptr) {
        *failure = m_permissionFailure;
    }
    return m_permissionFailed;
}

// Reads, writes and I/O control requests of a device file are those of the maker's own driver, which
// does not exist here: no device is ever listed under its classes.
std::uint32_t CLibusbDeviceFiles::ReadFile(FileHandle file, std::uint8_t*, std::uint32_t, std::uint32_t*,
                                           Overlapped*) {
    std::uint32_t error = kErrorSuccess;
    // An open file gives kErrorInvalidFunction, an unknown handle the error that Find set.
    return Find(file, &error) ? kErrorInvalidFunction : error;
}

std::uint32_t CLibusbDeviceFiles::WriteFile(FileHandle file, const std::uint8_t*, std::uint32_t,
                                            std::uint32_t*, Overlapped*) {
    std::uint32_t error = kErrorSuccess;
    return Find(file, &error) ? kErrorInvalidFunction : error;
}

std::uint32_t CLibusbDeviceFiles::DeviceIoControl(FileHandle file, std::uint32_t, const std::uint8_t*,
                                                  std::uint32_t, std::uint8_t*, std::uint32_t,
                                                  std::uint32_t*) {
    std::uint32_t error = kErrorSuccess;
    return Find(file, &error) ? kErrorInvalidFunction : error;
}

// The file handle is ignored: the outcome is looked up by overlapped alone.
std::uint32_t CLibusbDeviceFiles::GetOverlappedResult(FileHandle, Overlapped* overlapped,
                                                      std::uint32_t* transferred, bool wait) {
    return m_signal.Result(overlapped, transferred, wait);
}

std::uint32_t CLibusbDeviceFiles::CancelIo(FileHandle file) {
    std::uint32_t error = kErrorSuccess;
    std::shared_ptr<CLibusbDevice> device = Find(file, &error);
    if (!device) {
        return error;
    }
    // The same arguments as in CLibusbWinUsb::Free; AbortPipe instead passes one pipe's id and
    // false.
    device->Cancel(0, true);
    return kErrorSuccess;
}

} // namespace Linux
} // namespace Platform
