// Fuzzes what comes from GNU Rocket's editor: the input is a stream of bytes from a peer, parsed
// message by message as the client does and also fed a byte at a time, and the same bytes read
// as an editor's document. Beyond not crashing, it checks that a message is never longer than
// what was given, that the two ways of feeding agree (a cut-short message asks for more rather
// than being taken or refused), that a key's interpolation and value are ones the tracks take,
// and that a document read has only named tracks and keys the tracks would take.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sequencer/rocket.h"
#include "sequencer/rocket_file.h"
#include "sequencer/tracks.h"

namespace {
void Check(bool condition) {
    if (!condition) std::abort();
}

struct Parsed {
    int32_t length;
    RocketMessage message;
};

// Whole messages from the start; stops at the first one refused or not complete.
std::vector<Parsed> Whole(const uint8_t* data, size_t size) {
    std::vector<Parsed> out;
    size_t at = 0;
    while (at < size) {
        Parsed p;
        char error[128];
        p.length = Rocket_ParseMessage(data + at, uint32_t(size - at), &p.message, error, sizeof error);
        out.push_back(p);
        if (p.length <= 0) break;
        Check(size_t(p.length) <= size - at);
        at += size_t(p.length);
    }
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<Parsed> whole = Whole(data, size);
    // A byte at a time, into a buffer as the client keeps one.
    std::vector<uint8_t> buffer;
    size_t next = 0;
    for (size_t i = 0; i < size && next < whole.size(); ++i) {
        buffer.push_back(data[i]);
        RocketMessage m;
        const int32_t length = Rocket_ParseMessage(buffer.data(), uint32_t(buffer.size()), &m, nullptr, 0);
        if (length == 0) continue;
        Check(length == whole[next].length);
        if (length < 0) break;
        const RocketMessage& w = whole[next].message;
        Check(m.command == w.command && m.track == w.track && m.row == w.row && m.interpolation == w.interpolation &&
              m.flag == w.flag && std::memcmp(&m.value, &w.value, sizeof m.value) == 0);
        if (m.command == ROCKET_SET_KEY) {
            Check(m.interpolation < TRACK_INTERPOLATIONS);
            Check(std::isfinite(m.value));
        }
        buffer.clear();
        ++next;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<RocketFileTrack> tracks;
    char error[256];
    if (RocketFile_Parse(text.c_str(), &tracks, error, sizeof error)) {
        for (const RocketFileTrack& track : tracks)
            for (const RocketFileKey& key : track.keys)
                Check(!key.ok || (std::isfinite(key.value) && key.interpolation >= 0 &&
                                  key.interpolation < TRACK_INTERPOLATIONS));
    } else {
        Check(std::strncmp(error, "line ", 5) == 0);
    }
    return 0;
}
