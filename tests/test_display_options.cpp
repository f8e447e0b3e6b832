// The window layer's additions for the live console: the -aspect and -integer layouts, the typed
// input queue (SDL text events too), and the overlay that is drawn after the frame sink.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quarn/quarn.h"

namespace {

struct LayoutCase {
    const char* name;
    bool fullscreen;
    uint32_t layout;
    int32_t scale, screenWidth, screenHeight;
    int32_t windowWidth, windowHeight;
    int32_t destWidth, destHeight, offsetX, offsetY;
    bool bands;
};

TEST(QuarnLayout, AspectAndIntegerAtTheCommonScreens) {
    const uint32_t A = Quarn::LAYOUT_ASPECT, I = Quarn::LAYOUT_INTEGER;
    const LayoutCase cases[] = {
        // -aspect full screen: the whole 4:3 picture, as large as fits.
        {"aspect 1280x1024", true, A, 1, 1280, 1024, 1280, 1024, 1280, 960, 0, 32, true},
        {"aspect 1920x1080", true, A, 1, 1920, 1080, 1920, 1080, 1440, 1080, 240, 0, true},
        {"aspect 1152x864", true, A, 1, 1152, 864, 1152, 864, 1152, 864, 0, 0, false},
        {"aspect 3840x2160", true, A, 1, 3840, 2160, 3840, 2160, 2880, 2160, 480, 0, true},
        // -integer full screen: a whole factor, bands on all sides.
        {"integer 1280x1024", true, I, 1, 1280, 1024, 1280, 1024, 1280, 800, 0, 112, true},
        {"integer 1920x1080", true, I, 1, 1920, 1080, 1920, 1080, 1600, 1000, 160, 40, true},
        {"integer 1152x864", true, I, 1, 1152, 864, 1152, 864, 960, 600, 96, 132, true},
        {"integer 3840x2160", true, I, 1, 3840, 2160, 3840, 2160, 3200, 2000, 320, 80, true},
        // Both: whole factors of 320 × 240.
        {"both 1280x1024", true, A | I, 1, 1280, 1024, 1280, 1024, 1280, 960, 0, 32, true},
        {"both 1920x1080", true, A | I, 1, 1920, 1080, 1920, 1080, 1280, 960, 320, 60, true},
        {"both 1152x864", true, A | I, 1, 1152, 864, 1152, 864, 960, 720, 96, 72, true},
        {"both 3840x2160", true, A | I, 1, 3840, 2160, 3840, 2160, 2880, 2160, 480, 0, true},
        // A screen smaller than the picture: factor 1, cropped on every side.
        {"integer 300x180", true, I, 1, 300, 180, 300, 180, 320, 200, -10, -10, false},
        // Windowed: -aspect makes the window 1.2 times as tall; -integer changes nothing.
        {"aspect window 1", false, A, 1, 1920, 1080, 320, 240, 320, 240, 0, 0, false},
        {"aspect window 2", false, A, 2, 1920, 1080, 640, 480, 640, 480, 0, 0, false},
        {"aspect window 3", false, A | I, 3, 1920, 1080, 960, 720, 960, 720, 0, 0, false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Quarn::Geometry g =
            Quarn::ComputeGeometry(320, 200, c.fullscreen, c.fullscreen, c.scale, c.screenWidth, c.screenHeight, c.layout);
        EXPECT_EQ(g.windowWidth, c.windowWidth);
        EXPECT_EQ(g.windowHeight, c.windowHeight);
        EXPECT_TRUE(g.stretch);
        EXPECT_EQ(g.destWidth, c.destWidth);
        EXPECT_EQ(g.destHeight, c.destHeight);
        EXPECT_EQ(g.offsetX, c.offsetX);
        EXPECT_EQ(g.offsetY, c.offsetY);
        EXPECT_EQ(g.bands, c.bands);
        EXPECT_EQ(g.scaleX, float(c.destWidth) / 320.0f);
        EXPECT_EQ(g.scaleY, float(c.destHeight) / 200.0f);
    }
}

// The default layout is the one the window layer always had, whatever -integer says windowed.
TEST(QuarnLayout, NoLayoutAndWindowedIntegerAreTheDefault) {
    const int32_t screens[][2] = {{1280, 1024}, {1920, 1080}, {1152, 864}, {3840, 2160}};
    for (const auto& s : screens) {
        for (int32_t scale = 1; scale <= 3; ++scale) {
            for (bool full : {false, true}) {
                const Quarn::Geometry a = Quarn::ComputeGeometry(320, 200, full, full, scale, s[0], s[1]);
                const uint32_t layout = full ? 0u : uint32_t(Quarn::LAYOUT_INTEGER);
                const Quarn::Geometry b = Quarn::ComputeGeometry(320, 200, full, full, scale, s[0], s[1], layout);
                SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " scale " + std::to_string(scale));
                EXPECT_EQ(a.windowWidth, b.windowWidth);
                EXPECT_EQ(a.windowHeight, b.windowHeight);
                EXPECT_EQ(a.windowX, b.windowX);
                EXPECT_EQ(a.windowY, b.windowY);
                EXPECT_EQ(a.scaleX, b.scaleX);
                EXPECT_EQ(a.scaleY, b.scaleY);
                EXPECT_EQ(a.stretch, b.stretch);
                EXPECT_EQ(a.destWidth, b.destWidth);
                EXPECT_EQ(a.destHeight, b.destHeight);
                EXPECT_EQ(a.offsetY, b.offsetY);
                EXPECT_EQ(a.bands, b.bands);
                EXPECT_EQ(b.offsetX, 0);
            }
        }
    }
}

std::string Describe(const Quarn::Typed* typed, int32_t n) {
    std::string out;
    for (int32_t i = 0; i < n; ++i) {
        if (typed[i].key < 0)
            out += typed[i].character;
        else
            out += "<" + std::to_string(typed[i].key) + (typed[i].repeat ? "r" : "") + ">";
    }
    return out;
}

TEST(QuarnTyped, PressesRepeatsAndCharactersInOrderUntilTaken) {
    Quarn::Window window;
    window.SetVirtual(true);
    ASSERT_TRUE(window.Open("vorn", 320, 200, false, false, 1));
    window.QueueKey(0x53, true);
    window.QueueText("s");
    window.QueueKey(0x53, true);   // auto-repeat
    window.QueueKey(0x53, false);  // releases are no presses
    window.QueueText("\x01" "e\xC3\xA9");  // control and non-ASCII bytes are dropped
    window.Update();
    window.QueueKey(Quarn::VKEY_F12, true);   // a second update before anyone takes: kept
    window.QueueKey(Quarn::VKEY_F12, false);  // a tap within one pump still counts as a press
    window.Update();
    Quarn::Typed typed[Quarn::TYPED_CAPACITY];
    int32_t n = window.TakeTyped(typed, 3);
    EXPECT_EQ(Describe(typed, n), "<83>s<83r>");
    n = window.TakeTyped(typed, Quarn::TYPED_CAPACITY);
    EXPECT_EQ(Describe(typed, n), "e<123>");
    EXPECT_EQ(window.TakeTyped(typed, Quarn::TYPED_CAPACITY), 0);
    // The key snapshot is untouched: the tap is no key gone down, as before.
    EXPECT_FALSE(window.HasKeyGoneDown(Quarn::KEY_F1));

    // Many pumps before a take (a slow frame, the loading display): everything waits, in order,
    // up to the capacity; the rest is dropped.
    std::string sent;
    for (int pump = 0; sent.size() < size_t(Quarn::TYPED_CAPACITY) + 10; ++pump) {
        for (int i = 0; i < 200; ++i) {
            const char c[2] = {char('a' + (pump + i) % 26), 0};
            window.QueueText(c);
            sent += c;
        }
        window.Update();
    }
    ASSERT_GE(Quarn::TYPED_CAPACITY, 2048) << "a thousand keys between two frames, each a press and a character";
    static Quarn::Typed all[Quarn::TYPED_CAPACITY];
    ASSERT_EQ(window.TakeTyped(all, Quarn::TYPED_CAPACITY), Quarn::TYPED_CAPACITY);
    std::string got;
    for (const Quarn::Typed& t : all) got += t.character;
    EXPECT_EQ(got, sent.substr(0, Quarn::TYPED_CAPACITY));
    EXPECT_EQ(window.TakeTyped(typed, Quarn::TYPED_CAPACITY), 0);  // the rest dropped
    window.QueueText("y");
    window.Update();
    window.Close();
    EXPECT_EQ(window.TakeTyped(typed, Quarn::TYPED_CAPACITY), 0);  // closing forgets what waited
}

TEST(QuarnTyped, SdlTextEventsBecomeCharacters) {
    Quarn::Window window;
    ASSERT_TRUE(window.Open("vorn", 320, 200, false, false, 1)) << SDL_GetError();
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strcpy(e.text.text, "a~\xC3\xA9" "b");
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    SDL_Event k{};
    k.type = SDL_KEYDOWN;
    k.key.state = SDL_PRESSED;
    k.key.keysym.scancode = SDL_SCANCODE_PAGEUP;
    k.key.keysym.sym = SDLK_PAGEUP;
    ASSERT_EQ(SDL_PushEvent(&k), 1);
    ASSERT_TRUE(window.Update());
    Quarn::Typed typed[16];
    const int32_t n = window.TakeTyped(typed, 16);
    EXPECT_EQ(Describe(typed, n), "a~b<33>");
    window.Close();
}

struct OverlayLog {
    uint32_t sinkSaw = 0;
};
void Sink(const uint32_t* pixels, int32_t, int32_t, void* user) { static_cast<OverlayLog*>(user)->sinkSaw = pixels[0]; }
void Paint(uint32_t* pixels, int32_t width, int32_t height, void*) {
    for (int32_t i = 0; i < width * height / 2; ++i) pixels[i] = 0x00FF00FF;
}

TEST(QuarnOverlay, DrawnAfterTheSinkAndIntoWhatIsShown) {
    Quarn::Window window;
    ASSERT_TRUE(window.Open("vorn", 320, 200, false, false, 1)) << SDL_GetError();
    OverlayLog log;
    window.SetFrameSink(Sink, &log);
    window.SetOverlay(Paint, nullptr);
    for (int32_t i = 0; i < 64000; ++i) window.GetPixels()[i] = 0x123456;
    ASSERT_TRUE(window.Update());
    EXPECT_EQ(log.sinkSaw, 0x123456u);  // a capture never sees the overlay
    std::vector<uint32_t> shown(64000);
    ASSERT_TRUE(window.ReadShown(shown.data()));
    EXPECT_EQ(shown[0] & 0xFFFFFF, 0xFF00FFu);
    EXPECT_EQ(shown[63999] & 0xFFFFFF, 0x123456u);
    window.SetOverlay(nullptr, nullptr);
    window.SetFrameSink(nullptr, nullptr);
    window.Close();
}

}  // namespace

namespace {

// What a real window shows with -integer in full screen (SDL's dummy display, 1024 × 768): the
// picture at a whole factor, centred both ways, black all around.
TEST(QuarnLayout, IntegerFullScreenIsShownCentredWithBandsOnAllSides) {
    Quarn::Window window;
    window.SetLayout(Quarn::LAYOUT_INTEGER);
    ASSERT_TRUE(window.Open("vorn", 320, 200, true, true, 1)) << SDL_GetError();
    uint32_t* p = window.GetPixels();
    for (int32_t i = 0; i < 64000; ++i) p[i] = (static_cast<uint32_t>(i) * 2654435761u & 0x00FFFFFFu) | 0x010101u;
    ASSERT_TRUE(window.Update());
    const Quarn::Geometry& g = window.GetGeometry();
    const int32_t factor = g.destWidth / 320;
    ASSERT_GE(factor, 1);
    EXPECT_EQ(g.destHeight, 200 * factor);
    EXPECT_EQ(g.offsetX, (g.windowWidth - g.destWidth) / 2);
    EXPECT_EQ(g.offsetY, (g.windowHeight - g.destHeight) / 2);
    ASSERT_GT(g.offsetX, 0) << "the dummy display is expected to be 4:3";
    std::vector<uint32_t> shown(static_cast<size_t>(g.windowWidth) * g.windowHeight);
    ASSERT_TRUE(window.ReadShown(shown.data())) << window.GetPresentation();
    int wrong = 0;
    for (int32_t y = 0; y < g.windowHeight; ++y)
        for (int32_t x = 0; x < g.windowWidth; ++x) {
            const int32_t sx = x - g.offsetX, sy = y - g.offsetY;
            const bool inside = sx >= 0 && sy >= 0 && sx < g.destWidth && sy < g.destHeight;
            const uint32_t want = inside ? p[(sy / factor) * 320 + sx / factor] : 0;
            wrong += (shown[size_t(y) * g.windowWidth + x] & 0xFFFFFF) != want;
        }
    EXPECT_EQ(wrong, 0) << window.GetPresentation();
    EXPECT_STREQ(window.GetPresentation(), "surface") << "our scaler's path, which takes the offset across";
    window.Close();
    window.SetLayout(0);
}

}  // namespace
