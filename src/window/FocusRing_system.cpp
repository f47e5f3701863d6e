#include "window/FocusRing.h"

namespace FocusRing {

// The system draws the focus rectangle itself, clearly enough.
void Emphasise(wxWindow&) {}

} // namespace FocusRing
