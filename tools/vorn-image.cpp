// vorn-image: builds image files (".dil") from indexed PNGs and raw tables, lists them, and
// exports their entries as indexed PNGs. The format itself lives in video/image_file.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/mem.h"
#include "content/tool.h"
#include "video/image.h"
#include "video/image_file.h"
#include "video/palette.h"
#include "content/png_read.h"
#include "video/png_io.h"

namespace {

// Converts between loose pictures or tables and one palette-based image file. Build checks its
// arguments, reads the palette, brings every entry into memory as one byte per pixel or cell, and
// only then assembles and writes the output, so a bad input leaves no new file. Info and Export
// both go through LoadImageFile, which reports its own errors and hands over an image the caller
// must free. The palette has to be read before any picture, because ReadPicture maps colours
// through MapColour against its 6-bit values. Commands return the exit status, which main passes
// on.
const char kUsage[] =
    "usage:\n"
    "  vorn-image build OUT.dil --palette PALETTE.png NAME=FILE.png|NAME=FILE.raw:WxH ...\n"
    "  vorn-image info FILE.dil\n"
    "  vorn-image export FILE.dil NAME OUT.png\n"
    "\n"
    "build   writes an image file: the 256 colours of PALETTE.png's PLTE (8-bit components,\n"
    "        stored as 6-bit: value >> 2), then one entry per NAME=... argument, in argument\n"
    "        order. A PNG (indexed, grey or true colour) is a picture, mapped to the palette\n"
    "        by colour: each of its colours becomes the palette entry of that colour (compared\n"
    "        as 6-bit: value >> 2; for an indexed PNG the same index where that entry has the\n"
    "        colour, so a picture drawn with the palette keeps its indices), or else the\n"
    "        nearest entry, with a note saying how many colours were not in the palette;\n"
    "        transparency is ignored. FILE.raw:WxH takes exactly W x H bytes, row after row,\n"
    "        as a table (for example lighting_lut=lut.raw:256x64); a suffix of digits and 'x'\n"
    "        after the last ':' is always read as such a size.\n"
    "info    lists the entries (index, name, width, height, flags, bytes) and sums up the palette.\n"
    "export  writes the entry NAME (a name matched exactly, or an index if no name matches) as\n"
    "        an indexed PNG through the file's palette.\n"
    "\n"
    "-h, --help prints this; --version prints the version; \"--\" ends the options.\n"
    "Exit status 0 on success, 1 on any error (the message names the file and the reason).\n";

// A suffix meant as a size: digits and 'x' only, so "lut.raw:0x64" is a bad size, not a file name.
bool LooksLikeSize(const std::string& text) {
    // With nothing after the colon there is no size, so in "a=lut.raw:" the colon stays part of
    // the file name and the entry is read as a picture.
    if (text.empty()) return false;
    for (char c : text)
        if (!(c == 'x' || c == 'X' || (c >= '0' && c <= '9'))) return false;
    // Only the alphabet is checked here, not the form: "12", "x" and "256X64" all pass, and
    // ParseSize then rejects them with a message about the size.
    return true;
}

// "WxH" with both in 1 … 65535.
bool ParseSize(const std::string& text, uint16_t* width, uint16_t* height) {
    // The outputs are written only on success, so a failed call leaves the caller's width and
    // height as they were.
    unsigned w = 0, h = 0;
    char tail = 0;
    // Exactly two conversions must succeed. "256x64" gives 2; "256x64x2" gives 3 because %c
    // catches the second 'x'. The five-digit limit keeps long numbers from overflowing:
    // "123456x10" stops after 12345, finds '6' where 'x' should be, and gives 1.
    if (std::sscanf(text.c_str(), "%5ux%5u%c", &w, &h, &tail) != 2) return false;
    // Five digits still allow up to 99999, so the range is checked before the casts; otherwise
    // 65536 would be stored as 0.
    if (w < 1 || w > 65535 || h < 1 || h > 65535) return false;
    // sscanf skips blanks and takes signs; insist on digits only.
    for (char c : text)
        if (!(c == 'x' || (c >= '0' && c <= '9'))) return false;
    *width = uint16_t(w);
    *height = uint16_t(h);
    return true;
}

// The palette entry for an 8-bit colour: preferred when it has the colour, else the first entry
// that has it (both compared as 6-bit), else the nearest by squared distance to the entry's
// 8-bit form (the lowest index among equals). *exact says which.
uint8_t MapColour(const uint8_t* colour, const uint8_t* palette6, int preferred, bool* exact) {
    // Dropping the low two bits makes near colours equal: components 200 and 203 both become 50,
    // so either one matches an entry holding 50. palette6 is 256 consecutive triples, hence the 3
    // * i.
    auto has = [&](int i) {
        return colour[0] >> 2 == palette6[3 * i] && colour[1] >> 2 == palette6[3 * i + 1] &&
               colour[2] >> 2 == palette6[3 * i + 2];
    };
    *exact = true;
    // Trying the picture's own index first matters when the palette repeats a colour: if entries 5
    // and 9 are equal, a pixel with index 9 stays 9, while the search below would turn it into 5.
    // A negative value means the caller has no index to prefer.
    if (preferred >= 0 && has(preferred)) return uint8_t(preferred);
    for (int i = 0; i < 256; ++i)
        if (has(i)) return uint8_t(i);
    *exact = false;
    int best = 0;
    // A negative distance marks that no candidate exists yet, so entry 0 is taken unconditionally
    // and best is valid whatever the palette holds.
    long bestDistance = -1;
    for (int i = 0; i < 256; ++i) {
        long distance = 0;
        for (int k = 0; k < 3; ++k) {
            // The difference is taken between 8-bit values and must be signed, since either side
            // can be larger. The sum of three squares is at most 3 * 255 * 255 = 195075, well
            // within a long.
            const long d = long(colour[k]) - long(Palette_Expand6To8(palette6[3 * i + k]));
            distance += d * d;
        }
        // The strict comparison is what keeps the lowest index when two entries are equally far
        // away.
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return uint8_t(best);
}

// A PNG picture as indices of the palette; false plus a reason. *inexact counts the distinct
// colours the picture uses that the palette lacks.
bool ReadPicture(const char* path, const uint8_t* palette6, std::vector<uint8_t>* pixels, uint16_t* width,
                 uint16_t* height, uint32_t* inexact, char* reason, uint32_t reasonSize) {
    *inexact = 0;
    // The indexed reader is tried first because only it keeps the original indices. If it fails
    // for whatever reason, the RGB reader gets the same path, and a failure there leaves its own
    // reason in the buffer.
    PngIndexed indexed;
    if (Png_ReadIndexed(path, &indexed, reason, reasonSize)) {
        // Indices past the PLTE (a damaged file's) are black, as the reader leaves those entries.
        uint8_t map[256];
        bool exact[256];
        // All 256 slots are mapped up front, so the pixel loop needs only a table lookup. Passing
        // i as the preferred index lets a picture drawn with this palette come through unchanged.
        for (int i = 0; i < 256; ++i) map[i] = MapColour(indexed.palette + 3 * i, palette6, i, &exact[i]);
        bool used[256] = {};
        const size_t count = size_t(indexed.width) * indexed.height;
        pixels->resize(count);
        for (size_t p = 0; p < count; ++p) {
            const uint8_t index = indexed.pixels[p];
            used[index] = true;
            (*pixels)[p] = map[index];
        }
        // Slots that no pixel refers to are left out, so unused PLTE colours missing from the
        // palette do not trigger the caller's note.
        for (int i = 0; i < 256; ++i) *inexact += used[i] && !exact[i];
        *width = uint16_t(indexed.width);
        *height = uint16_t(indexed.height);
        Png_FreeIndexed(&indexed);
        return true;
    }
    PngRgb rgb;
    if (!Png_ReadRgb(path, &rgb, reason, reasonSize)) return false;
    // Pictures have few colours: each is looked up once.
    std::map<uint32_t, std::pair<uint8_t, bool>> seen;
    const size_t count = size_t(rgb.width) * rgb.height;
    pixels->resize(count);
    for (size_t p = 0; p < count; ++p) {
        const uint8_t* c = rgb.pixels + 3 * p;
        // The three bytes are packed into one number to serve as the map key: (16, 32, 48) becomes
        // 0x102030. The key keeps all 8 bits per component, so colours that differ only in their
        // low bits get separate map entries.
        const uint32_t key = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
        auto found = seen.find(key);
        if (found == seen.end()) {
            bool exact = false;
            // A true colour pixel carries no index, so -1 skips the preferred test and the first
            // matching entry wins. The exact flag is stored with the index, but the count rises
            // only when a colour is first met.
            const uint8_t index = MapColour(c, palette6, -1, &exact);
            found = seen.emplace(key, std::make_pair(index, exact)).first;
            *inexact += !exact;
        }
        (*pixels)[p] = found->second.first;
    }
    *width = uint16_t(rgb.width);
    *height = uint16_t(rgb.height);
    Png_FreeRgb(&rgb);
    return true;
}

// One NAME=FILE argument on its way into the output. flags also decides how the file is read:
// IMAGE_FLAG_PICTURE means a PNG, whose width and height stay unset until ReadPicture fills them,
// while 0 means a raw table whose size came from the argument. After loading, data holds width *
// height bytes.
struct BuildEntry {
    std::string name;
    std::string path;
    uint8_t flags;
    uint16_t width, height;
    std::vector<uint8_t> data;
};

int Build(int argc, char** argv) {
    const char* palettePath = nullptr;
    const ToolOption options[] = {{"--palette", "a PNG file", &palettePath, nullptr}};
    std::vector<char*> operands;
    if (!Tool_ParseArguments("build", argc, argv, options, 1, &operands)) return 1;
    // Only the output name is required; with no NAME=FILE arguments the entry list stays empty and
    // the build still goes ahead.
    if (operands.empty()) return Tool_UsageError("build: no output file given");
    const char* out = operands[0];
    std::vector<BuildEntry> entries;
    for (size_t i = 1; i < operands.size(); ++i) {
        const std::string arg = operands[i];
        // The first '=' splits the argument, so a path may contain more of them: "a=b=c.png" gives
        // the name "a" and the path "b=c.png".
        const size_t equals = arg.find('=');
        if (equals == std::string::npos) return Tool_Fail("build: '%s' is not NAME=FILE", operands[i]);
        if (equals == 0) return Tool_Fail("build: '%s' has no entry name before '='", operands[i]);
        BuildEntry entry;
        entry.name = arg.substr(0, equals);
        entry.path = arg.substr(equals + 1);
        if (entry.path.empty()) return Tool_Fail("build: '%s' has no file after '='", operands[i]);
        // The last colon is used so that earlier colons remain in the path. For "lut.raw:256x64"
        // the suffix is "256x64" and the path is cut back to "lut.raw"; for "v:a.png" the suffix
        // contains other letters, so the whole text is a picture's path.
        const size_t colon = entry.path.rfind(':');
        if (colon != std::string::npos && LooksLikeSize(entry.path.substr(colon + 1))) {
            const std::string size = entry.path.substr(colon + 1);
            if (!ParseSize(size, &entry.width, &entry.height))
                return Tool_Fail("build: '%s': the size '%s' is invalid: give WxH, each 1 to 65535", operands[i],
                                 size.c_str());
            entry.path.resize(colon);
            entry.flags = 0;
        } else {
            entry.flags = IMAGE_FLAG_PICTURE;
        }
        entries.push_back(entry);
    }
    if (!palettePath) return Tool_Fail("build: no --palette PALETTE.png given");

    char reason[256];
    PngIndexed palettePng;
    if (!Png_ReadIndexed(palettePath, &palettePng, reason, sizeof reason))
        return Tool_Fail("palette: %s", reason);
    uint8_t palette[768];
    // Reduced to 6 bits once, here, because both the colour matching and the output file take this
    // form: 255 becomes 63.
    for (int i = 0; i < 768; ++i) palette[i] = uint8_t(palettePng.palette[i] >> 2);
    const uint32_t paletteCount = palettePng.paletteCount;
    Png_FreeIndexed(&palettePng);
    if (paletteCount < 256)
        std::printf("note: '%s' has %u colours; entries %u to 255 are black\n", palettePath, paletteCount, paletteCount);

    for (BuildEntry& entry : entries) {
        if (entry.flags == IMAGE_FLAG_PICTURE) {
            uint32_t inexact = 0;
            if (!ReadPicture(entry.path.c_str(), palette, &entry.data, &entry.width, &entry.height, &inexact, reason,
                             sizeof reason))
                return Tool_Fail("entry '%s': %s", entry.name.c_str(), reason);
            if (inexact)
                std::printf("note: entry '%s': %u colours of '%s' are not in the palette; each took the nearest\n",
                            entry.name.c_str(), inexact, entry.path.c_str());
        } else {
            uint32_t size = 0;
            uint8_t* data = File_ReadWhole(entry.path.c_str(), &size, reason, sizeof reason);
            if (!data)
                return Tool_Fail("entry '%s': cannot read '%s': %s", entry.name.c_str(), entry.path.c_str(), reason);
            entry.data.assign(data, data + size);
            Mem_Free(data);
            // The cast comes before the multiplication because two uint16_t values would be
            // multiplied as int, and 65535 x 65535 = 4294836225 does not fit a 32-bit one.
            const size_t expected = size_t(entry.width) * entry.height;
            if (entry.data.size() != expected)
                return Tool_Fail("entry '%s': '%s' has %zu bytes, but %ux%u needs exactly %zu", entry.name.c_str(),
                             entry.path.c_str(), entry.data.size(), entry.width, entry.height, expected);
        }
    }
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (entries[i].name == entries[j].name) {
                // Duplicates are allowed, only reported. The inner loop starts at 0 and stops at
                // the first match, so with three entries of one name both later ones are reported
                // against the first.
                std::printf("warning: entries %zu and %zu are both named '%s'; a lookup by name finds %zu\n", j, i,
                            entries[i].name.c_str(), j);
                break;
            }

    std::vector<ImageFileSource> sources;
    // The sources borrow pointers to the names and data inside entries, so that vector must not be
    // changed or destroyed before ImageFile_Build has returned.
    for (const BuildEntry& e : entries) sources.push_back({e.name.c_str(), e.flags, e.width, e.height, e.data.data()});
    uint32_t size = 0;
    uint8_t* file = ImageFile_Build(palette, sources.data(), uint32_t(sources.size()), &size, reason, sizeof reason);
    if (!file) return Tool_Fail("'%s': %s", out, reason);
    const bool written = Tool_WriteFile(out, file, size, reason, sizeof reason);
    // Freed before the result is tested, so the success and failure paths both release the buffer.
    Mem_Free(file);
    if (!written) return Tool_Fail("%s", reason);
    std::printf("%s: %zu entries, %u bytes\n", out, entries.size(), size);
    return 0;
}

// Returns null after printing the reason, so callers just return 1 without another message. A
// non-null result belongs to the caller, who must pass it to Image_Free.
Image* LoadImageFile(const char* path) {
    char reason[256];
    uint32_t size = 0;
    uint8_t* bytes = File_ReadWhole(path, &size, reason, sizeof reason);
    if (!bytes) {
        Tool_Fail("cannot read '%s': %s", path, reason);
        return nullptr;
    }
    Image* image = Image_LoadFromMemory(bytes, size, reason, sizeof reason);
    Mem_Free(bytes);
    if (!image) Tool_Fail("'%s' is damaged: %s", path, reason);
    return image;
}

int Info(int argc, char** argv) {
    if (argc != 1) return Tool_UsageError("info: give exactly one image file");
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
        // An entry counts as distinct only if no earlier one has the same three bytes, so a
        // palette of a single repeated colour gives 1. The search stops at the first match.
        for (uint32_t j = 0; j < i && !seen; ++j) seen = std::memcmp(p + 3 * i, p + 3 * j, 3) == 0;
        distinct += !seen;
        const uint32_t sum = p[3 * i] + p[3 * i + 1] + p[3 * i + 2];
        // Brightness is the plain sum of the components, not a weighted one. Both comparisons are
        // strict, so the lowest index wins a tie.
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
    if (argc != 3) return Tool_UsageError("export: give FILE.dil NAME OUT.png");
    Image* image = LoadImageFile(argv[0]);
    if (!image) return 1;
    const ImageEntry* entry = Image_FindEntry(image, argv[1]);
    if (!entry) {
        char* end = nullptr;
        const unsigned long index = std::strtoul(argv[1], &end, 10);
        // The first character must be a digit because strtoul also accepts blanks and signs, and
        // turns an empty string into 0. Testing *end rejects text such as "3a", and a number too
        // large to represent comes back as the maximum value, which fails the range test.
        if (argv[1][0] >= '0' && argv[1][0] <= '9' && *end == 0 && index < image->entryCount)
            entry = &image->entries[index];
    }
    if (!entry) {
        Image_Free(image);
        return Tool_Fail("'%s' has no entry named '%s' (see vorn-image info)", argv[0], argv[1]);
    }
    if (entry->size == 0) {
        // The message uses entry->name, which lives in the image, so it is printed and its status
        // kept before the image is freed.
        const int status = Tool_Fail("'%s': entry '%s' is %ux%u, an empty picture", argv[0], entry->name, entry->width,
                                 entry->height);
        Image_Free(image);
        return status;
    }
    uint8_t palette[768];
    Palette_ExpandTo8(image->palette, palette);
    char reason[256];
    // The stored bytes go out as they are, as pixel indices; only the palette is converted to 8
    // bits. A raw table is therefore exported the same way as a picture.
    const bool ok = Png_WriteIndexed(argv[2], entry->width, entry->height, entry->data, palette, reason, sizeof reason);
    if (ok) std::printf("%s: entry '%s', %ux%u\n", argv[2], entry->name, entry->width, entry->height);
    Image_Free(image);
    if (!ok) return Tool_Fail("%s", reason);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Tool_Begin("vorn-image", kUsage);
    if (Tool_WantsHelp(argc, argv)) return Tool_PrintUsage();
    if (Tool_WantsVersion(argc, argv)) return Tool_PrintVersion();
    if (argc < 2) return Tool_UsageError("no command given");
    // Help, version and a missing command are dealt with above, so argv[1] exists here. Each
    // command receives the arguments after its own name, hence the shift by 2.
    const std::string command = argv[1];
    if (command == "help") return Tool_PrintUsage();
    if (command == "build") return Build(argc - 2, argv + 2);
    std::vector<char*> operands;
    if (command == "info" || command == "export") {
        // These two commands take no options of their own, so they are parsed here and Info and
        // Export receive just the operands, counted from 0. Build parses its own arguments because
        // it has --palette.
        if (!Tool_ParseArguments(argv[1], argc - 2, argv + 2, nullptr, 0, &operands)) return 1;
        return command == "info" ? Info(int(operands.size()), operands.data())
                                 : Export(int(operands.size()), operands.data());
    }
    if (Tool_IsOption(argv[1])) return Tool_UsageError("unknown option '%s'", argv[1]);
    return Tool_UsageError("unknown command '%s'", argv[1]);
}
