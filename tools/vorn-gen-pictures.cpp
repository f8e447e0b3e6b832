// vorn-gen-pictures: writes "muck.dil" (palette, background, title card, lighting table), the
// same bytes on every run. With --preview DIR it also writes PNGs to look at: each entry, the
// palette, the table, and the background lit by a rough run of the particle light.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/mem.h"
#include "content/pictures.h"
#include "video/palette.h"
#include "video/png_io.h"

namespace {

const char kUsage[] =
    "usage: vorn-gen-pictures OUT.dil [--preview DIR]\n"
    "\n"
    "Writes the demo's image file: entry 0 \"background\" (320x200 lighting-table columns),\n"
    "entry 1 \"title\" (320x200 title card), entry 2 \"lighting_lut\" (64 light rows x 256).\n"
    "--preview DIR also writes PNGs of them, of the palette and of the background lit by a\n"
    "simulated particle cloud, into the existing folder DIR.\n";

bool WritePreview(const std::string& dir, const char* name, uint32_t width, uint32_t height, const uint8_t* pixels,
                  const uint8_t* palette8, uint32_t scale) {
    std::vector<uint8_t> scaled(size_t(width) * scale * height * scale);
    for (uint32_t y = 0; y < height * scale; ++y)
        for (uint32_t x = 0; x < width * scale; ++x) scaled[size_t(y) * width * scale + x] = pixels[(y / scale) * width + x / scale];
    const std::string path = dir + "/" + name;
    char reason[256];
    if (!Png_WriteIndexed(path.c_str(), width * scale, height * scale, scaled.data(), palette8, reason, sizeof reason)) {
        std::fprintf(stderr, "vorn-gen-pictures: %s\n", reason);
        return false;
    }
    std::printf("  %s\n", path.c_str());
    return true;
}

// A rough stand-in for the effect's light: a turning cloud of particles stamping light,
// smeared outward from the centre, blurred and decayed, frame after frame at 70 Hz.
struct SimParticle {
    float x, y, z, vx, vy, vz, life, initial;
};

struct Simulation {
    std::vector<uint8_t> buffers[2];   // 320 × 202 with guard rows
    int current;
    uint32_t seed;
    std::vector<SimParticle> particles;
};

float Sim_Unit(Simulation* sim) {
    sim->seed = sim->seed * 1103515245u + 12345u;
    return float((sim->seed >> 8) & 0xFFFF) / 65535.0f;
}

uint8_t* Sim_Light(Simulation* sim, int which) { return sim->buffers[which].data() + 320; }

// Each pixel averaged with the pixel halfway toward the centre, visited outward.
void Sim_RadialBlur(uint8_t* l) {
    auto blend = [l](int x, int y) {
        const int source = ((100 + y) / 2) * 320 + (160 + x) / 2;
        l[y * 320 + x] = uint8_t((l[source] + l[y * 320 + x]) >> 1);
    };
    for (int y = 99; y >= 1; --y)
        for (int x = 160; x < 320; ++x) blend(x, y);
    for (int y = 99; y >= 1; --y)
        for (int x = 159; x >= 0; --x) blend(x, y);
    for (int y = 100; y <= 198; ++y)
        for (int x = 159; x >= 0; --x) blend(x, y);
    for (int y = 100; y <= 198; ++y)
        for (int x = 160; x < 320; ++x) blend(x, y);
}

// Batches of batchSize every interval seconds, on a sphere growing to maxRadius: the shape of
// the start-up script's settings.
void Sim_Run(Simulation* sim, float seconds, int batchSize, float interval, float maxRadius) {
    for (auto& b : sim->buffers) b.assign(320 * 202, 0);
    sim->current = 0;
    sim->seed = 1;
    sim->particles.clear();
    const float dt = 1.0f / 70.0f;
    float spawnTimer = 0.0f, rotX = 0, rotY = 0, rotZ = 0, lifeCeiling = 1.1f;
    for (float t = 0; t < seconds; t += dt) {
        spawnTimer -= dt;
        if (spawnTimer < 0) {
            spawnTimer += interval;
            const float radius = 0.01f + maxRadius * std::sin(3.1415927f * std::fmin(t * 0.01f, 1.0f));
            for (int n = 0; n < batchSize; ++n) {
                SimParticle p;
                const float u = Sim_Unit(sim);
                p.life = p.initial = 1.0f + (lifeCeiling - 1.0f) * u;
                const float x = Sim_Unit(sim) * 2 - 1, y = Sim_Unit(sim) * 2 - 1, z = Sim_Unit(sim) * 2 - 1;
                const float length = std::sqrt(x * x + y * y + z * z) + 1e-6f;
                p.x = x / length * radius;
                p.y = y / length * radius;
                p.z = z / length * radius;
                p.vx = (Sim_Unit(sim) * 2 - 1) * 0.1f;
                p.vy = (Sim_Unit(sim) * 2 - 1) * 0.1f;
                p.vz = (Sim_Unit(sim) * 2 - 1) * 0.1f;
                sim->particles.push_back(p);
            }
        }
        lifeCeiling = std::fmin(lifeCeiling + dt, 5.0f);
        rotX += 8 * dt;
        rotY += 8 * dt;
        rotZ += 4 * dt;
        uint8_t* light = Sim_Light(sim, sim->current);
        const float ax = rotX * 0.0174533f, ay = rotY * 0.0174533f, az = rotZ * 0.0174533f;
        for (size_t i = 0; i < sim->particles.size();) {
            SimParticle& p = sim->particles[i];
            p.x += p.vx * dt;
            p.y += p.vy * dt;
            p.z += p.vz * dt;
            p.life -= dt;
            if (p.life < 0) {
                p = sim->particles.back();
                sim->particles.pop_back();
                continue;
            }
            // Turned about x, y and z, then 3 units in front of the viewer.
            const float y1 = p.y * std::cos(ax) - p.z * std::sin(ax), z1 = p.y * std::sin(ax) + p.z * std::cos(ax);
            const float x2 = p.x * std::cos(ay) + z1 * std::sin(ay), z2 = -p.x * std::sin(ay) + z1 * std::cos(ay);
            const float x3 = x2 * std::cos(az) - y1 * std::sin(az), y3 = x2 * std::sin(az) + y1 * std::cos(az);
            const float z = z2 + 3.0f;
            const int sx = int(160 + 256 * x3 / z), sy = int(100 - 256 * y3 / z);
            const float s = std::sin(3.1415927f * p.life / p.initial);
            ++i;
            if (sx < 0 || sx >= 312 || sy < 0 || sy >= 192) continue;
            const uint8_t a = uint8_t(int(s * 8)), b = uint8_t(int(s * 16));
            const uint8_t amounts[16] = {0, a, a, 0, a, b, b, a, a, b, b, a, 0, a, a, 0};
            for (int k = 0; k < 16; ++k) {
                uint8_t& v = light[(sy + k / 4) * 320 + sx + k % 4];
                if (amounts[k] && v < 55) v = uint8_t(v + amounts[k]);
            }
        }
        Sim_RadialBlur(light);
        uint8_t* next = Sim_Light(sim, 1 - sim->current);
        for (int i = 0; i < 64000; ++i) {
            const int average = ((light[i - 1] + light[i + 1] + light[i - 320] + light[i + 320]) >> 2) & 63;
            next[i] = uint8_t(average - (average >> 2));
        }
        sim->current = 1 - sim->current;
    }
}

bool Preview(const Pictures* pictures, const std::string& dir) {
    uint8_t palette8[768];
    Palette_ExpandTo8(pictures->palette, palette8);
    std::printf("previews:\n");
    bool ok = WritePreview(dir, "background.png", 320, 200, pictures->background, palette8, 2) &&
              WritePreview(dir, "title.png", 320, 200, pictures->title, palette8, 2) &&
              WritePreview(dir, "lighting_lut.png", 256, 64, pictures->lightingLut, palette8, 2);
    std::vector<uint8_t> ramps(256 * 16);
    for (int i = 0; i < 256 * 16; ++i) ramps[i] = uint8_t((i / 256) / 4 * 64 + (i % 256) / 4);
    ok = ok && WritePreview(dir, "palette.png", 256, 16, ramps.data(), palette8, 2);

    // Even light bands, 0 … 63 from left to right, over the background.
    std::vector<uint8_t> light(64000), frame(64000);
    for (int i = 0; i < 64000; ++i) light[i] = uint8_t((i % 320) * 64 / 320);
    Pictures_Compose(pictures, light.data(), frame.data());
    ok = ok && WritePreview(dir, "lit_bands.png", 320, 200, frame.data(), palette8, 2);

    const float times[3] = {4.0f, 12.0f, 30.0f};
    for (float seconds : times) {
        Simulation simulation;
        Sim_Run(&simulation, seconds, 20, 0.25f, 0.35f);
        const uint8_t* lit = Sim_Light(&simulation, simulation.current);
        Pictures_Compose(pictures, lit, frame.data());
        uint32_t histogram[256] = {};
        for (int i = 0; i < 64000; ++i) ++histogram[lit[i]];
        uint32_t below = 0, median = 0, p90 = 0, p99 = 0, top = 0;
        for (uint32_t level = 0; level < 256; ++level) {
            below += histogram[level];
            if (histogram[level]) top = level;
            if (!median && below >= 32000) median = level;
            if (!p90 && below >= 57600) p90 = level;
            if (!p99 && below >= 63360) p99 = level;
        }
        std::printf("  light after %.0f s: median %u, 90%% %u, 99%% %u, top %u, %zu particles\n", seconds, median,
                    p90, p99, top, simulation.particles.size());
        char name[64];
        std::snprintf(name, sizeof name, "lit_%02ds.png", int(seconds));
        ok = ok && WritePreview(dir, name, 320, 200, frame.data(), palette8, 2);
        uint8_t grey[768];
        for (int i = 0; i < 256; ++i) grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = uint8_t(i > 63 ? 255 : i * 4);
        std::snprintf(name, sizeof name, "light_%02ds.png", int(seconds));
        ok = ok && WritePreview(dir, name, 320, 200, lit, grey, 2);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* out = nullptr;
    const char* preview = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--preview") && i + 1 < argc) {
            preview = argv[++i];
        } else if (argv[i][0] != '-' && !out) {
            out = argv[i];
        } else {
            std::fprintf(stderr, "vorn-gen-pictures: unexpected argument '%s'\n\n%s", argv[i], kUsage);
            return 1;
        }
    }
    if (!out) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    Pictures* pictures = static_cast<Pictures*>(Mem_Alloc(sizeof(Pictures)));
    Pictures_Build(pictures);
    uint32_t size = 0;
    uint8_t* file = Pictures_BuildFile(pictures, &size);
    FILE* stream = std::fopen(out, "wb");
    const bool written = stream && std::fwrite(file, 1, size, stream) == size;
    const bool closed = stream && std::fclose(stream) == 0;
    Mem_Free(file);
    if (!written || !closed) {
        std::fprintf(stderr, "vorn-gen-pictures: cannot write '%s': %s\n", out, std::strerror(errno));
        Mem_Free(pictures);
        return 1;
    }
    std::printf("%s: 3 entries, %u bytes\n", out, size);
    const bool ok = !preview || Preview(pictures, preview);
    Mem_Free(pictures);
    return ok ? 0 : 1;
}
