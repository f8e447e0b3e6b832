// The spine: start-up in its fixed order, the frame loop, shutdown in its fixed order.
#include "app/app.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "capture/capture.h"
#include "base/ascii.h"
#include "app/help.h"
#include "app/hud.h"
#include "app/key.h"
#include "app/limiter.h"
#include "app/log.h"
#include "app/maths.h"
#include "base/mem.h"
#include "base/number.h"
#include "app/reload.h"
#include "base/platform.h"
#include "app/screenshot.h"
#include "base/stop.h"
#include "app/timer.h"
#include "app/version.h"
#include "archive/datafile.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/cvar.h"
#include "console/stdin.h"
#include "music/audio.h"
#include "music/music.h"
#include "quarn/quarn.h"
#include "sequencer/clock.h"
#include "sequencer/effects.h"
#include "sequencer/rocket.h"
#include "sequencer/rocket_file.h"
#include "sequencer/timeline.h"
#include "sequencer/tracks.h"
#include "video/fade.h"
#include "video/image.h"
#include "video/palette.h"
#include "video/progress.h"
#include "video/video.h"

namespace {

const char kArchiveName[] = "ek-vorn.dat";
const char kModuleName[] = "data/drones.xm";
const int32_t kModuleChunks = 8;
// A capture whose demo never starts (no "demo_start": a script that was dropped, say) would
// film silence forever; this much film without a start ends it.
const float kCaptureStartLimit = 60.0f;

Cvar s_bannerName = {"banner_name", nullptr, 0.0f, CVAR_TEXT("data/banner.asc")};

struct AppState {
    AppOptions options;
};
AppState s_app;

// The window's icon, "icon.dil" of the archive (an archive of one's own may leave it out: the
// window then has the system's default).
const char kIconName[] = "icon.dil";
enum { kIconSide = 64 };

void ShowWindowIcon() {
    if (Datafile_GetSize(kIconName) == 0xFFFFFFFFu) return;
    Image* image = Image_Load(kIconName);
    const ImageEntry* entry = image ? Image_FindEntry(image, "icon") : nullptr;
    if (entry && entry->width == kIconSide && entry->height == kIconSide) {
        uint8_t rgb[768];
        Palette_ExpandTo8(image->palette, rgb);
        static uint32_t pixels[kIconSide * kIconSide];
        for (int i = 0; i < kIconSide * kIconSide; ++i) {
            const uint8_t* c = rgb + 3 * entry->data[i];
            pixels[i] = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
        }
        Display_SetIcon(pixels, kIconSide);
    }
    Image_Free(image);
}

}  // namespace

namespace {
// A whole number in decimal digits and nothing else (no blank, no sign, no fraction), at most max.
bool ReadWhole(const char* text, int64_t max, int64_t* out) {
    if (!*text) return false;
    int64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const int64_t digit = *p - '0';
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// "WxH": two whole numbers and an x between them, nothing else.
bool ReadSize(const char* text, int32_t* width, int32_t* height) {
    const char* x = std::strpbrk(text, "xX");
    if (!x) return false;
    const std::string w(text, size_t(x - text));
    int64_t a = 0, b = 0;
    if (!ReadWhole(w.c_str(), 65535, &a) || !ReadWhole(x + 1, 65535, &b) || a < 1 || b < 1) return false;
    *width = int32_t(a);
    *height = int32_t(b);
    return true;
}

// An order or a row: a whole number 0 … 65535, nothing after it.
bool ReadPosition(const char* text, uint16_t* out) {
    int64_t value = 0;
    if (!ReadWhole(text, 0xFFFF, &value)) return false;
    *out = uint16_t(value);
    return true;
}

// The option's text as a message shows it: escaped, and cut short when long.
std::string Shown(const char* text) {
    char shown[64];
    Ascii_EscapeForTerminal(text, shown, sizeof shown);
    return shown;
}

// A path or an argument as the terminal may show it: control bytes and bytes that are not
// printable UTF-8 escaped, whole up to 1 KiB.
std::string Printable(const char* text) {
    char shown[1024];
    Ascii_EscapeForTerminal(text, shown, sizeof shown);
    return shown;
}

void SetError(char* error, const std::string& text) { std::snprintf(error, 192, "%s", text.c_str()); }
}  // namespace

AppOptions App_ParseOptions(int argc, char** argv) {
    AppOptions options = {};
    options.scale = 2;
    options.maxFrames = -1;
    options.film = Capture_DefaultSettings();
    bool scaleGiven = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-fullscreen") == 0) {
            options.fullscreen = true;
        } else if (std::strcmp(argv[i], "-scale") == 0) {
            if (i + 1 < argc) {
                options.scale = Number_ClampToInt32(Number_LeadingInteger(argv[++i]));
                scaleGiven = true;
            }
        } else if (std::strcmp(argv[i], "-rate") == 0) {
            int64_t rate = 0;
            if (i + 1 >= argc)
                SetError(options.filmError, "-rate takes a whole number of frames a second, 1 to 240");
            else if (!ReadWhole(argv[++i], 240, &rate) || rate < 1)
                SetError(options.filmError,
                         "-rate '" + Shown(argv[i]) + "': a whole number of frames a second, 1 to 240");
            else
                options.film.rate = int32_t(rate);
        } else if (std::strcmp(argv[i], "-size") == 0) {
            if (i + 1 >= argc)
                SetError(options.filmError, "-size takes WIDTHxHEIGHT, such as 1920x1080");
            else if (!ReadSize(argv[++i], &options.film.width, &options.film.height))
                SetError(options.filmError, "-size '" + Shown(argv[i]) + "': -size takes WIDTHxHEIGHT, such as 1920x1080");
        } else if (std::strcmp(argv[i], "-upload") == 0) {
            options.film.preset = CAPTURE_PRESET_UPLOAD;
        } else if (std::strcmp(argv[i], "-archive") == 0) {
            options.film.preset = CAPTURE_PRESET_ARCHIVE;
        } else if (std::strcmp(argv[i], "-noloading") == 0) {
            options.film.noLoading = true;
        } else if (std::strcmp(argv[i], "-from") == 0 || std::strcmp(argv[i], "-to") == 0) {
            const bool from = argv[i][1] == 'f';
            uint16_t order = 0, row = 0;
            if (i + 2 >= argc || !ReadPosition(argv[i + 1], &order) || !ReadPosition(argv[i + 2], &row)) {
                std::string given;
                for (int k = i + 1; k <= i + 2 && k < argc; ++k) given += std::string(given.empty() ? "" : " ") + argv[k];
                SetError(options.filmError, std::string(from ? "-from" : "-to") + " '" + Shown(given.c_str()) +
                                                "': " + (from ? "-from takes ORDER ROW, such as -from 1 0"
                                                              : "-to takes ORDER ROW, such as -to 1 16") +
                                                " (whole numbers 0 to 65535)");
            }
            i += 2;
            (from ? options.film.from : options.film.to) = true;
            (from ? options.film.fromOrder : options.film.toOrder) = order;
            (from ? options.film.fromRow : options.film.toRow) = row;
        } else if (std::strcmp(argv[i], "-frames") == 0) {
            int64_t frames = 0;
            if (i + 1 >= argc)
                SetError(options.error, "-frames takes a whole number of frames");
            else if (!ReadWhole(argv[++i], INT64_MAX / 10, &frames))
                SetError(options.error, "-frames '" + Shown(argv[i]) + "': a whole number of frames, 0 or more");
            else
                options.maxFrames = frames;
        } else if (std::strcmp(argv[i], "-capture") == 0) {
            options.capture = i + 1 < argc ? argv[++i] : "";  // no PATH: refused, not a real-time run
        } else if (std::strcmp(argv[i], "-aspect") == 0) {
            options.aspect = true;
        } else if (std::strcmp(argv[i], "-integer") == 0) {
            options.integer = true;
        } else if (std::strcmp(argv[i], "-console") == 0) {
            options.console = true;
        } else if (std::strcmp(argv[i], "-hud") == 0) {
            options.hud = true;
        } else if (std::strcmp(argv[i], "-data") == 0) {
            if (i + 1 < argc) options.data = argv[++i];
        } else if (std::strcmp(argv[i], "-rocket") == 0) {
            // The address is optional: what follows is one unless it is an option or a command.
            const bool address = i + 1 < argc && argv[i + 1][0] != '-' && argv[i + 1][0] != '+';
            options.rocket = address ? argv[++i] : "";
        }
    }
    options.film.path = options.capture;
    // An archive keeps the picture's own pixels unless a scale is asked for.
    options.film.scale = options.film.preset == CAPTURE_PRESET_ARCHIVE && !scaleGiven ? 1 : options.scale;
    options.film.aspect = options.aspect;
    options.film.maxFrames = options.maxFrames;
    return options;
}


namespace {
// The archive is looked for in the working folder, then beside the program (so that build/vorn
// runs from anywhere), then where the installed package keeps it.
bool MountTheArchive() {
    char working[1024] = "?", program[1024];
    Platform_AbsolutePath(".", working, sizeof working);
    std::string where[3];
    DatafileFolder folders[3];
    uint32_t count = 0;
    where[count] = std::string("in the working folder (") + working + ")";
    folders[count] = {"", where[count].c_str()};
    ++count;
    if (Platform_ProgramFolder(program, sizeof program) && std::strcmp(program, working) != 0) {
        where[count] = std::string("beside the program (") + program + ")";
        folders[count] = {program, where[count].c_str()};
        ++count;
    }
#ifdef VORN_SHARE_DIR
    where[count] = std::string("in ") + VORN_SHARE_DIR;
    folders[count] = {VORN_SHARE_DIR, where[count].c_str()};
    ++count;
#endif
    return Datafile_MountFirst(kArchiveName, folders, count);
}
}  // namespace

bool App_Init(int argc, char** argv) {
    s_app = AppState{};
    Math_SetStartupMode();
    Log_Open(false);
    Cmd_Init();
    Cvar_Init();
    Cmd_RegisterExec();
    Console_Init();
    if (!MountTheArchive()) return false;
    // A capture starts only with the archive in hand, so a bad one leaves nothing on disk.
    const AppOptions early = App_ParseOptions(argc, argv);
    if (early.data) {
        if (!Datafile_SetFolder(early.data)) {
            Log_StartupFailure("the data folder '%s' cannot be used\n", Printable(early.data).c_str());
            return false;
        }
        Log_Printf("data: files in '%s' stand in for the archive's\n", Printable(Datafile_GetFolder()).c_str());
    }
    if (early.error[0]) {
        if (early.capture)
            Log_Capture("capture: %s\n", early.error);
        else
            Log_StartupFailure("%s\n", early.error);
        return false;
    }
    if (early.capture && early.filmError[0]) {
        Log_Capture("capture: %s\n", early.filmError);
        return false;
    }
    if (early.capture && !Capture_Begin(early.film)) return false;
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "-nosound") == 0) Music_SetSoundEnabled(false);
    if (!Music_Init()) return false;
    s_app.options = App_ParseOptions(argc, argv);
    Display_SetLayout((s_app.options.aspect ? uint32_t(Quarn::LAYOUT_ASPECT) : 0u) |
                      (s_app.options.integer ? uint32_t(Quarn::LAYOUT_INTEGER) : 0u));
    if (!Video_Init(1, s_app.options.fullscreen ? 1 : 0, s_app.options.scale)) {
        Log_StartupFailure("Failed to initialise video system\n");
        return false;
    }
    ShowWindowIcon();
    Effects_Register();
    Progress_Begin(2 * Effects_Count() + 11);
    if (!Music_Load(kModuleName, kModuleChunks, Progress_Step)) {
        Video_Shutdown();
        Log_StartupFailure("Failed to initialise module system\n");
        return false;
    }
    if (!Capture_CheckSection(Music_OrderRows)) {
        Video_Shutdown();
        return false;
    }
    Progress_Step();
    if (!Math_Init()) {
        Video_Shutdown();
        Log_StartupFailure("Failed to initialise maths system: out of memory for the sine table\n");
        return false;
    }
    Progress_Step();
    Progress_Step();
    Random_Seed(0);
    if (!Cvar_Register(&s_bannerName)) {
        Video_Shutdown();
        Log_StartupFailure("Failed to initialise console system\n");
        return false;
    }
    // The cvars the effects register are the ones registered by their init, newest first.
    Cvar* cvars[1024];
    const int32_t cvarsBefore = Cvar_List(cvars, int32_t(std::size(cvars)));
    if (!Effects_Init(Progress_Step)) {
        Video_Shutdown();
        Log_StartupFailure("Failed to initialise effect system\n");
        return false;
    }
    const int32_t effectCvars = Cvar_List(cvars, int32_t(std::size(cvars))) - cvarsBefore;
    std::reverse(cvars, cvars + effectCvars);  // as they were registered
    Timeline_Init();
    Tracks_Init();
    Hud_Init(s_app.options.hud);
    RocketFile_Init();
    Timeline_SetCapturing(Capture_IsActive() && early.maxFrames < 0);  // -frames bounds a capture
    if (s_app.options.rocket) {
        char host[256];
        uint16_t port;
        if (!Rocket_ParseAddress(s_app.options.rocket, host, sizeof host, &port)) {
            Log_StartupFailure("-rocket takes [HOST[:PORT]] (port 1 to 65535), such as -rocket 127.0.0.1:1338, not '%s'\n",
                               Printable(s_app.options.rocket).c_str());
            return false;
        }
        // A capture films what the tracks hold on its own clock: an editor has nothing to drive there.
        if (Capture_IsActive())
            Log_Printf("rocket: a capture takes no editor; it films the tracks the script holds\n");
        else
            Rocket_Start(host, port, cvars, effectCvars, nullptr);
    }
    return true;
}

namespace {
// Every owner's shutdown in its fixed order; each is safe on a module start-up never reached,
// so a start that failed halfway leaves the state a fresh start-up finds too. The banner is
// checked only at the end of a run.
void ShutdownOwners(bool checkBanner) {
    Rocket_Stop();
    Music_Shutdown();
    Fade_Reset();  // a running fade points at a palette that its effect frees now
    Effects_Shutdown();
    Timeline_Shutdown();
    Tracks_Shutdown();
    Hud_Shutdown();
    Video_Shutdown();
    Math_Shutdown();
    if (checkBanner) {
        // The banner is read and dropped; a banner the archive lacks must not stop the shutdown.
        void* banner = Datafile_LoadFile(s_bannerName.text, nullptr);
        if (!banner)
            Log_Printf("app: couldn't read banner '%s' from the archive\n", Printable(s_bannerName.text).c_str());
        Mem_Free(banner);
    }
    Datafile_Unmount();
    Console_Shutdown();
    Cvar_Shutdown();
    Cmd_Shutdown();
    Log_Close();
}
}  // namespace

void App_Shutdown() { ShutdownOwners(true); }

namespace {
// The window's keys the console edits with; CONSOLE_KEY_NONE for any other.
ConsoleKey ConsoleKeyOf(int32_t virtualKey) {
    static const struct {
        int32_t virtualKey;
        ConsoleKey key;
    } kKeys[] = {
        {Quarn::VKEY_ENTER, CONSOLE_KEY_ENTER},     {Quarn::VKEY_BACKSPACE, CONSOLE_KEY_BACKSPACE},
        {Quarn::VKEY_DELETE, CONSOLE_KEY_DELETE},   {Quarn::VKEY_LEFT, CONSOLE_KEY_LEFT},
        {Quarn::VKEY_RIGHT, CONSOLE_KEY_RIGHT},     {Quarn::VKEY_UP, CONSOLE_KEY_UP},
        {Quarn::VKEY_DOWN, CONSOLE_KEY_DOWN},       {Quarn::VKEY_TAB, CONSOLE_KEY_TAB},
        {Quarn::VKEY_PAGE_UP, CONSOLE_KEY_PAGE_UP}, {Quarn::VKEY_PAGE_DOWN, CONSOLE_KEY_PAGE_DOWN},
        {Quarn::VKEY_HOME, CONSOLE_KEY_HOME},       {Quarn::VKEY_END, CONSOLE_KEY_END},
    };
    for (const auto& k : kKeys)
        if (k.virtualKey == virtualKey) return k.key;
    return CONSOLE_KEY_NONE;
}
}  // namespace

// The one place a typed key goes where it belongs. Presses are taken from the typed queue, not
// the key snapshot, so a tap within one window update counts too; auto-repeats of the three
// switches do nothing.
namespace {
// Rows a key steps a paused demo: Left and Right one, Page Up and Page Down a beat of four.
int32_t StepOf(int32_t key) {
    switch (key) {
    case Quarn::VKEY_LEFT: return -1;
    case Quarn::VKEY_RIGHT: return 1;
    case Quarn::VKEY_PAGE_UP: return -4;
    case Quarn::VKEY_PAGE_DOWN: return 4;
    default: return 0;
    }
}
}  // namespace

void App_RouteTyped(const Quarn::Typed* typed, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const Quarn::Typed& t = typed[i];
        if (t.key < 0) {
            // The tilde key opens and closes the console; what it types is not text.
            if (t.character != '`' && t.character != '~') Console_Char(t.character);
            continue;
        }
        switch (t.key) {
        case Quarn::VKEY_TILDE: if (!t.repeat) Console_Toggle(); break;
        case Quarn::VKEY_F12:  // the frame as last shown; a web page hands it to the viewer
            if (!t.repeat) {
                char name[64];
                if (Screenshot_Write(Video_GetFrameBuffer(0), Video_GetPackedPalette(), name, sizeof name) &&
                    Platform_OfferDownload(name))
                    Log_Printf("screenshot: %s goes to the browser's downloads\n", name);
            }
            break;
        case Quarn::VKEY_F1: if (!t.repeat) Timeline_TogglePause(); break;
        case Quarn::VKEY_F2: if (!t.repeat) Hud_Toggle(); break;
        case Quarn::VKEY_ESCAPE: break;  // the frame loop's, latched by the key check
        default:
            // Paused with the console closed, the arrows step a row and the page keys a beat.
            if (!Console_IsOpen() && Timeline_IsPaused() && StepOf(t.key) != 0) {
                Timeline_Step(StepOf(t.key));
                break;
            }
            Console_KeyPress(ConsoleKeyOf(t.key));
            break;
        }
    }
}

namespace {
void DrawConsole(uint32_t* pixels, int32_t width, int32_t height, void*) {
    Hud_Draw(pixels, width, height);
    Console_Draw(pixels, width, height);
}

// Lines from standard input join the buffer after the typed keys.
void HandleInput() {
    Quarn::Typed typed[Quarn::TYPED_CAPACITY];
    App_RouteTyped(typed, Display_TakeTyped(typed, Quarn::TYPED_CAPACITY));
    if (s_app.options.console) Stdin_Poll();
}

// A start-up failure: nothing more runs, and the status says so. A capture that never
// started is not a capture.
int EndAfterFailure() {
    Capture_Abort("start-up failed, nothing was captured");
    ShutdownOwners(false);
    Stop_Shutdown();
    return 1;
}
}  // namespace

int App_Main(int argc, char** argv) {
    if (Help_IsAsked(argc, argv)) {
        Help_Print();
        return 0;
    }
    if (Help_IsVersionAsked(argc, argv)) {
        Version_Print("vorn");
        return 0;
    }
    // Before anything starts SDL, which would otherwise turn both signals into a quit event.
    Stop_Init();
    if (!App_Init(argc, argv)) return EndAfterFailure();
    CmdBuf_RunStartupScript();
    Tracks_ReadFile();
    CmdBuf_AddCommandLine(argc, argv);
    if (!Effects_Load(Progress_Step)) {
        Log_StartupFailure("Failed to initialise effect system\n");
        return EndAfterFailure();
    }
    Timer_Reset();
    Reload_Init();
    bool running = true;
    bool neverStarted = false;
    bool saidNoStart = false;
    bool wholeDemo = false;  // ended by the end marker or the song's end, not cut short
    int64_t framesShown = 0;
    int64_t passesUnfilmed = 0;   // passes of the started demo while a capture waits for its film
    bool neverFilmed = false;
    bool jumpedToSection = false;
    Display_SetOverlay(DrawConsole, nullptr);
    if (s_app.options.console) {
        Stdin_SetInStep(Capture_IsActive());  // a capture fed a file is the same film every run
        Stdin_Start(stdin);
    }
    for (;;) {
        // A press is kept until asked here, so one that came during a fade's second window
        // update, or during the loading display, still ends the run. SIGINT and SIGTERM count
        // as Escape.
        if (Stop_IsRequested()) break;
        if (Key_TakePress(APPKEY_ESCAPE)) {
            // An open console takes the first Escape; the next one ends the run.
            if (!Console_IsOpen()) break;
            Console_Close();
        }
        if (!running) {
            wholeDemo = true;
            break;
        }
        // A closed window and "-frames N" end the run as Escape does.
        if (Display_IsClosed()) break;
        // In a capture "-frames N" counts the film's frames; the capture says when.
        if (!Capture_IsActive() && s_app.options.maxFrames >= 0 && framesShown >= s_app.options.maxFrames) break;
        if (Capture_IsDone()) break;
        // A silent song has nothing more to show: the run ends with it, whatever the end marker.
        if (Audio_SongEnded()) {
            wholeDemo = true;
            break;
        }
        if (Capture_IsActive() && Capture_Failed()) break;
        if (Capture_IsActive() && !Effects_HasStarted() && Display_GetTime() >= kCaptureStartLimit) {
            neverStarted = true;
            break;
        }
        const float dt = Timer_GetDelta();
        Limiter_Wait();  // to the next 1/70 s mark; dt stays the time between the last two frames shown
        HandleInput();
        Reload_Update(Display_GetTime());
        Rocket_Update(Display_GetTime());  // the editor's keys, cursor and pause, before the frame uses them
        // Paused, the frame clock stands still: waits hold, the effect is not run, the picture
        // (and a fade) stays as it was.
        CmdBuf_Update(Timeline_IsPaused() ? 0.0f : dt);
        // Once every line has run without starting the demo, the black screen would stay
        // unexplained: say so once.
        if (!saidNoStart && !Effects_HasStarted() && !CmdBuf_HasPending()) {
            if (Capture_IsActive())
                Log_Printf("app: no \"demo_start\" ran, so nothing plays; the capture stops after %.0f s of film\n",
                           kCaptureStartLimit);
            else
                Log_Printf("app: no \"demo_start\" ran, so nothing plays; Escape ends the run\n");
            saidNoStart = true;
        }
        // A film without the loading display begins with the demo's first pass, a section with
        // the first pass that shows its start: the demo plays to there unfilmed, so the state is
        // the whole demo's at that position. The sound begins with it.
        if (Capture_IsWaitingToRecord() && Effects_HasStarted()) {
            uint16_t fromOrder, fromRow;
            const bool section = Capture_GetFrom(&fromOrder, &fromRow);
            // A section starts with a jump to its start: a position shows the same picture
            // however it is reached, so no frame before it is run. The music alone is mixed
            // there, unheard, so the section's sound is the whole demo's too.
            if (section && !jumpedToSection) {
                jumpedToSection = true;
                const uint32_t before = Clock_Read(nullptr);
                if ((before == CLOCK_UNKNOWN || before < Clock_Pack(fromOrder, fromRow)) &&
                    Capture_RenderMusicTo(fromOrder, fromRow)) {
                    const uint32_t there = Clock_Read(nullptr);
                    Timeline_Follow(Clock_Order(there), Clock_Row(there));
                }
            }
            const uint32_t at = Clock_Read(nullptr);
            // A section at or past the end marker is never shown: the demo ends before it.
            const Effect* current = Effects_GetCurrent();
            const bool ended = current && (current->flags & EFFECT_END_MARKER);
            if (!section || (!ended && at != CLOCK_UNKNOWN && at >= Clock_Pack(fromOrder, fromRow)))
                Capture_StartRecording();
            // "-frames N" bounds a film that has not begun too (a pause or a loop before its
            // section): N passes of the running demo without a frame of film end it.
            if (Capture_IsWaitingToRecord() && s_app.options.maxFrames >= 0 &&
                ++passesUnfilmed > (s_app.options.maxFrames > 0 ? s_app.options.maxFrames : 1)) {
                neverFilmed = true;
                break;
            }
        }
        if (Timeline_IsPaused()) {
            // The picture stands, drawn again when what it depends on changes.
            Video_EndFrame(Effects_UpdatePaused() ? Effects_FrameStep() : 0.0f);
        } else {
            // A loop jumps back before the effect draws, so the picture shown with the start's
            // sound is the start's.
            Timeline_Update();
            running = Effects_Update(dt);
            // A fade moves with the music, as the effect that started it does.
            Video_EndFrame(Effects_FrameStep());
            Effects_EndFrame(dt);
        }
        ++framesShown;
    }
    // Where the signal found the run: the loading (no pass ran) or the frame loop.
    if (Stop_Signal())
        Log_Printf("app: %s ended the run %s\n", Stop_SignalName(Stop_Signal()),
                   framesShown == 0 ? "while loading" : "in the frame loop");
    Display_SetOverlay(nullptr, nullptr);
    Stdin_Stop();
    Video_FillWords(Video_GetFrameBuffer(0), 0, 16000);
    Video_EndFrame(0.0f);
    const bool captured = Capture_IsActive();
    if (neverStarted) {
        char reason[128];
        std::snprintf(reason, sizeof reason, "the demo did not start within %.0f s of film (no \"demo_start\" ran)",
                      kCaptureStartLimit);
        Capture_Abort(reason);
    }
    if (neverFilmed) {
        char reason[160];
        std::snprintf(reason, sizeof reason,
                      "the film had not begun after -frames %lld passes of the demo; nothing was filmed",
                      static_cast<long long>(s_app.options.maxFrames));
        Capture_Abort(reason);
    }
    if (wholeDemo) Capture_MarkComplete();
    Capture_Finish();
    Reload_Shutdown();
    App_Shutdown();
    // A run a signal ended is not a success: a shell loop over vorn stops at Ctrl-C.
    const int signal = Stop_Signal();
    Stop_Shutdown();
    if (signal) return 128 + signal;
    return captured && Capture_Failed() ? 1 : 0;
}
