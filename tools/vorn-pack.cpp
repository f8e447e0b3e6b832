// vorn-pack: builds, lists and unpacks the archive "ek-vorn.dat".
//
// The layout and its checks come from archive/archive_format.h, the same code the demo's reader
// uses, so an archive that lists here mounts there. Archives are read whole into memory (they
// are a few megabytes) and parsed from there.
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/ascii.h"
#include "archive/archive_format.h"

namespace {
const char* const kUsage =
    "usage: vorn-pack create OUT FILE...\n"
    "       vorn-pack list ARCHIVE\n"
    "       vorn-pack extract ARCHIVE [NAME...] [-C DIR]\n"
    "\n"
    "create   packs the FILEs into the archive OUT, each under its base name (the part after\n"
    "         the last '/'); base names must differ ignoring ASCII case, be at most 63\n"
    "         characters long and have no '\\' after their first character (the demo\n"
    "         reads '\\' as a separator)\n"
    "list     prints each entry's name and size in bytes, in directory order\n"
    "extract  writes the named entries (all when none is named) into DIR (default: the\n"
    "         current directory); NAMEs are looked up as the demo does: by base name,\n"
    "         ignoring ASCII case, first match\n"
    "\n"
    "The exit status is 0 on success and 1 on any error.\n";

int Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

int Fail(const char* format, ...) {
    std::fputs("vorn-pack: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    return 1;
}

int UsageError(const char* what) {
    Fail("%s", what);
    std::fputs(kUsage, stderr);
    return 1;
}

// The whole file, or false with a reason.
bool ReadFile(const char* path, std::vector<uint8_t>* bytes, std::string* reason) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        *reason = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        *reason = "not a regular file";
        std::fclose(file);
        return false;
    }
    if (uint64_t(info.st_size) > 0xFFFFFFFFull) {
        *reason = "larger than 4 GiB";
        std::fclose(file);
        return false;
    }
    bytes->resize(size_t(info.st_size));
    size_t got = bytes->empty() ? 0 : std::fread(bytes->data(), 1, bytes->size(), file);
    bool ok = got == bytes->size() && !std::ferror(file);
    if (!ok) *reason = std::string("read failed: ") + std::strerror(errno);
    std::fclose(file);
    return ok;
}

// The part after the last '/', as the file system sees it.
const char* PathBaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A stored name that is safe to create inside the target directory.
bool IsSafeFileName(const char* name) {
    if (name[0] == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return !std::strchr(name, '/') && !std::strchr(name, '\\');
}

int Create(int argc, char** argv) {
    if (argc < 1) return UsageError("create: missing OUT");
    if (argc < 2) return UsageError("create: no input FILE given");
    const char* out = argv[0];
    std::vector<std::vector<uint8_t>> contents(size_t(argc - 1));
    std::vector<ArchiveSource> sources;
    // Names first, naming the input files; the writer checks the same again.
    for (int i = 1; i < argc; ++i) {
        const char* path = argv[i];
        const char* name = PathBaseName(path);
        if (name[0] == 0) return Fail("%s: no file name after the last '/'", path);
        if (std::strlen(name) > ARCHIVE_NAME_SIZE - 1) {
            return Fail("%s: base name '%s' is longer than %u characters", path, name,
                        ARCHIVE_NAME_SIZE - 1);
        }
        for (int j = 1; j < i; ++j) {
            if (Ascii_EqualFolded(PathBaseName(argv[j]), name)) {
                return Fail("%s: base name '%s' is already taken by %s (case is ignored)", path,
                            name, argv[j]);
            }
        }
    }
    for (int i = 1; i < argc; ++i) {
        const char* path = argv[i];
        const char* name = PathBaseName(path);
        std::string reason;
        std::vector<uint8_t>& bytes = contents[size_t(i - 1)];
        if (!ReadFile(path, &bytes, &reason)) return Fail("%s: %s", path, reason.c_str());
        sources.push_back(ArchiveSource{name, bytes.data(), uint32_t(bytes.size())});
    }
    char error[512];
    if (!Archive_WriteFile(out, sources.data(), uint32_t(sources.size()), error, sizeof error)) {
        return Fail("%s", error);
    }
    return 0;
}

struct Archive {
    std::vector<uint8_t> bytes;
    std::vector<DatafileEntry> entries;
};

bool LoadArchive(const char* path, Archive* archive) {
    std::string reason;
    if (!ReadFile(path, &archive->bytes, &reason)) {
        Fail("%s: %s", path, reason.c_str());
        return false;
    }
    char error[512];
    uint32_t count = 0;
    uint8_t header[ARCHIVE_HEADER_SIZE] = {};
    std::memcpy(header, archive->bytes.data(),
                archive->bytes.size() < sizeof header ? archive->bytes.size() : sizeof header);
    if (!Archive_ParseHeader(header, archive->bytes.size(), nullptr, &count, error,
                             sizeof error)) {
        Fail("%s: damaged archive: %s", path, error);
        return false;
    }
    archive->entries.resize(count);
    if (!Archive_ParseDirectory(archive->bytes.data() + ARCHIVE_HEADER_SIZE, count,
                                archive->bytes.size(), archive->entries.data(), error,
                                sizeof error)) {
        Fail("%s: damaged archive: %s", path, error);
        return false;
    }
    return true;
}

int List(int argc, char** argv) {
    if (argc != 1) return UsageError("list: expects exactly one ARCHIVE");
    Archive archive;
    if (!LoadArchive(argv[0], &archive)) return 1;
    int width = 4;
    for (const DatafileEntry& e : archive.entries) {
        int length = int(std::strlen(e.name));
        if (length > width) width = length;
    }
    for (const DatafileEntry& e : archive.entries) std::printf("%-*s %10u\n", width, e.name, e.size);
    return 0;
}

// Index of the first entry an earlier entry does not shadow, as the demo's lookup sees it.
int32_t FindEntry(const Archive& archive, const char* name) {
    const char* base = Archive_BaseName(name);
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        if (Ascii_EqualFolded(base, archive.entries[i].name)) return int32_t(i);
    }
    return -1;
}

// An earlier entry with the same name ignoring case, which the demo would find instead.
int32_t FindDuplicate(const Archive& archive, size_t index) {
    for (size_t i = 0; i < index; ++i) {
        if (Ascii_EqualFolded(archive.entries[i].name, archive.entries[index].name)) return int32_t(i);
    }
    return -1;
}

bool WriteEntry(const Archive& archive, const DatafileEntry& entry, const std::string& dir) {
    std::string path = dir.empty() ? std::string(entry.name) : dir + "/" + entry.name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        Fail("%s: cannot create: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = entry.size == 0 ||
              std::fwrite(archive.bytes.data() + entry.offset, 1, entry.size, file) == entry.size;
    if (std::fclose(file) != 0) ok = false;
    if (!ok) Fail("%s: write failed: %s", path.c_str(), std::strerror(errno));
    return ok;
}

int Extract(int argc, char** argv) {
    const char* archivePath = nullptr;
    std::string dir;
    std::vector<const char*> names;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-C") == 0) {
            if (i + 1 >= argc) return UsageError("extract: -C needs a DIR");
            dir = argv[++i];
        } else if (!archivePath) {
            archivePath = argv[i];
        } else {
            names.push_back(argv[i]);
        }
    }
    if (!archivePath) return UsageError("extract: missing ARCHIVE");
    Archive archive;
    if (!LoadArchive(archivePath, &archive)) return 1;

    // Decide everything first, so that a bad name writes nothing.
    std::vector<size_t> chosen;
    if (names.empty()) {
        for (size_t i = 0; i < archive.entries.size(); ++i) {
            int32_t first = FindDuplicate(archive, i);
            if (first >= 0) {
                std::fprintf(stderr, "vorn-pack: %s: skipping entry %zu '%s', hidden by entry %d '%s'\n",
                             archivePath, i, archive.entries[i].name, first,
                             archive.entries[size_t(first)].name);
                continue;
            }
            chosen.push_back(i);
        }
    } else {
        for (const char* name : names) {
            int32_t index = FindEntry(archive, name);
            if (index < 0) return Fail("%s: no file '%s' in the archive", archivePath, name);
            chosen.push_back(size_t(index));
        }
    }
    for (size_t index : chosen) {
        const DatafileEntry& entry = archive.entries[index];
        if (!IsSafeFileName(entry.name)) {
            return Fail("%s: entry %zu has the name '%s', which is not a plain file name; refusing "
                        "to write it outside the target directory",
                        archivePath, index, entry.name);
        }
    }
    for (size_t index : chosen) {
        if (!WriteEntry(archive, archive.entries[index], dir)) return 1;
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return UsageError("no command given");
    const char* command = argv[1];
    if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 ||
        std::strcmp(command, "help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (std::strcmp(command, "create") == 0) return Create(argc - 2, argv + 2);
    if (std::strcmp(command, "list") == 0) return List(argc - 2, argv + 2);
    if (std::strcmp(command, "extract") == 0) return Extract(argc - 2, argv + 2);
    std::string what = std::string("unknown command '") + command + "'";
    return UsageError(what.c_str());
}
