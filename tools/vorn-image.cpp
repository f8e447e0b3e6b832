// vorn-image: builds image files (".dil") from indexed PNGs and raw tables, lists them, and
// exports their entries as indexed PNGs. The format itself lives in video/image_file.h.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/mem.h"
#include "video/image.h"
#include "video/image_file.h"
#include "video/palette.h"
#include "video/png_io.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  vorn-image build OUT.dil --palette PALETTE.png NAME=FILE.png|NAME=FILE.raw:WxH ...\n"
    "  vorn-image info FILE.dil\n"
    "  vorn-image export FILE.dil NAME OUT.png\n"
    "\n"
    "build   writes an image file: the 256 colours of PALETTE.png's PLTE (8-bit components,\n"
    "        stored as 6-bit: value >> 2), then one entry per NAME=... argument, in argument\n"
    "        order. An indexed PNG gives its pixel indices as they are (its own colours are\n"
    "        ignored) and is marked a picture; FILE.raw:WxH takes exactly W x H bytes, row\n"
    "        after row, as a table (for example lighting_lut=lut.raw:256x64).\n"
    "info    lists the entries (index, name, width, height, flags, bytes) and sums up the palette.\n"
    "export  writes the entry NAME (a name matched exactly, or an index if no name matches) as\n"
    "        an indexed PNG through the file's palette.\n"
    "\n"
    "Exit status 0 on success, 1 on any error (the message names the file and the reason).\n";

int Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int Error(const char* format, ...) {
    std::fputs("vorn-image: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    return 1;
}

bool ReadWhole(const char* path, std::vector<uint8_t>* bytes, std::string* reason) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        *reason = std::strerror(errno);
        return false;
    }
    bytes->clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + got);
        if (bytes->size() > 0xFFFFFFFFu) {
            std::fclose(file);
            *reason = "over 4 GiB";
            return false;
        }
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) *reason = "read error";
    return !failed;
}

bool WriteWhole(const char* path, const uint8_t* data, size_t size, std::string* reason) {
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        *reason = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) *reason = std::strerror(errno);
    return written && closed;
}

// "WxH" with both in 1 … 65535.
bool ParseSize(const std::string& text, uint16_t* width, uint16_t* height) {
    unsigned w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%5ux%5u%c", &w, &h, &tail) != 2) return false;
    if (w < 1 || w > 65535 || h < 1 || h > 65535) return false;
    // sscanf skips blanks and takes signs; insist on digits only.
    for (char c : text)
        if (!(c == 'x' || (c >= '0' && c <= '9'))) return false;
    *width = uint16_t(w);
    *height = uint16_t(h);
    return true;
}

struct BuildEntry {
    std::string name;
    std::string path;
    uint8_t flags;
    uint16_t width, height;
    std::vector<uint8_t> data;
};

int Build(int argc, char** argv) {
    if (argc < 1) return Error("build: no output file given\n\n%s", kUsage);
    const char* out = argv[0];
    const char* palettePath = nullptr;
    std::vector<BuildEntry> entries;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--palette") {
            if (i + 1 >= argc) return Error("build: --palette needs a PNG file");
            palettePath = argv[++i];
            continue;
        }
        const size_t equals = arg.find('=');
        if (equals == std::string::npos) return Error("build: '%s' is not NAME=FILE", argv[i]);
        if (equals == 0) return Error("build: '%s' has no entry name before '='", argv[i]);
        BuildEntry entry;
        entry.name = arg.substr(0, equals);
        entry.path = arg.substr(equals + 1);
        if (entry.path.empty()) return Error("build: '%s' has no file after '='", argv[i]);
        const size_t colon = entry.path.rfind(':');
        if (colon != std::string::npos && ParseSize(entry.path.substr(colon + 1), &entry.width, &entry.height)) {
            entry.path.resize(colon);
            entry.flags = 0;
        } else {
            entry.flags = IMAGE_FLAG_PICTURE;
        }
        entries.push_back(entry);
    }
    if (!palettePath) return Error("build: no --palette PALETTE.png given");

    char reason[256];
    PngIndexed palettePng;
    if (!Png_ReadIndexed(palettePath, &palettePng, reason, sizeof reason))
        return Error("palette: %s", reason);
    uint8_t palette[768];
    for (int i = 0; i < 768; ++i) palette[i] = uint8_t(palettePng.palette[i] >> 2);
    const uint32_t paletteCount = palettePng.paletteCount;
    Png_FreeIndexed(&palettePng);
    if (paletteCount < 256)
        std::printf("note: '%s' has %u colours; entries %u to 255 are black\n", palettePath, paletteCount, paletteCount);

    for (BuildEntry& entry : entries) {
        if (entry.flags == IMAGE_FLAG_PICTURE) {
            PngIndexed png;
            if (!Png_ReadIndexed(entry.path.c_str(), &png, reason, sizeof reason))
                return Error("entry '%s': %s", entry.name.c_str(), reason);
            entry.width = uint16_t(png.width);
            entry.height = uint16_t(png.height);
            entry.data.assign(png.pixels, png.pixels + size_t(png.width) * png.height);
            Png_FreeIndexed(&png);
        } else {
            std::string why;
            if (!ReadWhole(entry.path.c_str(), &entry.data, &why))
                return Error("entry '%s': cannot read '%s': %s", entry.name.c_str(), entry.path.c_str(), why.c_str());
            const size_t expected = size_t(entry.width) * entry.height;
            if (entry.data.size() != expected)
                return Error("entry '%s': '%s' has %zu bytes, but %ux%u needs exactly %zu", entry.name.c_str(),
                             entry.path.c_str(), entry.data.size(), entry.width, entry.height, expected);
        }
    }
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (entries[i].name == entries[j].name) {
                std::printf("warning: entries %zu and %zu are both named '%s'; a lookup by name finds %zu\n", j, i,
                            entries[i].name.c_str(), j);
                break;
            }

    std::vector<ImageFileSource> sources;
    for (const BuildEntry& e : entries) sources.push_back({e.name.c_str(), e.flags, e.width, e.height, e.data.data()});
    uint32_t size = 0;
    uint8_t* file = ImageFile_Build(palette, sources.data(), uint32_t(sources.size()), &size, reason, sizeof reason);
    if (!file) return Error("'%s': %s", out, reason);
    std::string why;
    const bool written = WriteWhole(out, file, size, &why);
    Mem_Free(file);
    if (!written) return Error("cannot write '%s': %s", out, why.c_str());
    std::printf("%s: %zu entries, %u bytes\n", out, entries.size(), size);
    return 0;
}

Image* LoadImageFile(const char* path) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadWhole(path, &bytes, &why)) {
        Error("cannot read '%s': %s", path, why.c_str());
        return nullptr;
    }
    char reason[256];
    Image* image = Image_LoadFromMemory(bytes.data(), uint32_t(bytes.size()), reason, sizeof reason);
    if (!image) Error("'%s' is damaged: %s", path, reason);
    return image;
}

int Info(int argc, char** argv) {
    if (argc != 1) return Error("info: give exactly one image file\n\n%s", kUsage);
    Image* image = LoadImageFile(argv[0]);
    if (!image) return 1;
    std::printf("%s: %u entries, %u bytes\n", argv[0], image->entryCount, image->blockSize);
    if (image->entryCount) std::printf("  index  name                      width  height  flags   bytes\n");
    for (uint32_t i = 0; i < image->entryCount; ++i) {
        const ImageEntry& e = image->entries[i];
        std::printf("  %5u  %-24s  %5u  %6u  0x%02x  %6u%s\n", i, e.name, e.width, e.height, e.flags, e.size,
                    e.flags & IMAGE_FLAG_PICTURE ? "  picture" : "");
    }
    // The palette in brief: how many distinct colours, which is darkest and brightest.
    const uint8_t* p = image->palette;
    uint32_t distinct = 0, darkest = 0, brightest = 0, over = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        bool seen = false;
        for (uint32_t j = 0; j < i && !seen; ++j) seen = std::memcmp(p + 3 * i, p + 3 * j, 3) == 0;
        distinct += !seen;
        const uint32_t sum = p[3 * i] + p[3 * i + 1] + p[3 * i + 2];
        if (sum < uint32_t(p[3 * darkest] + p[3 * darkest + 1] + p[3 * darkest + 2])) darkest = i;
        if (sum > uint32_t(p[3 * brightest] + p[3 * brightest + 1] + p[3 * brightest + 2])) brightest = i;
        over += p[3 * i] > 63 || p[3 * i + 1] > 63 || p[3 * i + 2] > 63;
    }
    std::printf("palette: 256 colours (6-bit), %u distinct; darkest %u (%u, %u, %u), brightest %u (%u, %u, %u)\n",
                distinct, darkest, p[3 * darkest], p[3 * darkest + 1], p[3 * darkest + 2], brightest, p[3 * brightest],
                p[3 * brightest + 1], p[3 * brightest + 2]);
    if (over) std::printf("warning: %u palette entries have components above 63\n", over);
    Image_Free(image);
    return 0;
}

int Export(int argc, char** argv) {
    if (argc != 3) return Error("export: give FILE.dil NAME OUT.png\n\n%s", kUsage);
    Image* image = LoadImageFile(argv[0]);
    if (!image) return 1;
    const ImageEntry* entry = Image_FindEntry(image, argv[1]);
    if (!entry) {
        char* end = nullptr;
        const unsigned long index = std::strtoul(argv[1], &end, 10);
        if (argv[1][0] >= '0' && argv[1][0] <= '9' && *end == 0 && index < image->entryCount)
            entry = &image->entries[index];
    }
    if (!entry) {
        Image_Free(image);
        return Error("'%s' has no entry named '%s' (see vorn-image info)", argv[0], argv[1]);
    }
    if (entry->size == 0) {
        const int status = Error("'%s': entry '%s' is %ux%u, an empty picture", argv[0], entry->name, entry->width,
                                 entry->height);
        Image_Free(image);
        return status;
    }
    uint8_t palette[768];
    Palette_ExpandTo8(image->palette, palette);
    char reason[256];
    const bool ok = Png_WriteIndexed(argv[2], entry->width, entry->height, entry->data, palette, reason, sizeof reason);
    if (ok) std::printf("%s: entry '%s', %ux%u\n", argv[2], entry->name, entry->width, entry->height);
    Image_Free(image);
    if (!ok) return Error("%s", reason);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "build") return Build(argc - 2, argv + 2);
    if (command == "info") return Info(argc - 2, argv + 2);
    if (command == "export") return Export(argc - 2, argv + 2);
    return Error("unknown command '%s'\n\n%s", argv[1], kUsage);
}
