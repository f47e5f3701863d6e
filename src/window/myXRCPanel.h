#pragma once
// The class that the layout names for its panel; known to the run-time class system under its own
// name so that the layout loader can create it.
#include <wx/panel.h>

class myXRCPanel : public wxPanel {
public:
    myXRCPanel() = default;

private:
    wxDECLARE_DYNAMIC_CLASS(myXRCPanel);
};
