// Music: reads the module out of the archive in chunks while the loading display advances,
// hands it to the audio layer, plays it and reports the position being heard.
#include "music/music.h"

#include <cstring>
#include <system_error>
#include <thread>

#include "app/log.h"
#include "base/mem.h"
#include "base/platform.h"
#include "archive/datafile.h"
#include "music/audio.h"

namespace {
struct MusicState {
    uint32_t handle;       // 0: none
    uint8_t* data;         // the whole module file, held until shutdown
    uint32_t size;
    bool soundDisabled;    // stored inverted so that the value-initialised state has sound on
    bool seekPending;      // a jump not heard yet: the position reads as unknown until it is
};
MusicState s_music;

const uint32_t kNoSize = 0xFFFFFFFF;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The bytes an XM module's own headers say it holds (its header, patterns, instruments and
// their samples), as far as they can be read; 0 for data that is not an XM module. More than the
// data's size: the module is cut short, and libopenmpt would play its samples cut or silent.
uint64_t XmDeclaredSize(const uint8_t* d, uint32_t n) {
    static const char kMagic[] = "Extended Module: ";
    if (n < 80 || std::memcmp(d, kMagic, sizeof kMagic - 1) != 0) return 0;
    const uint32_t patterns = Le16(d + 70), instruments = Le16(d + 72);
    uint64_t at = 60 + uint64_t(Le32(d + 60));
    for (uint32_t p = 0; p < patterns; ++p) {
        if (at + 9 > n) return at + 9;
        at += uint64_t(Le32(d + at)) + Le16(d + at + 7);
    }
    for (uint32_t i = 0; i < instruments; ++i) {
        if (at + 29 > n) return at + 29;
        const uint64_t start = at;
        const uint32_t samples = Le16(d + at + 27);
        uint32_t sampleHeader = 0;
        if (samples > 0) {
            if (at + 33 > n) return at + 33;
            sampleHeader = Le32(d + at + 29);
        }
        at = start + Le32(d + start);
        uint64_t data = 0;
        for (uint32_t k = 0; k < samples; ++k) {
            if (at + 4 > n) return at + 4;
            data += Le32(d + at);
            at += sampleHeader;
        }
        at += data;
    }
    return at;
}

bool FailLoad(const char* name) {
    Log_StartupFailure("Failed to load %s\n", name);
    return false;
}

// Reads the named file in chunks, calling step (when given) after each, and hands the whole of it to
// the audio layer. The hand-over (libopenmpt's load and length scan, with its tables built
// on first use) runs on a thread of its own while the last step waits out its 50 ms, so
// that start-up does not pay for it twice (without threads it runs before that wait). False on
// a short read.
bool ReadAndLoad(const char* name, int32_t chunks, void (*step)()) {
    DatafileEntry* entry = Datafile_Open(name);
    if (!entry) return false;
    uint32_t offset = 0;
    bool complete = true;
    std::thread loader;
    for (int32_t i = 0; i < chunks; ++i) {
        const uint32_t length = Music_ChunkLength(s_music.size, chunks, i);
        if (complete && Datafile_Read(entry, s_music.data + offset, length) != length) complete = false;
        offset += length;
        if (i == chunks - 1) {
            Datafile_Close(entry);
            auto load = [] {
                s_music.handle =
                    Audio_MusicLoad(s_music.data, s_music.size, AUDIO_MUSIC_RAMPS | AUDIO_MUSIC_PRESCAN, 1);
            };
            if (complete && Platform_HasThreads()) {
                try {
                    loader = std::thread(load);
                } catch (const std::system_error&) {
                    load();  // no thread to be had: the same load, here
                }
            } else if (complete) {
                load();
            }
        }
        if (step) step();
    }
    if (loader.joinable()) loader.join();
    return complete;
}
}  // namespace

void Music_SetSoundEnabled(bool enabled) { s_music.soundDisabled = !enabled; }

bool Music_Init() {
    // "-nosound" is scanned before set-up, so the flag outlives the reset.
    const bool soundDisabled = s_music.soundDisabled;
    s_music = MusicState{};
    s_music.soundDisabled = soundDisabled;
    if ((Audio_GetVersion() >> 16) != 0x0204) {
        Log_StartupFailure("An incorrect version of BASS was loaded\n");
        return false;
    }
    Audio_SetConfig(AUDIO_CONFIG_DEV_DEFAULT, 1);
    // "-nosound" opens no sound device at all: the silent output keeps the device's timeline.
    Audio_SetDeviceSilent(soundDisabled);
    if (!Audio_Init(-1, 44100, 0)) {
        // The first line is the system's own; the reason and the way out follow on lines of their own.
        Log_StartupFailure("Failed to initialize audio output device\n");
        if (Audio_GetError()[0]) Log_StartupFailure("music: %s\n", Audio_GetError());
        Log_StartupFailure("music: -nosound runs the demo without a sound device\n");
        return false;
    }
    return true;
}

uint32_t Music_ChunkLength(uint32_t size, int32_t chunks, int32_t index) {
    if (chunks < 1 || index < 0 || index >= chunks) return 0;
    const uint32_t length = size / uint32_t(chunks);
    return index == chunks - 1 ? size - uint32_t(chunks - 1) * length : length;
}

bool Music_Load(const char* name, int32_t chunks, void (*step)()) {
    // A module the archive lacks, a chunk count that cannot split it, or a short read is the
    // same failure as a module the audio layer refuses.
    const uint32_t size = Datafile_GetSize(name);
    if (size == kNoSize || chunks < 1) return FailLoad(name);
    if (size > MUSIC_MODULE_LIMIT) {
        Log_StartupFailure("music: '%s' is %u bytes, more than the %u a module may hold\n", name, size,
                           unsigned(MUSIC_MODULE_LIMIT));
        return FailLoad(name);
    }
    s_music.data = static_cast<uint8_t*>(Mem_Alloc(size ? size : 1));
    if (!s_music.data) {
        Log_StartupFailure("music: no memory for '%s' (%u bytes)\n", name, size);
        return FailLoad(name);
    }
    s_music.size = size;
    if (!ReadAndLoad(name, chunks, step)) {
        Mem_Free(s_music.data);
        s_music.data = nullptr;
        s_music.size = 0;
        return FailLoad(name);
    }
    if (s_music.handle == 0) return FailLoad(name);
    const uint64_t declared = XmDeclaredSize(s_music.data, s_music.size);
    if (declared > s_music.size)
        Log_Printf("music: '%s' is cut short (%u bytes of the %llu its headers give): what is missing plays as "
                   "silence\n",
                   name, s_music.size, static_cast<unsigned long long>(declared));
    return true;
}

void Music_Play() {
    const uint32_t volume = s_music.soundDisabled ? 0 : 10000;
    // Set before playing as well: the device may mix a buffer between the two calls, and
    // with "-nosound" that buffer must be silent too.
    Audio_SetConfig(AUDIO_CONFIG_GVOL_MUSIC, volume);
    Audio_ChannelPlay(s_music.handle, false);
    Audio_SetConfig(AUDIO_CONFIG_GVOL_MUSIC, volume);
}

void Music_GetPosition(uint16_t* order, uint16_t* row) { Music_GetPositionInRow(order, row, nullptr); }

void Music_GetPositionInRow(uint16_t* order, uint16_t* row, float* fraction) {
    if (fraction) *fraction = 0.0f;
    // After a jump the device still plays what it holds of the old place: until the new place
    // is heard the position is unknown, so the sequencer neither switches nor fires on the old
    // one. Asked first, so that a position read after the answer is the new place's.
    if (s_music.seekPending) {
        if (!Audio_ChannelJumpHeard(s_music.handle)) {
            *order = 0xFFFF;
            *row = 0xFFFF;
            return;
        }
        s_music.seekPending = false;
    }
    const uint64_t position = Audio_ChannelGetPositionInRow(s_music.handle, fraction);
    *order = uint16_t(position & 0xFFFF);
    *row = uint16_t((position >> 16) & 0xFFFF);
}

int32_t Music_OrderRows(uint16_t order) { return Audio_OrderRows(s_music.handle, order); }

double Music_RowSeconds(uint16_t order, uint16_t row) { return Audio_RowSeconds(s_music.handle, order, row); }

uint32_t Music_PositionAt(double seconds, float* fraction) {
    const uint64_t at = Audio_PositionAtSeconds(s_music.handle, seconds, fraction);
    return uint32_t(at & 0xFFFF) << 16 | uint32_t((at >> 16) & 0xFFFF);
}

bool Music_Seek(uint16_t order, uint16_t row) {
    if (!Audio_ChannelSetPosition(s_music.handle, uint64_t(order) | uint64_t(row) << 16, AUDIO_POS_MUSIC_ORDER))
        return false;
    s_music.seekPending = true;
    return true;
}

bool Music_HasPosition(uint16_t order, uint16_t row) {
    return Audio_ChannelHasPosition(s_music.handle, uint64_t(order) | uint64_t(row) << 16);
}

void Music_SetPaused(bool paused) {
    if (paused)
        Audio_ChannelPause(s_music.handle);
    else
        Audio_ChannelPlay(s_music.handle, false);
}

bool Music_Reload(const char* name) {
    if (s_music.handle == 0) return false;
    // The size first, as start-up checks it: a huge file is never read.
    const uint32_t stated = Datafile_GetSize(name);
    if (stated != kNoSize && stated > MUSIC_MODULE_LIMIT) {
        Log_Printf("music: '%s' is %u bytes, more than the %u a module may hold; the music plays on as it was\n", name,
                   stated, unsigned(MUSIC_MODULE_LIMIT));
        return false;
    }
    uint32_t size = 0;
    uint8_t* data = static_cast<uint8_t*>(Datafile_LoadFile(name, &size));
    if (!data) {
        Log_Printf("music: couldn't read '%s'; the music plays on as it was\n", name);
        return false;
    }
    const uint64_t declared = XmDeclaredSize(data, size);
    if (declared > size) {
        Mem_Free(data);
        Log_Printf("music: '%s' is cut short (%u bytes of the %llu its headers give), saved halfway perhaps; the music "
                   "plays on as it was\n",
                   name, size, static_cast<unsigned long long>(declared));
        return false;
    }
    // Where the music is heard now (during a jump not heard yet, the row being heard still).
    const uint64_t at = Audio_ChannelGetPosition(s_music.handle, AUDIO_POS_MUSIC_ORDER);
    const uint16_t order = uint16_t(at & 0xFFFF), row = uint16_t((at >> 16) & 0xFFFF);
    bool lacksPosition = false;
    if (!Audio_MusicReplace(s_music.handle, data, size, order, row, &lacksPosition)) {
        Mem_Free(data);
        if (lacksPosition)
            Log_Printf("music: '%s' has no order %u row %u, where the music is; the music plays on as it was (seek to "
                       "a position it has, then save it again)\n",
                       name, unsigned(order), unsigned(row));
        else
            Log_Printf("music: '%s' is not a module libopenmpt plays; the music plays on as it was\n", name);
        return false;
    }
    Mem_Free(s_music.data);
    s_music.data = data;
    s_music.size = size;
    s_music.seekPending = true;
    Log_Printf("music: '%s' loaded again, playing on from order %u row %u\n", name, unsigned(order), unsigned(row));
    return true;
}

void Music_Shutdown() {
    Audio_Free();
    Mem_Free(s_music.data);
    s_music = MusicState{};
}
