// vorn-pack: builds, lists and unpacks the archive "ek-vorn.dat".
//
// The layout and its checks come from archive/archive_format.h, the same code the demo's reader
// uses, so an archive that lists here mounts there. Archives are read whole into memory (they
// are a few megabytes) and parsed from there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/file.h"
#include "base/mem.h"
#include "archive/archive_format.h"
#include "content/tool.h"

#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0  // no symbolic links to follow where the system lacks the flag
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifdef _WIN32
#define lstat stat       // no symbolic links to tell apart
#define S_ISLNK(mode) 0
#endif

namespace {
const char* const kUsage =
    "usage: vorn-pack create OUT FILE...\n"
    "       vorn-pack list ARCHIVE\n"
    "       vorn-pack extract ARCHIVE [NAME...] [-C DIR] [--force]\n"
    "\n"
    "create   packs the FILEs into the archive OUT, each under its base name (the part after\n"
    "         the last '/'). A stored name is 1 to 63 bytes, has no '/' or '\\', is not '.'\n"
    "         or '..', and differs from the others ignoring ASCII case: the rule the demo's\n"
    "         lookup and extract rely on\n"
    "list     prints each entry's name and size in bytes, in directory order; control\n"
    "         characters in names are shown escaped (\\n, \\xHH)\n"
    "extract  writes the named entries (all when none is named) into DIR (default: the\n"
    "         current directory); NAMEs are looked up as the demo does: by base name,\n"
    "         ignoring ASCII case, first match. An existing file is never overwritten\n"
    "         without --force, and a symbolic link in DIR is never written through\n"
    "         (--force replaces the link itself)\n"
    "\n"
    "-h, --help prints this; --version prints the version; \"--\" ends the options.\n"
    "The exit status is 0 on success and 1 on any error.\n";

// Names from an archive are someone else's bytes: shown escaped.
std::string Shown(const char* name) {
    char text[4 * ARCHIVE_NAME_SIZE + 1];
    Tool_EscapeText(name, text, sizeof text);
    return text;
}

// The whole file, or false with a reason.
bool ReadFile(const char* path, std::vector<uint8_t>* bytes, std::string* reason) {
    char error[256];
    uint32_t size = 0;
    uint8_t* data = File_ReadWhole(path, &size, error, sizeof error);
    if (!data) {
        *reason = error;
        return false;
    }
    bytes->assign(data, data + size);
    Mem_Free(data);
    return true;
}

// The part after the last '/', as the file system sees it.
const char* PathBaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int Create(int argc, char** argv) {
    std::vector<char*> operands;
    if (!Tool_ParseArguments("create", argc, argv, nullptr, 0, &operands)) return 1;
    if (operands.size() < 1) return Tool_UsageError("create: missing OUT");
    if (operands.size() < 2) return Tool_UsageError("create: no input FILE given");
    const char* out = operands[0];
    const std::vector<char*> paths(operands.begin() + 1, operands.end());
    std::vector<std::vector<uint8_t>> contents(paths.size());
    std::vector<ArchiveSource> sources;
    // Names first, naming the input files; the writer checks the same again.
    for (size_t i = 0; i < paths.size(); ++i) {
        const char* path = paths[i];
        const char* name = PathBaseName(path);
        if (name[0] == 0) return Tool_Fail("%s: no file name after the last '/'", path);
        char reason[256];
        if (!Archive_CheckName(name, reason, sizeof reason)) return Tool_Fail("%s: base %s", path, reason);
        for (size_t j = 0; j < i; ++j) {
            if (Ascii_EqualFolded(PathBaseName(paths[j]), name)) {
                return Tool_Fail("%s: base name '%s' is already taken by %s (case is ignored)", path, name,
                                 paths[j]);
            }
        }
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string reason;
        if (!ReadFile(paths[i], &contents[i], &reason)) return Tool_Fail("%s: %s", paths[i], reason.c_str());
        sources.push_back(ArchiveSource{PathBaseName(paths[i]), contents[i].data(), uint32_t(contents[i].size())});
    }
    char error[512];
    uint32_t size = 0;
    uint8_t* bytes = Archive_Build(sources.data(), uint32_t(sources.size()), &size, error, sizeof error);
    if (!bytes) return Tool_Fail("%s: %s", out, error);
    // Written whole under a temporary name: an archive that stood there stays until the new one is whole.
    const bool written = Tool_WriteFile(out, bytes, size, error, sizeof error);
    Mem_Free(bytes);
    if (!written) return Tool_Fail("%s", error);
    return 0;
}

struct Archive {
    std::vector<uint8_t> bytes;
    std::vector<DatafileEntry> entries;
};

bool LoadArchive(const char* path, Archive* archive) {
    std::string reason;
    if (!ReadFile(path, &archive->bytes, &reason)) {
        Tool_Fail("%s: %s", path, reason.c_str());
        return false;
    }
    char error[512];
    uint32_t count = 0;
    uint8_t header[ARCHIVE_HEADER_SIZE] = {};
    std::memcpy(header, archive->bytes.data(),
                archive->bytes.size() < sizeof header ? archive->bytes.size() : sizeof header);
    if (!Archive_ParseHeader(header, archive->bytes.size(), nullptr, &count, error,
                             sizeof error)) {
        Tool_Fail("%s: damaged archive: %s", path, error);
        return false;
    }
    archive->entries.resize(count);
    if (!Archive_ParseDirectory(archive->bytes.data() + ARCHIVE_HEADER_SIZE, count,
                                archive->bytes.size(), archive->entries.data(), error,
                                sizeof error)) {
        Tool_Fail("%s: damaged archive: %s", path, Shown(error).c_str());
        return false;
    }
    return true;
}

int List(int argc, char** argv) {
    std::vector<char*> operands;
    if (!Tool_ParseArguments("list", argc, argv, nullptr, 0, &operands)) return 1;
    if (operands.size() != 1) return Tool_UsageError("list: expects exactly one ARCHIVE");
    Archive archive;
    if (!LoadArchive(operands[0], &archive)) return 1;
    std::vector<std::string> names;
    size_t width = 4;
    for (const DatafileEntry& e : archive.entries) {
        names.push_back(Shown(e.name));
        const size_t columns = Tool_TextWidth(names.back().c_str());
        if (columns > width) width = columns;
    }
    // Padded by characters, not bytes, so that UTF-8 names keep the sizes in one column.
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string padding(width - Tool_TextWidth(names[i].c_str()), ' ');
        std::printf("%s%s %10u\n", names[i].c_str(), padding.c_str(), archive.entries[i].size);
    }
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

// Opens the entry's file for writing without ever following a symbolic link: the name is
// created new (O_EXCL fails on anything already there, a dangling link included); with force
// an existing link is removed first and an existing file is truncated through O_NOFOLLOW.
int OpenForEntry(const std::string& path, bool force, std::string* reason) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_BINARY;
    int fd = open(path.c_str(), flags, 0644);
    if (fd >= 0 || errno != EEXIST) {
        if (fd < 0) *reason = std::string("cannot create: ") + std::strerror(errno);
        return fd;
    }
    struct stat info;
    const bool known = lstat(path.c_str(), &info) == 0;
    if (!force) {
        *reason = known && S_ISLNK(info.st_mode) ? "is a symbolic link; not writing through it (--force replaces the link)"
                                                  : "already exists (--force overwrites it)";
        return -1;
    }
    if (known && S_ISLNK(info.st_mode)) {
        if (unlink(path.c_str()) != 0) {
            *reason = std::string("cannot replace the symbolic link: ") + std::strerror(errno);
            return -1;
        }
        fd = open(path.c_str(), flags, 0644);
    } else if (known && S_ISREG(info.st_mode)) {
        fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_BINARY);
    } else {
        *reason = "exists and is not a regular file";
        return -1;
    }
    if (fd < 0) *reason = std::string("cannot create: ") + std::strerror(errno);
    return fd;
}

bool WriteEntry(const Archive& archive, const DatafileEntry& entry, const std::string& dir, bool force) {
    const std::string path = dir.empty() ? std::string(entry.name) : dir + "/" + entry.name;
    std::string reason;
    struct stat info;
    if (force && lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
        // Overwritten whole or not at all: the entry goes to a part file renamed over the file (or
        // over the link itself), so a failed write leaves the file that stood there as it was.
        char error[512];
        if (File_WriteReplacing(path.c_str(), archive.bytes.data() + entry.offset, entry.size, error, sizeof error))
            return true;
        Tool_Fail("%s", error);
        return false;
    }
    const int fd = OpenForEntry(path, force, &reason);
    if (fd < 0) {
        Tool_Fail("%s: %s", path.c_str(), reason.c_str());
        return false;
    }
    const uint8_t* data = archive.bytes.data() + entry.offset;
    size_t left = entry.size;
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            data += n;
            left -= size_t(n);
        }
    }
    int writeErrno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        writeErrno = errno;
    }
    if (!ok) {
        unlink(path.c_str());  // made new by this run: a cut-short entry would pass for a whole one
        Tool_Fail("%s: write failed: %s", path.c_str(), std::strerror(writeErrno));
    }
    return ok;
}

int Extract(int argc, char** argv) {
    const char* dir = nullptr;
    bool force = false;
    const ToolOption options[] = {{"-C", "a DIR", &dir, nullptr}, {"--force", nullptr, nullptr, &force}};
    std::vector<char*> operands;
    if (!Tool_ParseArguments("extract", argc, argv, options, 2, &operands)) return 1;
    if (operands.empty()) return Tool_UsageError("extract: missing ARCHIVE");
    const char* archivePath = operands[0];
    Archive archive;
    if (!LoadArchive(archivePath, &archive)) return 1;

    // Decide everything first, so that a bad name writes nothing.
    std::vector<size_t> chosen;
    if (operands.size() == 1) {
        for (size_t i = 0; i < archive.entries.size(); ++i) {
            int32_t first = FindDuplicate(archive, i);
            if (first >= 0) {
                std::fprintf(stderr, "vorn-pack: %s: skipping entry %zu '%s', hidden by entry %d '%s'\n",
                             archivePath, i, Shown(archive.entries[i].name).c_str(), first,
                             Shown(archive.entries[size_t(first)].name).c_str());
                continue;
            }
            chosen.push_back(i);
        }
    } else {
        for (size_t n = 1; n < operands.size(); ++n) {
            int32_t index = FindEntry(archive, operands[n]);
            if (index < 0) return Tool_Fail("%s: no file '%s' in the archive", archivePath, operands[n]);
            // Two NAMEs may find one entry ("a" and "A"): it is written once.
            bool taken = false;
            for (size_t c : chosen) taken = taken || c == size_t(index);
            if (!taken) chosen.push_back(size_t(index));
        }
    }
    for (size_t index : chosen) {
        const DatafileEntry& entry = archive.entries[index];
        if (!Archive_CheckName(entry.name, nullptr, 0)) {
            return Tool_Fail("%s: entry %zu has the name '%s', which is not a plain file name; refusing "
                             "to write it outside the target directory",
                             archivePath, index, Shown(entry.name).c_str());
        }
    }
    if (!force) {
        for (size_t index : chosen) {
            const std::string path = dir ? std::string(dir) + "/" + archive.entries[index].name : archive.entries[index].name;
            struct stat info;
            if (lstat(path.c_str(), &info) == 0)
                return Tool_Fail("%s: %s; nothing was extracted (--force overwrites, and replaces links)",
                                 Shown(path.c_str()).c_str(),
                                 S_ISLNK(info.st_mode) ? "is a symbolic link" : "already exists");
        }
    }
    for (size_t index : chosen) {
        if (!WriteEntry(archive, archive.entries[index], dir ? dir : "", force)) return 1;
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    Tool_Begin("vorn-pack", kUsage);
    if (Tool_WantsHelp(argc, argv)) return Tool_PrintUsage();
    if (Tool_WantsVersion(argc, argv)) return Tool_PrintVersion();
    if (argc < 2) return Tool_UsageError("no command given");
    const char* command = argv[1];
    if (std::strcmp(command, "help") == 0) return Tool_PrintUsage();
    if (std::strcmp(command, "create") == 0) return Create(argc - 2, argv + 2);
    if (std::strcmp(command, "list") == 0) return List(argc - 2, argv + 2);
    if (std::strcmp(command, "extract") == 0) return Extract(argc - 2, argv + 2);
    if (Tool_IsOption(command)) return Tool_UsageError("unknown option '%s'", command);
    return Tool_UsageError("unknown command '%s'", command);
}
