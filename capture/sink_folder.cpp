// The folder sink: frame_NNNNNN.png from the PNG pool and audio.wav, in a folder held locked
// while they are written.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/ascii.h"
#include "base/platform.h"
#include "base/reason.h"
#include "capture/png_pool.h"
#include "capture/sink.h"
#include "capture/wav.h"

namespace {
struct FolderState {
    std::string path;
    int lock;         // the folder, held with flock while the capture writes into it
    bool madeFolder;  // the capture made the folder: a failed one leaves none behind
};
FolderState s_folder = {"", -1, false};

// A folder capture's own files: frames, the sound, and their temporary forms.
bool IsCaptureFile(const char* name) {
    return std::strncmp(name, "frame_", 6) == 0 || std::strncmp(name, "audio.wav", 9) == 0;
}

// FAILED: a folder this capture made goes again if nothing is left in it.
void Release(bool failed) {
    Platform_UnlockFolder(s_folder.lock);
    s_folder.lock = -1;
    std::error_code ignored;  // a folder that holds files stays
    if (failed && s_folder.madeFolder) std::filesystem::remove(s_folder.path, ignored);
    s_folder.madeFolder = false;
}

bool Open(const char* path, char* error, uint32_t errorSize) {
    if (Platform_MakeDirectory(path)) {
        s_folder.madeFolder = true;
    } else if (errno != EEXIST) {
        return Reason_Fail(error, errorSize, "cannot create folder '%s': %s", path, std::strerror(errno));
    }
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return Reason_Fail(error, errorSize, "'%s' is not a folder", path);
    if (access(path, W_OK) != 0)
        return Reason_Fail(error, errorSize, "cannot write into '%s': %s", path, std::strerror(errno));
    // The lock keeps a second capture out while this one writes; the check below keeps it out after.
    s_folder.lock = Platform_LockFolder(path);
    if (s_folder.lock < 0) return Reason_Fail(error, errorSize, "another capture is writing into '%s'", path);
    DIR* dir = opendir(path);
    if (!dir) return Reason_Fail(error, errorSize, "cannot read folder '%s': %s", path, std::strerror(errno));
    // A capture goes into a new or empty folder: frames among someone's files (or in "/") would
    // be theirs to sort out, and a folder of a capture would be mixed with another.
    std::string capture, other;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || Platform_IsFolderLock(name)) continue;
        if (IsCaptureFile(name)) {
            if (capture.empty()) capture = name;
        } else if (other.empty()) {
            other = name;
        }
    }
    closedir(dir);
    char shown[256];
    if (!capture.empty()) {
        Ascii_EscapeForTerminal(capture.c_str(), shown, sizeof shown);
        return Reason_Fail(error, errorSize,
                           "'%s' already holds a capture ('%s'); choose another folder or empty this one", path, shown);
    }
    if (!other.empty()) {
        Ascii_EscapeForTerminal(other.c_str(), shown, sizeof shown);
        return Reason_Fail(error, errorSize,
                           "'%s' holds files that are not a capture ('%s'); a capture goes into a new or empty folder",
                           path, shown);
    }
    return true;
}

bool Claims(const char*) { return true; }

bool Check(const CaptureSettings& settings, char* error, uint32_t errorSize) {
    if (settings.width != 0 || settings.preset != CAPTURE_PRESET_NONE)
        return Reason_Fail(error, errorSize,
                           "'%s' is a folder of 320 x 200 frames; -size, -upload and -archive are for films",
                           settings.path);
    return true;
}

bool Start(const CaptureSettings& settings, const CaptureGeometry&, char* error, uint32_t errorSize) {
    s_folder = FolderState{settings.path, -1, false};
    const char* path = s_folder.path.c_str();
    if (!Open(path, error, errorSize)) {
        Release(true);
        return false;
    }
    if (!Wav_Open((s_folder.path + "/audio.wav").c_str(), error, errorSize) || !PngPool_Start(path, error, errorSize)) {
        Wav_Discard();
        Release(true);
        return false;
    }
    return true;
}

bool Frame(const uint8_t* indices, const uint32_t* packedPalette, int64_t number, char* error, uint32_t errorSize) {
    if (PngPool_Submit(indices, packedPalette, number)) return true;
    return Reason_Fail(error, errorSize, "%s", PngPool_GetError());
}

bool Audio(const int16_t* stereo, uint32_t frames, char* error, uint32_t errorSize) {
    return Wav_Write(stereo, frames, error, errorSize);
}

bool Finish(char* error, uint32_t errorSize) {
    bool ok = PngPool_Finish(error, errorSize);
    if (!ok)
        Wav_Discard();
    else
        ok = Wav_Close(error, errorSize);
    Release(!ok);
    return ok;
}

void Discard(char* error, uint32_t errorSize) {
    PngPool_Finish(error, errorSize);
    if (error && errorSize) error[0] = '\0';  // every failure of the pool was said when it came
    Wav_Discard();
    Release(true);
}

const CaptureSink kFolder = {"folder", Claims, Check, Start, Frame, Audio, Finish, Discard};
}  // namespace

const CaptureSink& CaptureSink_Folder() { return kFolder; }
