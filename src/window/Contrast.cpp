#include "window/Contrast.h"

#include <algorithm>
#include <cmath>

namespace Contrast {

namespace {

constexpr double kChannelMax = 255.0;
// sRGB's linear segment and its gamma curve.
constexpr double kLinearLimit = 0.04045;
constexpr double kLinearSlope = 12.92;
constexpr double kCurveOffset = 0.055;
constexpr double kCurveScale = 1.055;
constexpr double kCurveGamma = 2.4;
// Weights of red, green and blue in the luminance, and the flare both colours are seen with.
constexpr double kRedWeight = 0.2126;
constexpr double kGreenWeight = 0.7152;
constexpr double kBlueWeight = 0.0722;
constexpr double kFlare = 0.05;

double Linear(unsigned char channel) {
    const double value = channel / kChannelMax;
    return value <= kLinearLimit ? value / kLinearSlope
                                 : std::pow((value + kCurveOffset) / kCurveScale, kCurveGamma);
}

double Luminance(const wxColour& colour) {
    return kRedWeight * Linear(colour.Red()) + kGreenWeight * Linear(colour.Green()) +
           kBlueWeight * Linear(colour.Blue());
}

} // namespace

double Ratio(const wxColour& first, const wxColour& second) {
    const double a = Luminance(first);
    const double b = Luminance(second);
    return (std::max(a, b) + kFlare) / (std::min(a, b) + kFlare);
}

wxColour Readable(const wxColour& preferred, const wxColour& background) {
    if (Ratio(preferred, background) >= kReadable) {
        return preferred;
    }
    const wxColour black(0, 0, 0);
    const wxColour white(0xFF, 0xFF, 0xFF);
    return Ratio(black, background) >= Ratio(white, background) ? black : white;
}

} // namespace Contrast
