#include "window/ButtonWords.h"

namespace ButtonWords {

// The system draws a button's label as the library gives it.
void KeepLabel(wxButton&) {}

} // namespace ButtonWords
