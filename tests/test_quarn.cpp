// The window layer: geometry, key translation, key snapshots, the clocks, quitting, and what an
// SDL window (dummy driver) really shows.
#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/key.h"
#include "base/stop.h"
#include "quarn/backend.h"
#include "quarn/quarn.h"
#include "quarn/virtual_clock.h"
#include "quarn/sdl_keys.h"

namespace {

struct GeometryCase {
    const char* name;
    bool fullscreen, keepAspect;
    int32_t scale, screenWidth, screenHeight;
    int32_t windowWidth, windowHeight, windowX, windowY;
    float scaleX, scaleY;
    bool stretch;
    int32_t destWidth, destHeight, offsetY;
    bool bands;
};

TEST(QuarnGeometry, Table) {
    const float s1152 = 1152.0f / 320.0f;
    const GeometryCase cases[] = {
        // Full screen keeps the aspect: the picture spans the width and is centred vertically.
        {"full 1280x1024", true, true, 1, 1280, 1024, 1280, 1024, 0, 0, 4.0f, 4.0f, true, 1280, 800, 112, true},
        {"full 1920x1080 crops", true, true, 1, 1920, 1080, 1920, 1080, 0, 0, 6.0f, 6.0f, true, 1920, 1200, -60, false},
        {"full 1152x864", true, true, 1, 1152, 864, 1152, 864, 0, 0, s1152, s1152, true, 1151, 719, 72, true},
        {"full ignores the scale", true, true, 3, 1280, 1024, 1280, 1024, 0, 0, 4.0f, 4.0f, true, 1280, 800, 112, true},
        // 1024 / 200.0f is just under 5.12 as well.
        {"full without aspect", true, false, 1, 1280, 1024, 1280, 1024, 0, 0, 4.0f, 5.12f, true, 1280, 1023, 0, false},
        // Windowed: an integer scale, centred on the screen.
        {"window scale 1", false, false, 1, 1920, 1080, 320, 200, 800, 440, 1.0f, 1.0f, false, 320, 200, 0, false},
        {"window scale 3", false, false, 3, 1280, 1024, 960, 600, 160, 212, 3.0f, 3.0f, true, 960, 600, 0, false},
        {"window scale 0 is 1", false, false, 0, 1920, 1080, 320, 200, 800, 440, 1.0f, 1.0f, false, 320, 200, 0, false},
        {"window scale -4 is 1", false, false, -4, 1920, 1080, 320, 200, 800, 440, 1.0f, 1.0f, false, 320, 200, 0, false},
        // Larger than the screen: the halving rounds towards minus infinity.
        {"window past the screen", false, false, 4, 1023, 767, 1280, 800, -129, -17, 4.0f, 4.0f, true, 1280, 800, 0, false},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Quarn::Geometry g = Quarn::ComputeGeometry(320, 200, c.fullscreen, c.keepAspect, c.scale,
                                                         c.screenWidth, c.screenHeight);
        EXPECT_EQ(g.windowWidth, c.windowWidth);
        EXPECT_EQ(g.windowHeight, c.windowHeight);
        EXPECT_EQ(g.windowX, c.windowX);
        EXPECT_EQ(g.windowY, c.windowY);
        EXPECT_EQ(g.scaleX, c.scaleX);
        EXPECT_EQ(g.scaleY, c.scaleY);
        EXPECT_EQ(g.stretch, c.stretch);
        EXPECT_EQ(g.destWidth, c.destWidth);
        EXPECT_EQ(g.destHeight, c.destHeight);
        EXPECT_EQ(g.offsetY, c.offsetY);
        EXPECT_EQ(g.bands, c.bands);
    }
    EXPECT_LT(static_cast<double>(s1152), 3.6);  // why 1152 gives 1151, not 1152
}

TEST(QuarnKeys, TranslateSdlKey) {
    struct Case {
        int32_t keycode, scancode, virtualKey;
    };
    const Case cases[] = {
        {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0x1B},
        {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, 0xA0},
        {SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, 0xA1},
        {SDLK_LCTRL, SDL_SCANCODE_LCTRL, 0xA2},
        {SDLK_RCTRL, SDL_SCANCODE_RCTRL, 0xA3},
        {SDLK_LALT, SDL_SCANCODE_LALT, 0xA4},
        {SDLK_RALT, SDL_SCANCODE_RALT, 0xA5},
        {SDLK_a, SDL_SCANCODE_A, 0x41},
        {SDLK_z, SDL_SCANCODE_Z, 0x5A},
        {SDLK_7, SDL_SCANCODE_7, 0x37},
        {SDLK_F1, SDL_SCANCODE_F1, 0x70},
        {SDLK_F3, SDL_SCANCODE_F3, 0x72},
        {SDLK_UP, SDL_SCANCODE_UP, 0x26},
        {SDLK_RETURN, SDL_SCANCODE_RETURN, 0x0D},
        {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0x08},
        {SDLK_EQUALS, SDL_SCANCODE_EQUALS, 0xBB},
        {SDLK_MINUS, SDL_SCANCODE_MINUS, 0xBD},
        {SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE, 0xC0},
        {0x40000000 | 0x1FF, SDL_SCANCODE_GRAVE, 0xC0},  // a layout's own keycode: by position
        {SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.virtualKey);
        EXPECT_EQ(Quarn::TranslateSdlKey(c.keycode, c.scancode), c.virtualKey);
    }
}

// Every window key by its virtual-key code, and the application codes (scan-code numbering)
// that the key check pairs with them; 0 where a key has no application code.
TEST(QuarnKeys, KeyMapAndApplicationCodes) {
    struct Case {
        Quarn::Key key;
        int32_t virtualKey;
        uint8_t code;
    };
    const Case cases[] = {
        {Quarn::KEY_ESCAPE, 0x1B, 1},    {Quarn::KEY_UP, 0x26, 72},     {Quarn::KEY_DOWN, 0x28, 80},
        {Quarn::KEY_LEFT, 0x25, 75},     {Quarn::KEY_RIGHT, 0x27, 77},  {Quarn::KEY_HOME, 0x24, 0},
        {Quarn::KEY_END, 0x23, 0},       {Quarn::KEY_BACKSPACE, 0x08, 14}, {Quarn::KEY_DELETE, 0x2E, 0},
        {Quarn::KEY_LSHIFT, 0xA0, 42},   {Quarn::KEY_RSHIFT, 0xA1, 0},  {Quarn::KEY_SPACE, 0x20, 57},
        {Quarn::KEY_F1, 0x70, 59},       {Quarn::KEY_F2, 0x71, 60},     {Quarn::KEY_F3, 0x72, 61},
        {Quarn::KEY_PLUS, 0xBB, 78},     {Quarn::KEY_MINUS, 0xBD, 74},  {Quarn::KEY_A, 0x41, 30},
        {Quarn::KEY_TILDE, 0xC0, 41},    {Quarn::KEY_ENTER, 0x0D, 28},
    };
    Display_SetVirtualClock(true);
    ASSERT_TRUE(Display_Open(320, 200, false, 1));
    Quarn::Window& window = Display_GetWindow();
    for (const Case& c : cases) window.QueueKey(c.virtualKey, false);  // whatever earlier runs left down
    Display_Update();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.virtualKey);
        window.QueueKey(c.virtualKey, true);
        Display_Update();
        for (const Case& other : cases) {
            EXPECT_EQ(Display_HasKeyGoneDown(other.key), other.key == c.key) << other.key;
            if (other.code) {
                EXPECT_EQ(Key_HasGoneDown(other.code), other.key == c.key) << int(other.code);
            }
        }
        window.QueueKey(c.virtualKey, false);
        Display_Update();
    }
    Display_Close();
    Display_SetVirtualClock(false);
}

struct SinkLog {
    int frames = 0;
    const uint32_t* pixels = nullptr;
    int32_t width = 0, height = 0;
};
void RecordFrame(const uint32_t* pixels, int32_t width, int32_t height, void* user) {
    SinkLog* log = static_cast<SinkLog*>(user);
    ++log->frames;
    log->pixels = pixels;
    log->width = width;
    log->height = height;
}

// A window of its own on the virtual clock: no SDL at all.
class VirtualWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window.SetVirtual(true);
        window.SetFrameSink(RecordFrame, &sink);
        ASSERT_TRUE(window.Open("vorn", 320, 200, false, false, 2));
    }
    Quarn::Window window;
    SinkLog sink;
};

TEST_F(VirtualWindow, OpensNoSdlWindow) { EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u); }

TEST_F(VirtualWindow, KeyPressedAndReleasedInOnePumpIsNotSeen) {
    window.QueueKey(0x1B, true);
    window.QueueKey(0x1B, false);
    EXPECT_TRUE(window.Update());
    EXPECT_FALSE(window.HasKeyGoneDown(Quarn::KEY_ESCAPE));
    window.Update();
    EXPECT_FALSE(window.HasKeyGoneDown(Quarn::KEY_ESCAPE));
}

TEST_F(VirtualWindow, HeldKeyGoesDownOnceDespiteRepeats) {
    std::vector<bool> seen;
    for (int frame = 0; frame < 4; ++frame) {
        window.QueueKey(0x41, true);  // auto-repeat keeps sending key-downs
        window.Update();
        seen.push_back(window.HasKeyGoneDown(Quarn::KEY_A));
    }
    EXPECT_EQ(seen, (std::vector<bool>{true, false, false, false}));
    window.QueueKey(0x41, false);
    window.Update();
    EXPECT_FALSE(window.HasKeyGoneDown(Quarn::KEY_A));
    window.QueueKey(0x41, true);
    window.Update();
    EXPECT_TRUE(window.HasKeyGoneDown(Quarn::KEY_A));  // pressed again
}

TEST_F(VirtualWindow, APressIsLatchedUntilTakenWhateverTheUpdatesInBetween) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::pair<int32_t, bool>>> updates;  // the key events of each update
        bool goneDownAtTheEnd;
    };
    const Case cases[] = {
        {"pressed and released in one pump", {{{0x1B, true}, {0x1B, false}}}, false},
        {"pressed, then a second update (a fade's)", {{{0x1B, true}}, {}}, false},
        {"pressed during the loading display's updates", {{}, {{0x1B, true}}, {}, {{0x1B, false}}, {}}, false},
        {"held with auto-repeat", {{{0x1B, true}}, {{0x1B, true}}, {{0x1B, true}}}, false},
        {"pressed in the latest update", {{}, {{0x1B, true}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(window.Open("vorn", 320, 200, false, false, 2));
        for (const auto& events : c.updates) {
            for (const auto& e : events) window.QueueKey(e.first, e.second);
            window.Update();
        }
        // The snapshot rule stays as it was; the latch keeps the press for one ask.
        EXPECT_EQ(window.HasKeyGoneDown(Quarn::KEY_ESCAPE), c.goneDownAtTheEnd);
        EXPECT_TRUE(window.TakeKeyPress(Quarn::KEY_ESCAPE));
        EXPECT_FALSE(window.TakeKeyPress(Quarn::KEY_ESCAPE));
        window.QueueKey(0x1B, false);
        window.Update();
    }
    // Each key has its own latch, and a new window starts with none.
    window.QueueKey(0x41, true);
    window.Update();
    EXPECT_FALSE(window.TakeKeyPress(Quarn::KEY_ESCAPE));
    EXPECT_FALSE(window.TakeKeyPress(Quarn::KEY_HOME));
    ASSERT_TRUE(window.Open("vorn", 320, 200, false, false, 2));
    EXPECT_FALSE(window.TakeKeyPress(Quarn::KEY_A));
}

TEST_F(VirtualWindow, KeysOutsideTheMapAreIgnored) {
    window.QueueKey(-1, true);
    window.QueueKey(256, true);
    window.QueueKey(0x10, true);  // the generic VK_SHIFT is no key of the map
    window.Update();
    for (int k = 0; k < Quarn::KEY_COUNT; ++k) EXPECT_FALSE(window.HasKeyGoneDown(static_cast<Quarn::Key>(k))) << k;
}

void CountTick(void* user) { ++*static_cast<int*>(user); }

TEST_F(VirtualWindow, ClockMovesOnlyWhileTheProgramSleeps) {
    int ticks = 0;
    VirtualClock_SetTickSink(CountTick, &ticks);
    for (int i = 0; i < 5; ++i) window.Update();  // work takes no time
    EXPECT_EQ(window.GetTime(), 0.0f);
    EXPECT_EQ(sink.frames, 5);
    EXPECT_EQ(ticks, 0);
    // Sleeps to these times, in turn: the ticks of 1/70 s each one crosses, in (before, after].
    struct Case {
        int64_t to;
        int ticks;
    } cases[] = {
        {50000000, 3},   // 14.3, 28.6, 42.9 ms
        {100000000, 4},  // 57.1 … 100 ms: a tick exactly at the end counts
        {100000000, 0},  // no time passes
        {90000000, 0},   // the past changes nothing
        {Display_TickTime(8) - 1, 0},
        {Display_TickTime(8), 1},
        {Display_TickTime(70), 62},  // one second
    };
    int64_t now = 0;
    for (const Case& c : cases) {
        ticks = 0;
        VirtualClock_AdvanceTo(c.to);
        now = std::max(now, c.to);
        EXPECT_EQ(ticks, c.ticks) << c.to;
        EXPECT_EQ(VirtualClock_Now(), now) << c.to;
    }
    window.Update();
    EXPECT_EQ(window.GetTime(), 1.0f);  // the update measures the time slept since the previous one
    EXPECT_EQ(sink.pixels, window.GetPixels());
    EXPECT_EQ(sink.width, 320);
    EXPECT_EQ(sink.height, 200);
    VirtualClock_SetTickSink(nullptr, nullptr);
}

TEST_F(VirtualWindow, QuitEndsThePumpAndShowsNothing) {
    window.QueueKey(0x20, true);
    window.QueueQuit();
    window.QueueKey(0x1B, true);  // after the quit: left for the next pump
    VirtualClock_AdvanceTo(14000000);
    EXPECT_FALSE(window.Update());
    EXPECT_TRUE(window.IsClosed());
    EXPECT_EQ(window.GetTime(), 0.014f);  // time still advances
    EXPECT_EQ(sink.frames, 0);
    EXPECT_TRUE(window.HasKeyGoneDown(Quarn::KEY_SPACE));
    EXPECT_FALSE(window.HasKeyGoneDown(Quarn::KEY_ESCAPE));

    EXPECT_TRUE(window.Update());  // the quit is reported once
    EXPECT_TRUE(window.HasKeyGoneDown(Quarn::KEY_ESCAPE));
    EXPECT_EQ(sink.frames, 0);  // a closed window shows nothing
    EXPECT_TRUE(window.IsClosed());

    ASSERT_TRUE(window.Open("vorn", 320, 200, false, false, 1));  // a new window is open again
    EXPECT_FALSE(window.IsClosed());
    EXPECT_EQ(window.GetTime(), 0.0f);
}

std::vector<uint32_t> s_sleeps;
void RecordSleep(uint32_t ms) { s_sleeps.push_back(ms); }

TEST(QuarnDisplay, SleepIsObservedAndOnlyMovesTheVirtualClock) {
    s_sleeps.clear();
    Display_SetSleepObserver(RecordSleep);
    Display_SetVirtualClock(true);
    const int64_t before = Display_GetSteadyTime();
    Display_Sleep(14);
    Display_Sleep(0);
    EXPECT_EQ(Display_GetSteadyTime() - before, 14000000);
    Display_SleepUntil(before + 20000000);
    Display_SleepUntil(before);  // the past: at once
    EXPECT_EQ(Display_GetSteadyTime() - before, 20000000);
    Display_SetVirtualClock(false);
    const int64_t real = Display_GetSteadyTime();
    Display_SleepUntil(real + 2000000);
    EXPECT_GE(Display_GetSteadyTime() - real, 2000000);  // a real sleep on the steady clock
    Display_Sleep(1);  // a real sleep, still observed
    Display_SetSleepObserver(nullptr);
    Display_Sleep(1);
    EXPECT_EQ(s_sleeps, (std::vector<uint32_t>{14, 0, 1}));
}

// A real SDL window; under the dummy driver the software renderer draws into memory.
class SdlWindow : public ::testing::Test {
protected:
    void TearDown() override { window.Close(); }
    void OpenWindow(bool fullscreen, int32_t scale) {
        ASSERT_TRUE(window.Open("vorn", 320, 200, fullscreen, fullscreen, scale)) << SDL_GetError();
        // Every pixel its own colour, so any misplaced pixel shows.
        uint32_t* p = window.GetPixels();
        for (int32_t i = 0; i < 64000; ++i) p[i] = static_cast<uint32_t>(i * 2654435761u) & 0x00FFFFFFu;
    }
    std::vector<uint32_t> Shown() {
        const Quarn::Geometry& g = window.GetGeometry();
        std::vector<uint32_t> out(static_cast<size_t>(g.windowWidth) * g.windowHeight);
        EXPECT_TRUE(window.ReadShown(out.data()));
        for (uint32_t& v : out) v &= 0x00FFFFFFu;
        return out;
    }
    Quarn::Window window;
};

TEST_F(SdlWindow, ScaleOneShowsThePixelsAsTheyAre) {
    OpenWindow(false, 1);
    ASSERT_TRUE(window.Update());
    const std::vector<uint32_t> shown = Shown();
    ASSERT_EQ(shown.size(), 64000u);
    EXPECT_EQ(std::memcmp(shown.data(), window.GetPixels(), 64000 * 4), 0);
}

TEST_F(SdlWindow, ScaleTwoStretchesNearestNeighbour) {
    OpenWindow(false, 2);
    ASSERT_TRUE(window.Update());
    const std::vector<uint32_t> shown = Shown();
    ASSERT_EQ(shown.size(), 640u * 400u);
    const uint32_t* p = window.GetPixels();
    int wrong = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) wrong += shown[y * 640 + x] != p[(y / 2) * 320 + x / 2];
    EXPECT_EQ(wrong, 0);
}

TEST_F(SdlWindow, FullScreenKeepsTheAspectWithBlackBands) {
    OpenWindow(true, 1);
    ASSERT_TRUE(window.Update());
    const Quarn::Geometry& g = window.GetGeometry();
    ASSERT_TRUE(g.stretch);
    ASSERT_GT(g.offsetY, 0) << "the dummy screen is expected to be 4:3";
    const std::vector<uint32_t> shown = Shown();
    const int32_t w = g.windowWidth;
    int lit = 0;
    for (int32_t y = 0; y < g.offsetY; ++y)
        for (int32_t x = 0; x < w; ++x)
            lit += (shown[y * w + x] != 0) + (shown[(g.windowHeight - 1 - y) * w + x] != 0);
    EXPECT_EQ(lit, 0);
    // The centre of every source pixel lands on that pixel's colour.
    const uint32_t* p = window.GetPixels();
    int wrong = 0;
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 320; ++x) {
            const int32_t dx = static_cast<int32_t>((x + 0.5f) * g.destWidth / 320.0f);
            const int32_t dy = g.offsetY + static_cast<int32_t>((y + 0.5f) * g.destHeight / 200.0f);
            wrong += shown[dy * w + dx] != p[y * 320 + x];
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(SdlWindow, SdlKeyEventsUseLeftAndRightModifiers) {
    OpenWindow(false, 1);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_RSHIFT;
    e.key.keysym.sym = SDLK_RSHIFT;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    ASSERT_TRUE(window.Update());
    EXPECT_TRUE(window.HasKeyGoneDown(Quarn::KEY_RSHIFT));
    EXPECT_FALSE(window.HasKeyGoneDown(Quarn::KEY_LSHIFT));

    window.QueueKey(0x1B, true);  // queued events are pumped with the SDL ones
    ASSERT_TRUE(window.Update());
    EXPECT_TRUE(window.HasKeyGoneDown(Quarn::KEY_ESCAPE));
    EXPECT_FALSE(window.HasKeyGoneDown(Quarn::KEY_RSHIFT));
}

TEST_F(SdlWindow, QuitEventMakesTheUpdateFail) {
    OpenWindow(false, 1);
    ASSERT_TRUE(window.Update());
    const float before = window.GetTime();
    // The close button: a close event, then SDL_QUIT. The window is reported closed once.
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    e = SDL_Event{};
    e.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    EXPECT_FALSE(window.Update());
    EXPECT_TRUE(window.IsClosed());
    EXPECT_GT(window.GetTime(), before);  // time still advances
    EXPECT_TRUE(window.Update());
    EXPECT_TRUE(window.IsClosed());
}

TEST_F(SdlWindow, SignalsStayThePrograms) {
    // The stop handlers come first, so SDL leaves them alone instead of making a quit event
    // that only a running pump would ever read.
    for (int signal : {SIGINT, SIGTERM}) {
        Stop_Init();
        OpenWindow(false, 1);
        std::raise(signal);
        EXPECT_TRUE(Stop_IsRequested()) << signal;
        EXPECT_TRUE(window.Update()) << "no quit event: " << signal;
        window.Close();
        Stop_Shutdown();
    }
}

TEST(QuarnDisplay, OpenHidesTheCursorAndFullScreenStretches) {
    Display_SetVirtualClock(false);
    ASSERT_TRUE(Display_Open(320, 200, true, 3)) << SDL_GetError();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    const Quarn::Geometry& g = Display_GetWindow().GetGeometry();
    EXPECT_TRUE(g.stretch);
    EXPECT_EQ(g.destWidth, g.windowWidth);  // the full width, whatever the scale asked for
    EXPECT_EQ(g.scaleX, g.scaleY);
    EXPECT_TRUE(Display_Update());
    Display_Close();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

// ---- The seam: a back-end of the tests' own drives the whole window, as a native one would.

struct FakeLog {
    int opens, closes, shows;
    int64_t clock;
    const uint32_t* shown;
    int32_t keyToSend;
};
FakeLog s_fake;

void* FakeOpen(const char*, const Quarn::OpenRequest& r, Quarn::Geometry* g) {
    ++s_fake.opens;
    *g = Quarn::ComputeGeometry(r.width, r.height, r.fullscreen, r.keepAspect, r.scale, 1280, 1024);
    return &s_fake;
}
void FakeClose(void*) { ++s_fake.closes; }
int64_t FakeFrequency(void*) { return 1000; }
int64_t FakeCounter(void*) { return s_fake.clock; }
bool FakePump(void*, bool, Quarn::KeyHandler onKey, Quarn::TextHandler, void* user) {
    if (s_fake.keyToSend >= 0) onKey(user, s_fake.keyToSend, true);
    s_fake.keyToSend = -1;
    return true;
}
void FakeShow(void*, const uint32_t* pixels, Quarn::Geometry*) {
    ++s_fake.shows;
    s_fake.shown = pixels;
}
void FakeHide(void*) {}
bool FakeReadShown(void*, const Quarn::Geometry&, uint32_t*) { return false; }
const char* FakePresentation(void*) { return "fake"; }
void FakeCursor(void*, bool) {}
void FakeSleep(void*, uint32_t) {}
int64_t FakeSteadyTime(void*) { return s_fake.clock * 1000000; }
void FakeSleepUntil(void*, int64_t) {}
const Quarn::Backend kFake = {"fake",     FakeOpen,      FakeClose,        FakeFrequency, FakeCounter, FakePump,
                              FakeShow,   FakeHide,      FakeReadShown,    FakePresentation, FakeCursor, FakeSleep,
                              FakeSteadyTime, FakeSleepUntil, nullptr, nullptr};

TEST(QuarnSeam, AnotherBackEndDrivesKeysClockAndFrames) {
    s_fake = FakeLog{};
    s_fake.keyToSend = -1;
    Quarn::Window window;
    window.SetBackend(&kFake);
    ASSERT_TRUE(window.Open("vorn", 320, 200, false, false, 2));
    EXPECT_STREQ(window.GetPresentation(), "fake");
    s_fake.clock = 25;  // 25 ms at 1000 counts a second
    s_fake.keyToSend = 0x1B;
    ASSERT_TRUE(window.Update());
    EXPECT_EQ(window.GetTime(), 0.025f);
    EXPECT_TRUE(window.HasKeyGoneDown(Quarn::KEY_ESCAPE));
    EXPECT_EQ(s_fake.shows, 1);
    EXPECT_EQ(s_fake.shown, window.GetPixels());
    window.Close();
    window.Close();
    EXPECT_EQ(s_fake.closes, 1);
}

TEST(QuarnSeam, DestructorLeavesTheWindowToClose) {
    s_fake = FakeLog{};
    s_fake.keyToSend = -1;
    {
        Quarn::Window window;
        window.SetBackend(&kFake);
        ASSERT_TRUE(window.Open("vorn", 320, 200, true, true, 1));
        window.Update();
    }
    // At exit the display may be dead already: the destructor releases the pixels and nothing else.
    EXPECT_EQ(s_fake.opens, 1);
    EXPECT_EQ(s_fake.closes, 0);
}

// ---- The presentation: our scaler against a reference, and the window surface against a renderer.

// Every target pixel inside the picture takes the source pixel under its centre; the rest is
// the background.
std::vector<uint32_t> ReferenceScale(const std::vector<uint32_t>& source, int32_t width, int32_t height,
                                     int32_t targetWidth, int32_t targetHeight, int32_t pictureWidth,
                                     int32_t pictureHeight, int32_t offsetY, uint32_t background) {
    std::vector<uint32_t> out(static_cast<size_t>(targetWidth) * targetHeight, background);
    for (int32_t y = 0; y < targetHeight; ++y)
        for (int32_t x = 0; x < targetWidth; ++x) {
            const int32_t py = y - offsetY;
            if (py < 0 || py >= pictureHeight || x >= pictureWidth) continue;
            const int32_t sx = static_cast<int32_t>((x + 0.5) * width / pictureWidth);
            const int32_t sy = static_cast<int32_t>((py + 0.5) * height / pictureHeight);
            out[static_cast<size_t>(y) * targetWidth + x] = source[static_cast<size_t>(sy) * width + sx];
        }
    return out;
}

std::vector<uint32_t> Pattern(int32_t count) {
    std::vector<uint32_t> p(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) p[i] = static_cast<uint32_t>(i * 2654435761u) & 0x00FFFFFFu;
    return p;
}

TEST(QuarnScale, MatchesTheReferenceForEveryGeometry) {
    struct Case {
        const char* name;
        bool fullscreen, keepAspect;
        int32_t scale, screenWidth, screenHeight;
    };
    const Case cases[] = {
        {"window 1", false, false, 1, 1920, 1080},       {"window 2", false, false, 2, 1920, 1080},
        {"window 3", false, false, 3, 1920, 1080},       {"window 5", false, false, 5, 1920, 1080},
        {"full 1280x1024 bands", true, true, 1, 1280, 1024}, {"full 1920x1080 crops", true, true, 1, 1920, 1080},
        {"full 1152x864", true, true, 1, 1152, 864},     {"full 1024x768", true, true, 1, 1024, 768},
        {"full 1366x768 crops", true, true, 1, 1366, 768}, {"full 800x600", true, true, 1, 800, 600},
        {"full 1280x1024 no aspect", true, false, 1, 1280, 1024},
    };
    const std::vector<uint32_t> source = Pattern(320 * 200);
    const uint32_t kUntouched = 0xDEADBEEFu;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Quarn::Geometry g =
            Quarn::ComputeGeometry(320, 200, c.fullscreen, c.keepAspect, c.scale, c.screenWidth, c.screenHeight);
        const int32_t pw = g.stretch ? g.destWidth : 320, ph = g.stretch ? g.destHeight : 200;
        const int32_t oy = g.stretch ? g.offsetY : 0;
        const int32_t pitch = g.windowWidth + 3;  // a padded pitch: the padding must stay as it was
        std::vector<uint32_t> target(static_cast<size_t>(pitch) * g.windowHeight, kUntouched);
        Quarn::ScaleNearest(source.data(), 320, 200, target.data(), pitch, g.windowWidth, g.windowHeight, pw, ph, oy);
        const std::vector<uint32_t> want =
            ReferenceScale(source, 320, 200, g.windowWidth, g.windowHeight, pw, ph, oy, kUntouched);
        int wrong = 0, padding = 0;
        for (int32_t y = 0; y < g.windowHeight; ++y) {
            for (int32_t x = 0; x < g.windowWidth; ++x)
                wrong += target[static_cast<size_t>(y) * pitch + x] != want[static_cast<size_t>(y) * g.windowWidth + x];
            for (int32_t x = g.windowWidth; x < pitch; ++x) padding += target[static_cast<size_t>(y) * pitch + x] != kUntouched;
        }
        EXPECT_EQ(wrong, 0);  // and the bands are left alone
        EXPECT_EQ(padding, 0);

        Quarn::FillOutsidePicture(target.data(), pitch, g.windowWidth, g.windowHeight, pw, ph, oy, 0);
        const std::vector<uint32_t> framed = ReferenceScale(source, 320, 200, g.windowWidth, g.windowHeight, pw, ph, oy, 0);
        wrong = 0;
        for (int32_t y = 0; y < g.windowHeight; ++y)
            for (int32_t x = 0; x < g.windowWidth; ++x)
                wrong += target[static_cast<size_t>(y) * pitch + x] != framed[static_cast<size_t>(y) * g.windowWidth + x];
        EXPECT_EQ(wrong, 0);
    }
}

TEST(QuarnScale, PictureLargerThanTheTargetIsCroppedOnEverySide) {
    const std::vector<uint32_t> source = Pattern(320 * 200);
    const int32_t tw = 500, th = 300;
    for (int32_t oy : {-250, -17, 0, 60, 299, 300}) {
        SCOPED_TRACE(oy);
        std::vector<uint32_t> target(static_cast<size_t>(tw) * th, 7u);
        Quarn::ScaleNearest(source.data(), 320, 200, target.data(), tw, tw, th, 960, 600, oy);
        EXPECT_EQ(target, ReferenceScale(source, 320, 200, tw, th, 960, 600, oy, 7u));
    }
    // Wider than the column map holds: the columns are stepped instead, to the same result.
    const int32_t wide = 17001;
    std::vector<uint32_t> target(static_cast<size_t>(wide) * 3, 7u);
    Quarn::ScaleNearest(source.data(), 320, 200, target.data(), wide, wide, 3, wide, 10625, -5000);
    EXPECT_EQ(target, ReferenceScale(source, 320, 200, wide, 3, wide, 10625, -5000, 7u));
}

// A canvas keeps red in the low byte: the swap touches only the rectangle, keeps the top byte,
// and twice is the identity.
TEST(QuarnScale, SwapRedBlueTurnsTheRectangleOnly) {
    const int32_t pitch = 5;
    std::vector<uint32_t> target(pitch * 3, 0xAA123456u);
    target[pitch + 1] = 0x00FF0000u;
    target[pitch + 2] = 0x000000FFu;
    target[2 * pitch + 1] = 0x7F00FF00u;
    std::vector<uint32_t> twice = target;
    Quarn::SwapRedBlue(target.data() + pitch + 1, pitch, 3, 2);
    const uint32_t k = 0xAA123456u, s = 0xAA563412u;
    EXPECT_EQ(target, (std::vector<uint32_t>{k, k, k, k, k,                           //
                                             k, 0x000000FFu, 0x00FF0000u, s, k,        //
                                             k, 0x7F00FF00u, s, s, k}));
    Quarn::SwapRedBlue(target.data() + pitch + 1, pitch, 3, 2);
    EXPECT_EQ(target, twice);
}

// A canvas takes red, green, blue, alpha in memory order, opaque whatever the top byte held;
// the answer says whether the canvas must be put again, so a repeated frame (paused, a fade's
// second present of an unchanged palette) costs no put, and a change in any one word does.
TEST(QuarnScale, CopyToCanvasMakesOpaqueBytesAndTellsAChange) {
    const std::vector<uint32_t> source = {0x00FF8001u, 0x00000000u, 0xAB123456u, 0x00FFFFFFu};
    std::vector<uint32_t> canvas(4, 0u);
    EXPECT_TRUE(Quarn::CopyToCanvas(source.data(), canvas.data(), 4));
    EXPECT_EQ(canvas, (std::vector<uint32_t>{0xFF0180FFu, 0xFF000000u, 0xFF563412u, 0xFFFFFFFFu}));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(canvas.data());
    EXPECT_EQ((std::vector<uint8_t>(bytes, bytes + 4)), (std::vector<uint8_t>{0xFF, 0x80, 0x01, 0xFF}));
    EXPECT_FALSE(Quarn::CopyToCanvas(source.data(), canvas.data(), 4));
    for (size_t i = 0; i < source.size(); ++i) {
        std::vector<uint32_t> changed = source;
        changed[i] ^= 0x00010000u;
        std::vector<uint32_t> again = canvas;
        EXPECT_TRUE(Quarn::CopyToCanvas(changed.data(), again.data(), 4)) << "word " << i;
    }
    // Black on a fresh (all-zero) canvas is still a change: the alpha becomes opaque.
    std::vector<uint32_t> fresh(1, 0u);
    EXPECT_TRUE(Quarn::CopyToCanvas(&source[1], fresh.data(), 1));
}

std::vector<uint32_t> ShownThrough(const char* renderDriver, bool fullscreen, int32_t scale, std::string* presentation) {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, renderDriver);
    Quarn::Window window;
    std::vector<uint32_t> out;
    if (!window.Open("vorn", 320, 200, fullscreen, fullscreen, scale)) return out;
    const std::vector<uint32_t> p = Pattern(64000);
    std::memcpy(window.GetPixels(), p.data(), 64000 * 4);
    window.Update();
    window.Update();  // a second frame: the bands are not drawn again, and must still be there
    *presentation = window.GetPresentation();
    const Quarn::Geometry& g = window.GetGeometry();
    out.resize(static_cast<size_t>(g.windowWidth) * g.windowHeight);
    if (!window.ReadShown(out.data())) out.clear();
    for (uint32_t& v : out) v &= 0x00FFFFFFu;
    window.Close();
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
    return out;
}

TEST(QuarnPresentation, WindowSurfaceAndRendererShowTheSamePixels) {
    struct Case {
        bool fullscreen;
        int32_t scale;
    };
    for (const Case& c : {Case{false, 1}, Case{false, 2}, Case{false, 3}, Case{true, 1}}) {
        SCOPED_TRACE(testing::Message() << "fullscreen " << c.fullscreen << " scale " << c.scale);
        std::string viaSurface, viaRenderer;
        const std::vector<uint32_t> surface = ShownThrough(nullptr, c.fullscreen, c.scale, &viaSurface);
        const std::vector<uint32_t> renderer = ShownThrough("software", c.fullscreen, c.scale, &viaRenderer);
        EXPECT_EQ(viaSurface, "surface");  // no GPU under the dummy driver
        EXPECT_EQ(viaRenderer, "renderer software");
        ASSERT_FALSE(surface.empty());
        ASSERT_EQ(surface.size(), renderer.size());
        size_t wrong = 0;
        for (size_t i = 0; i < surface.size(); ++i) wrong += surface[i] != renderer[i];
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
