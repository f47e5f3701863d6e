#pragma once
// Bringing a top-level window in front of the others and giving it the focus, as a program does once
// its main window is shown.

namespace Platform {

class IWindowActivation {
public:
    virtual ~IWindowActivation() = default;

    // nativeWindow is the GUI library's native handle of a shown top-level window. Called on the GUI
    // thread. Returns false when the window system refused or the handle is unknown.
    virtual bool BringToFront(void* nativeWindow) = 0;
};

} // namespace Platform
