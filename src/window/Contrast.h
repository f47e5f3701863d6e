#pragma once
// Contrast between a text's colour and its background, as accessibility guidelines measure it (the
// ratio of relative luminances, 1 to 21), and the choice of a readable text colour.
#include <wx/colour.h>

namespace Contrast {

// Normal-size text needs at least this ratio to be read by users with low vision.
constexpr double kReadable = 4.5;

double Ratio(const wxColour& first, const wxColour& second);

// preferred when it is readable on background; otherwise black or white, whichever is more readable.
wxColour Readable(const wxColour& preferred, const wxColour& background);

} // namespace Contrast
