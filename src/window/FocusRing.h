#pragma once
// The keyboard focus drawn so that it is seen: where the system's own focus mark is faint, a button
// of the window gets a solid ring in the desktop's selection colour while it has the focus.
class wxWindow;

namespace FocusRing {

// The ring's width in pixels, where the tool draws one.
constexpr int kWidth = 2;

void Emphasise(wxWindow& button);

} // namespace FocusRing
