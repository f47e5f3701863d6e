// The smallest window program of the same toolkit: one frame with a text and a button, shown, idle. The
// memory bench measures it beside the tool as what any window of this toolkit costs.
#include <cstdio>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

class CReferenceApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Reference window");
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(frame, wxID_ANY, "A minimal window"), 0, wxALL, 8);
        sizer->Add(new wxButton(frame, wxID_OK, "Button"), 0, wxALL, 8);
        frame->SetSizerAndFit(sizer);
        frame->Show();
        Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
            if (!m_told) {
                // The bench waits for this line: the window is up and the program has nothing left to do.
                std::fputs("ready\n", stderr);
                std::fflush(stderr);
                m_told = true;
            }
            event.Skip();
        });
        return true;
    }

private:
    bool m_told = false;
};

} // namespace

wxIMPLEMENT_APP(CReferenceApp);
