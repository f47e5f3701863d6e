#include "platform/windows/WindowsAccessibility.h"

#include "WindowsModuleLoader.h"

#include <oleacc.h>
#include <oleauto.h>
#include <uiautomationcore.h>

namespace Platform::Windows {

namespace {

// NotificationKind and NotificationProcessing (uiautomationcore.h of Windows 10 1709), which the
// toolchain's headers do not all have.
constexpr int kKindActionCompleted = 2;
constexpr int kKindOther = 4;
constexpr int kProcessingImportantAll = 0;
constexpr int kProcessingAll = 2;

// Names what the announcements are about, for listeners that filter them; never shown.
constexpr const wchar_t* kActivity = L"com.orvane.VelmarKesto4Update.status";

using RaiseNotification = HRESULT(WINAPI*)(IRawElementProviderSimple*, int, int, BSTR, BSTR);
using HostProvider = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);

struct UiAutomation {
    RaiseNotification raise = nullptr;
    HostProvider host = nullptr;
};

// Loaded once and kept for the process; absent on systems before UI Automation notifications.
const UiAutomation& Loaded() {
    static const UiAutomation loaded = [] {
        UiAutomation functions;
        CSystemModuleLoader loader;
        HMODULE module = loader.LoadSystemLibrary(L"uiautomationcore.dll");
        if (module == nullptr) {
            return functions;
        }
        functions.raise = reinterpret_cast<RaiseNotification>(
            reinterpret_cast<void*>(loader.Export(module, "UiaRaiseNotificationEvent")));
        functions.host = reinterpret_cast<HostProvider>(
            reinterpret_cast<void*>(loader.Export(module, "UiaHostProviderFromHwnd")));
        return functions;
    }();
    return loaded;
}

// The smallest provider a notification can be raised from: the control's window supplies every
// property through its host provider.
class CNotificationSource final : public IRawElementProviderSimple {
public:
    CNotificationSource(HWND control, HostProvider host) : m_control(control), m_host(host) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IRawElementProviderSimple)) {
            *object = static_cast<IRawElementProviderSimple*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&m_references));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&m_references);
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
        if (options == nullptr) {
            return E_POINTER;
        }
        *options = static_cast<ProviderOptions>(ProviderOptions_ServerSideProvider |
                                                ProviderOptions_UseComThreading);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID, IUnknown** pattern) override {
        if (pattern == nullptr) {
            return E_POINTER;
        }
        *pattern = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID, VARIANT* value) override {
        if (value == nullptr) {
            return E_POINTER;
        }
        value->vt = VT_EMPTY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** host) override {
        if (host == nullptr) {
            return E_POINTER;
        }
        return m_host(m_control, host);
    }

private:
    ~CNotificationSource() = default;

    HWND m_control;
    HostProvider m_host;
    LONG m_references = 1;
};

bool RaiseUiaNotification(HWND control, const std::wstring& text, bool important) {
    const UiAutomation& uia = Loaded();
    if (uia.raise == nullptr || uia.host == nullptr) {
        return false;
    }
    BSTR display = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    BSTR activity = SysAllocString(kActivity);
    bool raised = false;
    if (display != nullptr && activity != nullptr) {
        auto* source = new CNotificationSource(control, uia.host);
        raised =
            SUCCEEDED(uia.raise(source, important ? kKindActionCompleted : kKindOther,
                                important ? kProcessingImportantAll : kProcessingAll, display, activity));
        source->Release();
    }
    SysFreeString(display);
    SysFreeString(activity);
    return raised;
}

} // namespace

void Announce(HWND control, const std::wstring& text, bool important) {
    if (control == nullptr) {
        return;
    }
    if (!RaiseUiaNotification(control, text, important)) {
        NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
    }
}

void NameControl(HWND control, const std::wstring& name) {
    if (control == nullptr) {
        return;
    }
    // The controls named here draw no text of their own, so their window text is free to carry the name:
    // the system's proxy (and Wine's, which reads no annotation) takes a control's name from it. The
    // annotation below names it for the readers that ask for it first.
    SetWindowTextW(control, name.c_str());
    IAccPropServices* services = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                reinterpret_cast<void**>(&services)))) {
        return;
    }
    services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME,
                             name.c_str());
    services->Release();
}

} // namespace Platform::Windows
