// Where the 320 × 200 frame lands in the window: sizes, scale factors, offset and bands.
#include "quarn/quarn.h"

namespace {
// Window positions halve towards minus infinity, so a window larger than the screen is
// centred the same way on every side.
int32_t HalfDown(int32_t value) { return value >= 0 ? value / 2 : -((1 - value) / 2); }

// The picture's height on the display: 1.2 times its rows with LAYOUT_ASPECT, rounded.
int32_t ShownHeight(int32_t height, uint32_t layout) {
    return (layout & Quarn::LAYOUT_ASPECT) ? (height * 6 + 2) / 5 : height;
}

// The layouts: sizes in whole pixels, never through a float scale, so the picture is exactly
// as large as asked and centred with the same band on either side.
Quarn::Geometry LayoutGeometry(int32_t width, int32_t height, bool fullscreen, int32_t scale,
                               int32_t screenWidth, int32_t screenHeight, uint32_t layout) {
    Quarn::Geometry g{};
    const int32_t shownHeight = ShownHeight(height, layout);
    g.stretch = true;
    if (!fullscreen) {
        g.windowWidth = width * scale;
        g.windowHeight = shownHeight * scale;
        g.windowX = HalfDown(screenWidth - g.windowWidth);
        g.windowY = HalfDown(screenHeight - g.windowHeight);
        g.destWidth = g.windowWidth;
        g.destHeight = g.windowHeight;
        g.stretch = scale > 1 || shownHeight != height;
    } else {
        g.windowWidth = screenWidth;
        g.windowHeight = screenHeight;
        if (layout & Quarn::LAYOUT_INTEGER) {
            int32_t factor = screenWidth / width < screenHeight / shownHeight ? screenWidth / width
                                                                              : screenHeight / shownHeight;
            if (factor < 1) factor = 1;  // a screen smaller than the picture crops it
            g.destWidth = width * factor;
            g.destHeight = shownHeight * factor;
        } else if (static_cast<int64_t>(screenWidth) * shownHeight <= static_cast<int64_t>(screenHeight) * width) {
            g.destWidth = screenWidth;  // as wide as the screen, bands above and below
            g.destHeight = static_cast<int32_t>(static_cast<int64_t>(screenWidth) * shownHeight / width);
        } else {
            g.destHeight = screenHeight;  // as tall as the screen, bands left and right
            g.destWidth = static_cast<int32_t>(static_cast<int64_t>(screenHeight) * width / shownHeight);
        }
        g.offsetX = (screenWidth - g.destWidth) / 2;
        g.offsetY = (screenHeight - g.destHeight) / 2;
        g.bands = g.offsetX > 0 || g.offsetY > 0;
    }
    g.scaleX = static_cast<float>(g.destWidth) / static_cast<float>(width);
    g.scaleY = static_cast<float>(g.destHeight) / static_cast<float>(height);
    return g;
}
}  // namespace

namespace Quarn {

Geometry ComputeGeometry(int32_t width, int32_t height, bool fullscreen, bool keepAspect,
                         int32_t scale, int32_t screenWidth, int32_t screenHeight, uint32_t layout) {
    // A scale of 0 or less would give an empty window; a huge one would overflow the sizes.
    if (scale < 1) scale = 1;
    if (scale > 4096) scale = 4096;
    if ((layout & LAYOUT_ASPECT) || (fullscreen && (layout & LAYOUT_INTEGER)))
        return LayoutGeometry(width, height, fullscreen, scale, screenWidth, screenHeight, layout);

    Geometry g{};
    g.scaleX = static_cast<float>(scale);
    g.scaleY = g.scaleX;
    if (fullscreen) {
        g.windowX = 0;
        g.windowY = 0;
        g.windowWidth = screenWidth;
        g.windowHeight = screenHeight;
        g.scaleX = static_cast<float>(screenWidth) / static_cast<float>(width);
        g.scaleY = keepAspect ? g.scaleX : static_cast<float>(screenHeight) / static_cast<float>(height);
    } else {
        g.windowWidth = width * scale;
        g.windowHeight = height * scale;
        g.windowX = HalfDown(screenWidth - g.windowWidth);
        g.windowY = HalfDown(screenHeight - g.windowHeight);
    }

    g.stretch = scale > 1 || fullscreen;
    if (!g.stretch) {
        g.destWidth = width;
        g.destHeight = height;
        return g;
    }
    // The product is formed exactly before truncating (as the x87 unit did at start-up
    // precision): 320 × 3.5999999f is 1151.99997, which a float would round up to 1152.
    g.destWidth = static_cast<int32_t>(static_cast<double>(width) * static_cast<double>(g.scaleX));
    g.destHeight = static_cast<int32_t>(static_cast<double>(height) * static_cast<double>(g.scaleY));
    if (keepAspect) g.offsetY = (g.windowHeight - g.destHeight) / 2;
    g.bands = keepAspect && g.offsetY > 0;
    return g;
}

}  // namespace Quarn
