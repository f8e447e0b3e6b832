// vorn-gen-pictures: writes "muck.dil" (palette, background, title card, lighting table), the
// same bytes on every run. With --preview DIR it also writes PNGs to look at: each entry, the
// palette, the table, and the background lit by the effect's own light (particles, radial blur,
// blur and decay, composition: the engine's code).
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/file.h"
#include "app/maths.h"
#include "base/mem.h"
#include "content/icon_file.h"
#include "content/pictures.h"
#include "content/tool.h"
#include "effects/muck.h"
#include "effects/particles.h"
#include "effects/radial_blur.h"
#include "effects/vector.h"
#include "video/image_file.h"
#include "video/palette.h"
#include "video/png_io.h"
#include "video/video.h"

namespace {

// Fills one Pictures block on the heap and writes everything from it: first OUT.dil, then the icon
// folder, the single icon and last the previews. A step that fails ends the run with status 1, and
// the files written before it stay on disk. The previews show the pictures flat, under even light
// bands, and under light that Sim_Run grows in two buffers which swap roles every frame. Those
// runs need the sine table, so Preview calls Math_Init before them and Math_Shutdown after.
const char kUsage[] =
    "usage: vorn-gen-pictures OUT.dil [--preview DIR] [--icon OUT.png] [--icons DIR]\n"
    "\n"
    "Writes the demo's image file: entry 0 \"background\" (320x200 lighting-table columns),\n"
    "entry 1 \"title\" (320x200 title card), entry 2 \"lighting_lut\" (64 light rows x 256).\n"
    "--preview DIR also writes PNGs of them, of the palette and of the background lit by a\n"
    "particle cloud (the effect's own stamps and blurs), into the existing folder DIR.\n"
    "--icon OUT.png also writes the program's 64x64 icon (the title card's first letter).\n"
    "--icons DIR writes it into the existing folder DIR at every size the desktop and Windows\n"
    "ask for: vorn-16.png, vorn-32.png, vorn-48.png, vorn-64.png, vorn-128.png, vorn-256.png,\n"
    "vorn.ico (all six, for vorn.exe) and icon.dil (entry \"icon\", 64x64: the window's icon,\n"
    "which the program reads from its archive).\n"
    "-h, --help prints this; --version prints the version; \"--\" ends the options.\n"
    "Exit status 0 on success, 1 on any error.\n";

bool WritePreview(const std::string& dir, const char* name, uint32_t width, uint32_t height, const uint8_t* pixels,
                  const uint8_t* palette8, uint32_t scale) {
    // Enlarges by repeating pixels, because the values are palette indices and blending two of
    // them would give an unrelated colour. With width 320 and scale 2, output pixel (5, 3) takes
    // source pixel (2, 1), index 322. A scale of 0 would divide by nothing useful, so callers pass
    // at least 1.
    std::vector<uint8_t> scaled(size_t(width) * scale * height * scale);
    for (uint32_t y = 0; y < height * scale; ++y)
        for (uint32_t x = 0; x < width * scale; ++x) scaled[size_t(y) * width * scale + x] = pixels[(y / scale) * width + x / scale];
    const std::string path = dir + "/" + name;
    char reason[256];
    if (!Png_WriteIndexed(path.c_str(), width * scale, height * scale, scaled.data(), palette8, reason, sizeof reason)) {
        Tool_Fail("%s", reason);
        return false;
    }
    std::printf("  %s\n", path.c_str());
    return true;
}

// The effect's own light, run by the engine's parts: particles stamped by Muck_DrawParticle,
// the radial blur, then the blur-and-decay into the other light buffer, frame after frame at
// 70 Hz. Only the spawning is this tool's: batches of batchSize every interval seconds on a
// sphere growing to maxRadius, the shape of the start-up script's settings.
struct Simulation {
    // Two buffers, because each frame's blur reads one and writes the other. Each is 64,640 bytes,
    // of which 64,000 are the picture.
    std::vector<uint8_t> buffers[2];   // 320 × 202: a guard row above and below, as the blur reads
    // Index of the buffer with the newest light; after Sim_Run it is the one to show.
    int current;
    // Owned by Sim_Run and null again once it returns.
    ParticleSystem* system;
    // Particles still alive at the end of the run, counted before the system is destroyed.
    int32_t live;
};

// Skips the upper guard row, so the result points at pixel (0, 0). Offsets from -320 to 64,319
// stay inside the buffer, which lets a blur read one row beyond the picture on either side.
uint8_t* Sim_Light(Simulation* sim, int which) { return sim->buffers[which].data() + 320; }

void Sim_Spawn(ParticleSystem* system, int batchSize, float radius, float lifeCeiling) {
    for (int n = 0; n < batchSize; ++n) {
        // A full system ends the batch early; the particles that found no slot are dropped, not
        // postponed.
        Particle* p = Particles_FindFree(system);
        if (!p) return;
        // A draw of 0 gives a life of 1 and a draw of 1 gives lifeCeiling: with a ceiling of 3, a
        // draw of 0.5 gives 2. Both fields start equal, so the remaining life can be compared with
        // the full one.
        p->life = p->initialLife = 1.0f + (lifeCeiling - 1.0f) * Random_Unit();
        // A braced list is evaluated from left to right, so the three draws reach x, y and z in a
        // fixed order and the run can be repeated. Normalizing then puts the point on the unit
        // sphere.
        float direction[3] = {Random_Unit() * 2 - 1, Random_Unit() * 2 - 1, Random_Unit() * 2 - 1};
        Vec3_Normalize(direction);
        for (int k = 0; k < 3; ++k) {
            p->position[k] = direction[k] * radius;
            // The drift is drawn separately from the direction, so a particle may move inwards as
            // well as outwards.
            p->velocity[k] = (Random_Unit() * 2 - 1) * 0.1f;
        }
    }
}

// Needs Math_Init (the stamps read the sine table).
void Sim_Run(Simulation* sim, float seconds, int batchSize, float interval, float maxRadius) {
    // Clears the guard rows along with the picture, so no stray light enters at the edges.
    for (auto& b : sim->buffers) b.assign(320 * 202, 0);
    sim->current = 0;
    sim->system = Particles_Create(4096);
    sim->system->drawCallback = Muck_DrawParticle;
    // The same seed for each run makes a longer run pass through the same spawns as a shorter one
    // before going on.
    Random_Seed(1);
    RadialBlur_BuildTable(2.0f);
    const float dt = 1.0f / 70.0f;
    const float translation[3] = {0.0f, 0.0f, 3.0f};
    float spawnTimer = 0.0f, lifeCeiling = 1.1f;
    float rotation[3] = {0.0f, 0.0f, 0.0f};
    for (float t = 0; t < seconds; t += dt) {
        // The timer starts at 0, so the first frame already spawns a batch. Adding the interval,
        // instead of setting it, keeps the overshoot: 0.25 s is 17.5 frames, so batches come about
        // 17 and 18 frames apart and the mean rate holds. At most one batch is spawned per frame.
        spawnTimer -= dt;
        if (spawnTimer < 0) {
            spawnTimer += interval;
            // Half a sine wave over 100 s: the radius peaks at 50 s, and after 100 s it stays near
            // 0.01. With maxRadius 0.35 it is about 0.05 at 4 s, 0.14 at 12 s and 0.29 at 30 s.
            Sim_Spawn(sim->system, batchSize, 0.01f + maxRadius * std::sin(3.1415927f * std::fmin(t * 0.01f, 1.0f)),
                      lifeCeiling);
        }
        // The ceiling rises by one second per second from 1.1 and reaches 5 after about 3.9 s, so
        // early particles are short-lived.
        lifeCeiling = std::fmin(lifeCeiling + dt, 5.0f);
        rotation[0] += 8 * dt;
        rotation[1] += 8 * dt;
        rotation[2] += 4 * dt;
        Transform_Set(&sim->system->view, rotation, translation);
        // 160, 100 is the middle of the 320x200 picture.
        Particles_Update(sim->system, dt, 160, 100);
        uint8_t* light = Sim_Light(sim, sim->current);
        // The stamps land on what the last frame left after its blur and decay, which is how
        // trails build up. The order matters: stamp, radial blur in place, blur into the other
        // buffer, then swap so that current names the result.
        Particles_Draw(sim->system, light);
        RadialBlur_Apply(light);
        Video_BlurLightBuffers(light, Sim_Light(sim, 1 - sim->current));
        sim->current = 1 - sim->current;
    }
    sim->live = 0;
    for (int32_t i = 0; i < sim->system->capacity; ++i) sim->live += !Particle_IsFree(&sim->system->particles[i]);
    Particles_Destroy(sim->system);
    sim->system = nullptr;
}

bool Preview(const Pictures* pictures, const std::string& dir) {
    uint8_t palette8[768];
    Palette_ExpandTo8(pictures->palette, palette8);
    std::printf("previews:\n");
    // The && chains stop writing at the first failure, so one error is reported and not a row of
    // them.
    bool ok = WritePreview(dir, "background.png", 320, 200, pictures->background, palette8, 2) &&
              WritePreview(dir, "title.png", 320, 200, pictures->title, palette8, 2) &&
              WritePreview(dir, "lighting_lut.png", 256, 64, pictures->lightingLut, palette8, 2);
    std::vector<uint8_t> ramps(256 * 16);
    // Four bands of 64 colours, each four rows high, with each colour four pixels wide. Row 5,
    // column 10 gives 1 * 64 + 2 = colour 66.
    for (int i = 0; i < 256 * 16; ++i) ramps[i] = uint8_t((i / 256) / 4 * 64 + (i % 256) / 4);
    ok = ok && WritePreview(dir, "palette.png", 256, 16, ramps.data(), palette8, 2);

    // Even light bands, 0 … 63 from left to right, over the background.
    std::vector<uint8_t> light(64000), frame(64000);
    // Each level is five columns wide: column 7 gives 448 / 320 = 1, and column 319 gives 63.
    for (int i = 0; i < 64000; ++i) light[i] = uint8_t((i % 320) * 64 / 320);
    Pictures_Compose(pictures, light.data(), frame.data());
    ok = ok && WritePreview(dir, "lit_bands.png", 320, 200, frame.data(), palette8, 2);

    const float times[3] = {4.0f, 12.0f, 30.0f};
    // Only the simulated previews need the table, so the files above are already written if this
    // fails.
    if (!Math_Init()) {
        Tool_Fail("out of memory for the sine table");
        return false;
    }
    for (float seconds : times) {
        // Each time starts again from an empty simulation; the 30 s run does not continue the 12 s
        // one.
        Simulation simulation;
        Sim_Run(&simulation, seconds, 20, 0.25f, 0.35f);
        const uint8_t* lit = Sim_Light(&simulation, simulation.current);
        Pictures_Compose(pictures, lit, frame.data());
        uint32_t histogram[256] = {};
        for (int i = 0; i < 64000; ++i) ++histogram[lit[i]];
        uint32_t below = 0, median = 0, p90 = 0, p99 = 0, top = 0;
        for (uint32_t level = 0; level < 256; ++level) {
            // A running count of the pixels at this level or darker, out of 64,000. top ends as
            // the brightest level present.
            below += histogram[level];
            if (histogram[level]) top = level;
            if (!median && below >= 32000) median = level;
            if (!p90 && below >= 57600) p90 = level;
            if (!p99 && below >= 63360) p99 = level;
        }
        std::printf("  light after %.0f s: median %u, 90%% %u, 99%% %u, top %u, %d particles\n", seconds, median,
                    p90, p99, top, simulation.live);
        char name[64];
        std::snprintf(name, sizeof name, "lit_%02ds.png", int(seconds));
        ok = ok && WritePreview(dir, name, 320, 200, frame.data(), palette8, 2);
        uint8_t grey[768];
        // Shows the light alone as grey: level 40 becomes 160 and 63 becomes 252, while anything
        // above 63 is plain white.
        for (int i = 0; i < 256; ++i) grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = uint8_t(i > 63 ? 255 : i * 4);
        std::snprintf(name, sizeof name, "light_%02ds.png", int(seconds));
        ok = ok && WritePreview(dir, name, 320, 200, lit, grey, 2);
    }
    Math_Shutdown();
    return ok;
}

// The preview folder must be there before anything is written.
bool IsFolder(const char* path) {
    struct stat info;
    // stat follows links, so a link to a folder counts as one. A path that cannot be examined
    // counts as no folder.
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The icon at every size into DIR: a PNG of each, the Windows icon file of all, and the image
// file with the 64 px one that the program shows as its window's icon.
bool WriteIcons(const Pictures* pictures, const char* dir) {
    uint8_t palette8[768];
    Palette_ExpandTo8(pictures->palette, palette8);
    std::vector<std::vector<uint8_t>> pixels;
    // pixels owns the memory that images only points into, so it has to live until both files
    // below are built.
    pixels.reserve(6);
    IconFileImage images[6];
    char reason[256];
    for (int i = 0; i < 6; ++i) {
        const int32_t side = kPicturesIconSides[i];
        pixels.emplace_back(size_t(side) * side);
        Pictures_BuildIcon(pictures, side, pixels.back().data());
        images[i] = IconFileImage{side, pixels.back().data()};
        const std::string path = std::string(dir) + "/vorn-" + std::to_string(side) + ".png";
        if (!Png_WriteIndexed(path.c_str(), side, side, images[i].pixels, palette8, reason, sizeof reason)) {
            Tool_Fail("%s", reason);
            return false;
        }
        std::printf("%s: the icon, %dx%d\n", path.c_str(), int(side), int(side));
    }
    uint32_t size = 0;
    uint8_t* ico = IconFile_Build(images, 6, palette8, &size, reason, sizeof reason);
    if (!ico) {
        Tool_Fail("%s", reason);
        return false;
    }
    const std::string icoPath = std::string(dir) + "/vorn.ico";
    const bool icoWritten = Tool_WriteFile(icoPath.c_str(), ico, size, reason, sizeof reason);
    // Freed before the result is tested, so success and failure share one release; the error text
    // is in reason and is not affected.
    Mem_Free(ico);
    if (!icoWritten) {
        Tool_Fail("%s", reason);
        return false;
    }
    std::printf("%s: %u bytes\n", icoPath.c_str(), size);
    // Index 3 must be the PICTURES_ICON_SIZE entry of kPicturesIconSides. Reordering that table
    // would give this entry pixels of the wrong size.
    const ImageFileSource entry = {"icon", IMAGE_FLAG_PICTURE, PICTURES_ICON_SIZE, PICTURES_ICON_SIZE, images[3].pixels};
    uint8_t* dil = ImageFile_Build(pictures->palette, &entry, 1, &size, reason, sizeof reason);
    if (!dil) {
        Tool_Fail("%s", reason);
        return false;
    }
    const std::string dilPath = std::string(dir) + "/icon.dil";
    const bool dilWritten = Tool_WriteFile(dilPath.c_str(), dil, size, reason, sizeof reason);
    Mem_Free(dil);
    if (!dilWritten) {
        Tool_Fail("%s", reason);
        return false;
    }
    std::printf("%s: 1 entry, %u bytes\n", dilPath.c_str(), size);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Tool_Begin("vorn-gen-pictures", kUsage);
    if (Tool_WantsHelp(argc, argv)) return Tool_PrintUsage();
    if (Tool_WantsVersion(argc, argv)) return Tool_PrintVersion();
    const char* preview = nullptr;
    const char* icon = nullptr;
    const char* icons = nullptr;
    // The parser stores each value through these pointers; one left null means the option was not
    // given.
    const ToolOption options[] = {{"--preview", "a DIR", &preview, nullptr},
                                  {"--icon", "an OUT.png", &icon, nullptr},
                                  {"--icons", "a DIR", &icons, nullptr}};
    std::vector<char*> operands;
    if (!Tool_ParseArguments(nullptr, argc - 1, argv + 1, options, 3, &operands)) return 1;
    if (operands.empty()) return Tool_UsageError("no OUT.dil given");
    if (operands.size() > 1) return Tool_UsageError("unexpected argument '%s' (one OUT.dil only)", operands[1]);
    const char* out = operands[0];
    // Both folders are checked before anything is built, so a mistyped one leaves no partial
    // output.
    if (preview && !IsFolder(preview)) return Tool_Fail("--preview '%s' is not an existing folder; nothing written", preview);
    if (icons && !IsFolder(icons)) return Tool_Fail("--icons '%s' is not an existing folder; nothing written", icons);
    // Every return below this line has to free the block.
    Pictures* pictures = static_cast<Pictures*>(Mem_Alloc(sizeof(Pictures)));
    Pictures_Build(pictures);
    uint32_t size = 0;
    uint8_t* file = Pictures_BuildFile(pictures, &size);
    char reason[256];
    const bool written = Tool_WriteFile(out, file, size, reason, sizeof reason);
    Mem_Free(file);
    if (!written) {
        Mem_Free(pictures);
        return Tool_Fail("%s", reason);
    }
    std::printf("%s: 3 entries, %u bytes\n", out, size);
    if (icons && !WriteIcons(pictures, icons)) {
        Mem_Free(pictures);
        return 1;
    }
    if (icon) {
        uint8_t pixels[PICTURES_ICON_SIZE * PICTURES_ICON_SIZE];
        uint8_t palette8[768];
        Pictures_BuildIcon(pictures, PICTURES_ICON_SIZE, pixels);
        Palette_ExpandTo8(pictures->palette, palette8);
        if (!Png_WriteIndexed(icon, PICTURES_ICON_SIZE, PICTURES_ICON_SIZE, pixels, palette8, reason, sizeof reason)) {
            Mem_Free(pictures);
            return Tool_Fail("%s", reason);
        }
        std::printf("%s: the icon, %dx%d\n", icon, int(PICTURES_ICON_SIZE), int(PICTURES_ICON_SIZE));
    }
    const bool ok = !preview || Preview(pictures, preview);
    Mem_Free(pictures);
    return ok ? 0 : 1;
}
