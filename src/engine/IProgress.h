// The status sink of an update: the main window shows what the update engine and the image-transfer
// client report through it. Every call is made on the GUI thread.
#pragma once

#include <wx/string.h>

class IProgress {
public:
    // 0 ... 100.
    virtual void SetProgress(int percent) = 0;
    // A step or an error of the running operation.
    virtual void SetStatus(const wxString& text) = 0;
    // The result of a connection ("Your current OS is %s.") and errors.
    virtual void SetMessage(const wxString& text) = 0;
    // The version of the OS image on offer.
    virtual void SetOSVersion(const wxString& text) = 0;
    virtual void EnableUpdate(bool enable) = 0;
    // A one-line summary of every image version of the connected instrument.
    virtual void SetDetails(const wxString& text) = 0;
    virtual ~IProgress() = default;
};
