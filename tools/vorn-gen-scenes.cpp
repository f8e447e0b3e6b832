// vorn-gen-scenes: writes the scene effects' image files "seam.dil", "bore.dil", "roll.dil" and "facet.dil"
// into a folder, the same bytes on every run. With --preview DIR it also writes a PNG of each
// file's pictures under an even light, in each of the file's palettes, to look at.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/mem.h"
#include "content/scenes.h"
#include "content/tool.h"
#include "video/image.h"
#include "video/palette.h"
#include "video/png_io.h"

namespace {

// Builds each scene file in memory, writes it to the output folder and, if asked, previews it
// before going on to the next. The preview loads the built bytes through the engine's own image
// reader, so it shows what a reader of the file would get. The first failure ends the run with
// status 1, and files already written stay in place.
const char kUsage[] =
    "usage: vorn-gen-scenes OUTDIR [--preview DIR]\n"
    "\n"
    "Writes the scene effects' image files seam.dil, bore.dil, roll.dil and facet.dil into the\n"
    "existing folder OUTDIR. --preview DIR also writes PNGs of their pictures, lit evenly through their\n"
    "lighting tables, in every palette each file holds, into the existing folder DIR.\n"
    "-h, --help prints this; --version prints the version; \"--\" ends the options.\n"
    "Exit status 0 on success, 1 on any error.\n";

bool IsFolder(const char* path) {
    struct stat info;
    // Links are followed, and a path that stat cannot examine is treated as no folder.
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Each picture of the file under light level 40, in the file's palette and in each palette entry.
bool Preview(const uint8_t* file, uint32_t size, const std::string& dir, const char* name) {
    char reason[256];
    Image* image = Image_LoadFromMemory(file, size, reason, sizeof reason);
    // Tool_Fail returns the exit status, which is not 0 on an error, so the comparison turns it
    // into false.
    if (!image) return Tool_Fail("%s: %s", name, reason) == 0;
    const ImageEntry* lut = Image_FindEntry(image, "lighting_lut");
    // Palette 0 is the file's own; the others are found by shape, 768x1 being 256 colours of three
    // bytes, and numbered in entry order. The pointers lead into image, so they end with
    // Image_Free.
    std::vector<const uint8_t*> palettes = {image->palette};
    for (uint32_t e = 0; e < image->entryCount; ++e)
        if (image->entries[e].width == 768 && image->entries[e].height == 1) palettes.push_back(image->entries[e].data);
    bool ok = true;
    for (uint32_t e = 0; e < image->entryCount && ok; ++e) {
        const ImageEntry& entry = image->entries[e];
        // Without a lighting table no PNG is written, and the preview still counts as done.
        if (!(entry.flags & 1) || !lut) continue;
        std::vector<uint8_t> lit(entry.size);
        // Each table row holds 256 results for one light level, so pixel value 5 reads index 40 *
        // 256 + 5 = 10,245. The result is again a palette index, so one lit copy serves every
        // palette.
        for (uint32_t i = 0; i < entry.size; ++i) lit[i] = lut->data[40 * 256 + entry.data[i]];
        for (size_t p = 0; p < palettes.size() && ok; ++p) {
            uint8_t palette8[768];
            Palette_ExpandTo8(palettes[p], palette8);
            // The name keeps its extension, so the PNGs of seam.dil begin with "seam.dil_".
            const std::string path = dir + "/" + name + "_" + entry.name + "_" + std::to_string(p) + ".png";
            ok = Png_WriteIndexed(path.c_str(), entry.width, entry.height, lit.data(), palette8, reason, sizeof reason);
            if (!ok) Tool_Fail("%s", reason);
            else std::printf("  %s\n", path.c_str());
        }
    }
    Image_Free(image);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Tool_Begin("vorn-gen-scenes", kUsage);
    if (Tool_WantsHelp(argc, argv)) return Tool_PrintUsage();
    if (Tool_WantsVersion(argc, argv)) return Tool_PrintVersion();
    const char* preview = nullptr;
    const ToolOption options[] = {{"--preview", "a DIR", &preview, nullptr}};
    std::vector<char*> operands;
    if (!Tool_ParseArguments(nullptr, argc - 1, argv + 1, options, 1, &operands)) return 1;
    if (operands.empty()) return Tool_UsageError("no OUTDIR given");
    if (operands.size() > 1) return Tool_UsageError("unexpected argument '%s' (one OUTDIR only)", operands[1]);
    const char* out = operands[0];
    // Checked before the first file is built, so a wrong folder leaves nothing behind.
    if (!IsFolder(out)) return Tool_Fail("'%s' is not an existing folder; nothing written", out);
    if (preview && !IsFolder(preview)) return Tool_Fail("--preview '%s' is not an existing folder; nothing written", preview);
    for (int32_t which = 0; which < SCENES_FILES; ++which) {
        uint32_t size = 0;
        uint8_t* file = Scenes_BuildFile(which, &size);
        if (!file) return Tool_Fail("%s could not be built", Scenes_FileName(which));
        const std::string path = std::string(out) + "/" + Scenes_FileName(which);
        char reason[256];
        const bool written = Tool_WriteFile(path.c_str(), file, size, reason, sizeof reason);
        // Preview reads the same bytes, so they are freed only after it; a failed write skips it.
        // It has its own error buffer, which leaves the text in reason intact.
        const bool previewed = written && (!preview || Preview(file, size, preview, Scenes_FileName(which)));
        Mem_Free(file);
        if (!written) return Tool_Fail("%s", reason);
        // Preview has already reported its error, so only the status is left to return.
        if (!previewed) return 1;
    }
    return 0;
}
