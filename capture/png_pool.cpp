// The PNG pool: indexed PNGs straight from zlib on worker threads, each under a temporary name.
#include "capture/png_pool.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/platform.h"
#include "base/reason.h"
#include "video/video.h"

namespace {
// Level 1 of zlib: the frames are flat runs of few indices, which it packs nearly as tightly as
// level 6 in a fraction of the time (measured on the demo's frames).
const int kZlibLevel = 1;
const uint32_t kFrameBytes = VIDEO_WIDTH * VIDEO_HEIGHT;

struct Slot {
    uint8_t indices[kFrameBytes];
    uint32_t palette[256];
    int64_t frame;
    bool full;
};

struct PoolState {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread> workers;
    std::vector<Slot> slots;
    std::string folder;
    size_t next;       // the slot the sink fills next
    size_t taken;      // frames handed to workers so far
    size_t submitted;  // frames put into the ring so far
    bool stopping;
    bool failed;
    int64_t failedFrame;  // the lowest frame that could not be written (when failed)
    int64_t highest;      // the highest frame submitted
    char error[1024];     // why failedFrame could not be written
};
PoolState s_pool;

// A frame that could not be written: the lowest such is the one the failure names, and the
// film ends before it. Under the pool's lock.
void NoteFailure(int64_t frame, const char* error) {
    if (s_pool.failed && frame > s_pool.failedFrame) return;
    s_pool.failed = true;
    s_pool.failedFrame = frame;
    std::snprintf(s_pool.error, sizeof s_pool.error, "%s", error);
}

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A chunk whose data already sits at p + 8: length, type, CRC around it. Returns its full size.
uint32_t FinishChunk(uint8_t* p, const char* type, uint32_t length) {
    PutBe32(p, length);
    std::memcpy(p + 4, type, 4);
    PutBe32(p + 8 + length, uint32_t(crc32(0, p + 4, length + 4)));
    return length + 12;
}

uint32_t Encode(z_stream& z, const uint8_t* indices, uint32_t width, uint32_t height, const uint32_t* packedPalette,
                uint8_t* out, uint32_t outSize);

// What one writer of frames holds, made once: nothing is allocated per frame.
struct Writer {
    z_stream z;
    bool zlibReady;
    std::vector<uint8_t> png;
    std::vector<char> whole, part;  // both names of a frame
    char error[sizeof s_pool.error];
};

// Out of memory, the writer has no buffers and every frame it takes fails, saying so.
void Writer_Open(Writer& w) {
    w.z = z_stream{};
    w.zlibReady = deflateInit(&w.z, kZlibLevel) == Z_OK;
    try {
        w.png.assign(PngPool_EncodedBound(VIDEO_WIDTH, VIDEO_HEIGHT), 0);
        w.whole.assign(s_pool.folder.size() + 40, '\0');
        w.part.assign(s_pool.folder.size() + 45, '\0');
    } catch (const std::bad_alloc&) {
        w.png.clear();
        w.whole.clear();
        w.part.clear();
    }
}

void Writer_Close(Writer& w) {
    if (w.zlibReady) deflateEnd(&w.z);
    w.zlibReady = false;
}

// Encodes and writes one slot's frame; false with w.error on failure (the part file removed).
bool Writer_Write(Writer& w, const Slot& slot) {
    if (w.part.empty())
        return Reason_Fail(w.error, sizeof w.error, "out of memory for writing frame %lld into '%s'",
                           static_cast<long long>(slot.frame), s_pool.folder.c_str());
    const uint32_t size = w.zlibReady ? Encode(w.z, slot.indices, VIDEO_WIDTH, VIDEO_HEIGHT, slot.palette,
                                               w.png.data(), uint32_t(w.png.size()))
                                      : 0;
    std::snprintf(w.whole.data(), w.whole.size(), "%s/frame_%06lld.png", s_pool.folder.c_str(),
                  static_cast<long long>(slot.frame));
    std::snprintf(w.part.data(), w.part.size(), "%s.part", w.whole.data());
    bool ok = true;
    if (size == 0) {
        ok = Reason_Fail(w.error, sizeof w.error, "cannot encode '%s'", w.whole.data());
    } else if (!File_WriteWhole(w.part.data(), w.png.data(), size, w.error, sizeof w.error)) {
        ok = false;
    } else if (!Platform_Replace(w.part.data(), w.whole.data())) {
        ok = Reason_Fail(w.error, sizeof w.error, "cannot rename '%s' to '%s': %s", w.part.data(), w.whole.data(),
                         std::strerror(errno));
    }
    if (!ok) std::remove(w.part.data());
    return ok;
}

// Without threads (the web build) the sink's own call writes each frame, with this writer.
Writer s_inlineWriter;

void Worker() {
    Writer w;
    Writer_Open(w);
    std::unique_lock<std::mutex> lock(s_pool.mutex);
    for (;;) {
        s_pool.changed.wait(lock, [] { return s_pool.stopping || s_pool.taken < s_pool.submitted; });
        if (s_pool.taken == s_pool.submitted) break;  // stopping, and nothing left
        Slot& slot = s_pool.slots[s_pool.taken++ % s_pool.slots.size()];
        const bool skip = s_pool.failed;  // after a failure the rest is dropped, not written
        lock.unlock();
        const bool ok = skip || Writer_Write(w, slot);
        lock.lock();
        if (!ok) NoteFailure(slot.frame, w.error);
        slot.full = false;
        s_pool.changed.notify_all();
    }
    lock.unlock();
    Writer_Close(w);
}
}  // namespace

uint32_t PngPool_EncodedBound(uint32_t width, uint32_t height) {
    // Signature, IHDR, PLTE, one IDAT, IEND, and zlib's bound for the filtered rows.
    return uint32_t(8 + 25 + (12 + 768) + 12 + compressBound(uLong(width + 1) * height) + 12);
}

namespace {
// With a deflate stream made once per worker: zlib's state is not allocated per frame.
uint32_t Encode(z_stream& z, const uint8_t* indices, uint32_t width, uint32_t height, const uint32_t* packedPalette,
                uint8_t* out, uint32_t outSize) {
    if (outSize < PngPool_EncodedBound(width, height) || deflateReset(&z) != Z_OK) return 0;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t* p = out;
    std::memcpy(p, kSignature, 8);
    p += 8;
    PutBe32(p + 8, width);
    PutBe32(p + 12, height);
    p[16] = 8;   // bits per index
    p[17] = 3;   // indexed colour
    p[18] = p[19] = p[20] = 0;  // deflate, adaptive filtering (every row: none), no interlace
    p += FinishChunk(p, "IHDR", 13);
    for (int i = 0; i < 256; ++i) {
        p[8 + 3 * i] = uint8_t(packedPalette[i] >> 16);
        p[9 + 3 * i] = uint8_t(packedPalette[i] >> 8);
        p[10 + 3 * i] = uint8_t(packedPalette[i]);
    }
    p += FinishChunk(p, "PLTE", 768);

    // The rows, each behind its filter byte 0, deflated in one go: filters do not pay for palette indices.
    uint8_t* data = p + 8;
    z.next_out = data;
    z.avail_out = uInt(out + outSize - data - 12 - 12);
    const uint8_t zero = 0;
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        z.next_in = const_cast<uint8_t*>(&zero);
        z.avail_in = 1;
        ok = deflate(&z, Z_NO_FLUSH) == Z_OK;
        z.next_in = const_cast<uint8_t*>(indices + size_t(y) * width);
        z.avail_in = width;
        ok = ok && deflate(&z, Z_NO_FLUSH) == Z_OK && z.avail_in == 0;
    }
    ok = ok && deflate(&z, Z_FINISH) == Z_STREAM_END;
    if (!ok) return 0;
    p += FinishChunk(p, "IDAT", uint32_t(z.total_out));
    p += FinishChunk(p, "IEND", 0);
    return uint32_t(p - out);
}
}  // namespace

uint32_t PngPool_Encode(const uint8_t* indices, uint32_t width, uint32_t height, const uint32_t* packedPalette,
                        uint8_t* out, uint32_t outSize) {
    z_stream z{};
    if (deflateInit(&z, kZlibLevel) != Z_OK) return 0;
    const uint32_t size = Encode(z, indices, width, height, packedPalette, out, outSize);
    deflateEnd(&z);
    return size;
}

bool PngPool_Start(const char* folder, char* error, uint32_t errorSize) {
    if (!s_pool.workers.empty() || !s_pool.slots.empty())
        return Reason_Fail(error, errorSize, "the PNG pool is already running");
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned workers = !Platform_HasThreads() ? 0u : cores > 2 ? std::min(cores - 1, 8u) : 1u;
    s_pool.folder = folder;
    s_pool.next = s_pool.taken = s_pool.submitted = 0;
    s_pool.stopping = s_pool.failed = false;
    s_pool.failedFrame = s_pool.highest = -1;
    s_pool.error[0] = '\0';
    try {
        s_pool.slots = std::vector<Slot>(workers ? workers * 2 : 1);
    } catch (const std::bad_alloc&) {
        return Reason_Fail(error, errorSize, "out of memory for the frames waiting to be written into '%s'", folder);
    }
    for (Slot& slot : s_pool.slots) slot.full = false;
    // As many workers as the system lets start (none: every frame written by the caller).
    for (unsigned i = 0; i < workers; ++i) {
        try {
            s_pool.workers.emplace_back(Worker);
        } catch (const std::system_error&) {
            break;
        }
    }
    if (s_pool.workers.empty()) Writer_Open(s_inlineWriter);
    return true;
}

bool PngPool_Submit(const uint8_t* indices, const uint32_t* packedPalette, int64_t frame) {
    std::unique_lock<std::mutex> lock(s_pool.mutex);
    if (s_pool.failed || s_pool.slots.empty()) return false;
    Slot& slot = s_pool.slots[s_pool.next];
    s_pool.changed.wait(lock, [&slot] { return !slot.full; });
    lock.unlock();
    std::memcpy(slot.indices, indices, kFrameBytes);
    std::memcpy(slot.palette, packedPalette, sizeof slot.palette);
    lock.lock();
    slot.frame = frame;
    if (s_pool.workers.empty()) {
        // No workers: written here and now, and the slot is free again.
        ++s_pool.submitted;
        ++s_pool.taken;
        if (frame > s_pool.highest) s_pool.highest = frame;
        if (!Writer_Write(s_inlineWriter, slot)) NoteFailure(frame, s_inlineWriter.error);
        return !s_pool.failed;
    }
    slot.full = true;
    if (frame > s_pool.highest) s_pool.highest = frame;
    s_pool.next = (s_pool.next + 1) % s_pool.slots.size();
    ++s_pool.submitted;
    s_pool.changed.notify_all();
    return !s_pool.failed;
}

bool PngPool_Finish(char* error, uint32_t errorSize) {
    {
        std::lock_guard<std::mutex> lock(s_pool.mutex);
        s_pool.stopping = true;
    }
    s_pool.changed.notify_all();
    for (std::thread& worker : s_pool.workers) worker.join();
    s_pool.workers.clear();
    Writer_Close(s_inlineWriter);
    s_pool.slots.clear();
    s_pool.slots.shrink_to_fit();
    if (!s_pool.failed) return true;
    // Frames after the first missing one, written by other workers meanwhile, would leave a
    // film with a hole: only the whole run of frames before it stays.
    for (int64_t frame = s_pool.failedFrame + 1; frame <= s_pool.highest; ++frame) {
        char name[64];
        std::snprintf(name, sizeof name, "/frame_%06lld.png", static_cast<long long>(frame));
        std::remove((s_pool.folder + name).c_str());
    }
    return Reason_Fail(error, errorSize, "%s; the frames before it are kept", s_pool.error);
}

const char* PngPool_GetError() {
    std::lock_guard<std::mutex> lock(s_pool.mutex);
    return s_pool.error;  // written once, at the first failure
}
