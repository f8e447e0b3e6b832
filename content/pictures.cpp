// The pictures of "muck.dil": palette, lighting table, background and title card.
//
// Everything is computed from integer hashes and float arithmetic without any random state,
// so two builds give the same bytes. The background is a height field (warped cells with
// domes, pores and fine noise), shaded by a fixed light from the top left into albedo, with
// the material (ramp) chosen per cell and per crevice. The title card is the same surface lit
// by the glow of the letters, through the same lighting table, with the letters on top.
#include "content/pictures.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/mem.h"
#include "video/image_file.h"
#include "video/video.h"

namespace {

const int kWidth = 320;
const int kHeight = 200;
const int kPixels = kWidth * kHeight;

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
float Mix(float a, float b, float t) { return a + (b - a) * t; }
float SmoothStep(float edge0, float edge1, float v) {
    const float t = Clamp01((v - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}


uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

float Hash01(int32_t x, int32_t y, uint32_t seed) { return float(Hash(x, y, seed) >> 8) * (1.0f / 16777216.0f); }

float ValueNoise(float x, float y, uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = int32_t(fx), iy = int32_t(fy);
    float tx = x - fx, ty = y - fy;
    tx = tx * tx * (3.0f - 2.0f * tx);
    ty = ty * ty * (3.0f - 2.0f * ty);
    const float a = Hash01(ix, iy, seed), b = Hash01(ix + 1, iy, seed);
    const float c = Hash01(ix, iy + 1, seed), d = Hash01(ix + 1, iy + 1, seed);
    return Mix(Mix(a, b, tx), Mix(c, d, tx), ty);
}

// Octaves of value noise, 0 … 1; each octave turned a little so the lattice does not show.
float Fbm(float x, float y, int octaves, uint32_t seed) {
    float sum = 0.0f, amplitude = 0.5f, total = 0.0f;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * ValueNoise(x, y, seed + uint32_t(i) * 101u);
        total += amplitude;
        const float nx = x * 1.6f - y * 1.2f, ny = x * 1.2f + y * 1.6f;  // × 2, turned by 37°
        x = nx + 17.3f;
        y = ny + 5.1f;
        amplitude *= 0.5f;
    }
    return sum / total;
}

struct Cell {
    float f1, f2;   // distances to the nearest and second-nearest feature point, in cell units
    uint32_t id;    // hash of the nearest point's cell
    float px, py;   // the nearest point
};

Cell Worley(float x, float y, uint32_t seed) {
    const int32_t ix = int32_t(std::floor(x)), iy = int32_t(std::floor(y));
    Cell cell{1e9f, 1e9f, 0, 0.0f, 0.0f};
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int32_t cx = ix + dx, cy = iy + dy;
            const float px = float(cx) + Hash01(cx, cy, seed);
            const float py = float(cy) + Hash01(cx, cy, seed + 1);
            const float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
            if (d < cell.f1) {
                cell.f2 = cell.f1;
                cell.f1 = d;
                cell.id = Hash(cx, cy, seed + 2);
                cell.px = px;
                cell.py = py;
            } else if (d < cell.f2) {
                cell.f2 = d;
            }
        }
    return cell;
}

// Cells of two sizes: the points of a coarse grid everywhere and those of a fine grid where
// a slow noise says the tissue is dense, so that big and small cells grow side by side.
// Coordinates in pixels; distances come back in units of the nearest point's own grid.
Cell Tissue(float x, float y) {
    const float coarse = 30.0f, fine = 13.0f;
    float f1 = 1e9f, f2 = 1e9f, scale = coarse;
    Cell cell{0.0f, 0.0f, 0, 0.0f, 0.0f};
    for (int grid = 0; grid < 2; ++grid) {
        const float size = grid == 0 ? coarse : fine;
        const uint32_t seed = grid == 0 ? 21u : 23u;
        const int reach = grid == 0 ? 1 : 3;
        const int32_t ix = int32_t(std::floor(x / size)), iy = int32_t(std::floor(y / size));
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                const int32_t cx = ix + dx, cy = iy + dy;
                const float px = (float(cx) + Hash01(cx, cy, seed)) * size;
                const float py = (float(cy) + Hash01(cx, cy, seed + 1)) * size;
                if (grid == 1 && Fbm(px / 80.0f, py / 80.0f, 2, 99) < 0.56f) continue;
                const float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
                if (d < f1) {
                    f2 = f1;
                    f1 = d;
                    scale = size;
                    cell.id = Hash(cx, cy, seed + 2);
                    cell.px = px;
                    cell.py = py;
                } else if (d < f2) {
                    f2 = d;
                }
            }
    }
    cell.f1 = f1 / scale;
    cell.f2 = f2 / scale;
    return cell;
}

// 4 × 4 ordered dither, -0.5 … 0.5 of a level, so that smooth slopes do not band.
float Dither(int x, int y) {
    static const uint8_t kBayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    return (float(kBayer[(y & 3) * 4 + (x & 3)]) + 0.5f) / 16.0f - 0.5f;
}

uint8_t Level(float value, int x, int y) {
    const float level = value * 63.0f + Dither(x, y);
    if (level <= 0.0f) return 0;
    if (level >= 63.0f) return 63;
    return uint8_t(level + 0.5f);
}


struct Stop {
    float at;
    uint8_t r, g, b;
};

const Stop kRamps[PICTURES_RAMPS][8] = {
    // silt: the wet blue-green surface
    {{0.00f, 0, 0, 0}, {0.12f, 3, 14, 15}, {0.30f, 10, 44, 44}, {0.50f, 24, 92, 80}, {0.68f, 60, 146, 112},
     {0.82f, 150, 206, 150}, {0.93f, 226, 242, 200}, {1.00f, 255, 255, 244}},
    // ember: the veins, and the title's letters
    {{0.00f, 0, 0, 0}, {0.12f, 22, 5, 2}, {0.30f, 66, 18, 6}, {0.50f, 140, 48, 10}, {0.68f, 214, 104, 26},
     {0.82f, 247, 170, 70}, {0.93f, 255, 228, 156}, {1.00f, 255, 251, 234}},
    // mud: olive-brown clusters
    {{0.00f, 0, 0, 0}, {0.12f, 13, 10, 4}, {0.30f, 40, 32, 14}, {0.50f, 88, 72, 34}, {0.68f, 146, 126, 66},
     {0.82f, 204, 190, 120}, {0.93f, 240, 234, 190}, {1.00f, 255, 253, 240}},
    // bone: pale, cold cells
    {{0.00f, 0, 0, 0}, {0.12f, 6, 9, 15}, {0.30f, 22, 33, 52}, {0.50f, 54, 80, 110}, {0.68f, 112, 146, 178},
     {0.82f, 180, 205, 224}, {0.93f, 232, 241, 248}, {1.00f, 255, 255, 255}},
};

void BuildRampPalette(const Stop (*ramps)[8], uint8_t* palette) {
    for (int ramp = 0; ramp < PICTURES_RAMPS; ++ramp)
        for (int level = 0; level < PICTURES_LEVELS; ++level) {
            const float t = float(level) / 63.0f;
            const Stop* stops = ramps[ramp];
            int k = 0;
            while (k < 6 && t > stops[k + 1].at) ++k;
            const Stop& a = stops[k];
            const Stop& b = stops[k + 1];
            const float u = SmoothStep(0.0f, 1.0f, (t - a.at) / (b.at - a.at));
            uint8_t* out = palette + 3 * (ramp * PICTURES_LEVELS + level);
            const float rgb[3] = {Mix(a.r, b.r, u), Mix(a.g, b.g, u), Mix(a.b, b.b, u)};
            for (int c = 0; c < 3; ++c) out[c] = uint8_t(rgb[c] * 63.0f / 255.0f + 0.5f);
        }
}


const float kShoulder = 0.78f, kTop = 0.96f;

void BuildLightingTable(uint8_t* lut) {
    // The effect's light mostly lives between 3 (the residue the blur leaves everywhere) and
    // about 40 (the heart of the cloud): the curve keeps the residue dark and opens up through
    // that range, so the script can keep the cloud thin enough that stamps rarely push the
    // light past 63, where the blur's carry drops a pixel to black. Near the top a shoulder
    // bends it under every ramp's last level, so the densest light is hot but never a flat
    // pure white, and the heat lifts dark pores too, so no black specks sit in a lit patch.
    for (int light = 0; light < 64; ++light) {
        const float l = float(light);
        const float diffuse = 1.5f * std::pow(std::fmax(l - 4.0f, 0.0f) / 26.0f, 1.6f);
        const float heat = SmoothStep(18.0f, 44.0f, l);
        const float hot = 0.8f * heat * heat;
        for (int column = 0; column < 256; ++column) {
            const int ramp = column / PICTURES_LEVELS;
            const float albedo = float(column % PICTURES_LEVELS) / 63.0f;
            float value = 0.08f * albedo + albedo * diffuse + hot * (0.5f + 0.5f * albedo);
            if (value > kShoulder) value = kShoulder + (kTop - kShoulder) * (1.0f - std::exp(-(value - kShoulder) / (kTop - kShoulder)));
            float level = value * 63.0f + 0.5f;
            if (level > 62.0f) level = 62.0f;
            lut[light * 256 + column] = uint8_t(ramp * PICTURES_LEVELS + int(level));
        }
    }
}


// The background's tissue over a field of width × height pixels whose top-left corner stands at
// (left, top) of the tissue's plane: the screen's picture is the field at the origin.
void BuildTissue(uint8_t* background, int kWidth, int kHeight, float left, float top) {
    const size_t kPixels = size_t(kWidth) * kHeight;
    std::vector<float> height(kPixels), edge(kPixels), channel(kPixels), large(kPixels);
    std::vector<uint8_t> material(kPixels);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float px = float(x) + left, py = float(y) + top;
            // Warped cells, so that they grow like tissue rather than tile like stones.
            const float wx = px + 44.0f * (Fbm(px / 70.0f, py / 70.0f, 3, 11) - 0.5f);
            const float wy = py + 44.0f * (Fbm(px / 70.0f + 5.2f, py / 70.0f + 1.3f, 3, 12) - 0.5f);
            const Cell big = Tissue(wx, wy);
            const Cell small = Worley(px / 7.5f, py / 7.5f, 33);
            const float e = big.f2 - big.f1;
            // Rounded, not faceted: the distance to the cell's point shapes the top.
            const float dome = 0.6f * std::sqrt(SmoothStep(0.0f, 0.6f, e)) + 0.4f * Clamp01(1.0f - 1.3f * big.f1 * big.f1);
            const float pore = SmoothStep(0.0f, 0.45f, small.f2 - small.f1);
            const float detail = Fbm(px / 9.0f, py / 9.0f, 4, 44);
            const size_t i = size_t(y) * kWidth + x;
            height[i] = dome + 0.16f * pore * dome + 0.22f * detail;
            edge[i] = e;
            // How wide and how bright the channel between the cells runs here.
            channel[i] = Fbm(px / 45.0f, py / 45.0f, 3, 66);
            large[i] = Fbm(px / 110.0f, py / 110.0f, 3, 55);
            // Materials come in clusters: a region decides, the cell's own hash breaks it up.
            const float region = Fbm(big.px / 90.0f, big.py / 90.0f, 2, 88);
            const float pick = region + 0.25f * (float(big.id >> 8) * (1.0f / 16777216.0f) - 0.5f);
            material[i] = uint8_t(pick > 0.66f ? PICTURES_RAMP_MUD : (pick < 0.30f ? PICTURES_RAMP_BONE : PICTURES_RAMP_SILT));
        }
    // Light from the top left, a little in front.
    const float lx = -0.55f, ly = -0.6f, lz = 0.58f;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const size_t i = size_t(y) * kWidth + x;
            const size_t xl = x > 0 ? i - 1 : i, xr = x < kWidth - 1 ? i + 1 : i;
            const size_t yu = y > 0 ? i - kWidth : i, yd = y < kHeight - 1 ? i + kWidth : i;
            const float gx = (height[xr] - height[xl]) * 6.0f, gy = (height[yd] - height[yu]) * 6.0f;
            const float inv = 1.0f / std::sqrt(gx * gx + gy * gy + 1.0f);
            const float nx = -gx * inv, ny = -gy * inv, nz = inv;
            const float shade = Clamp01(nx * lx + ny * ly + nz * lz);
            // Wet glint: the mirror direction of the light against a viewer straight ahead.
            const float rz = 2.0f * (nx * lx + ny * ly + nz * lz) * nz - lz;
            const float glint = std::pow(Clamp01(rz), 18.0f);

            const float width = 0.02f + 0.16f * SmoothStep(0.3f, 0.75f, channel[i]);
            const float crevice = 1.0f - SmoothStep(width * 0.4f, width, edge[i]);
            const float variation = 0.7f + 0.6f * large[i];
            int ramp;
            float albedo;
            if (crevice > 0.5f) {
                // Channels: glow brightest along their middle, dark where they meet the cells.
                ramp = PICTURES_RAMP_EMBER;
                const float glow = 0.15f + 0.75f * SmoothStep(0.35f, 0.8f, channel[i]);
                albedo = glow * (0.45f + 0.55f * (crevice - 0.5f) * 2.0f) * variation;
            } else {
                ramp = material[i];
                const float rim = SmoothStep(0.0f, 0.5f, (0.5f - crevice) * 2.0f);
                albedo = (0.2f + 0.7f * shade) * variation * (0.35f + 0.65f * rim) + 0.35f * glint;
            }
            background[i] = uint8_t(ramp * PICTURES_LEVELS + Level(albedo * 0.8f, x, y));
        }
}


void BuildBackground(uint8_t* background) { BuildTissue(background, kWidth, kHeight, 0.0f, 0.0f); }

// Our own font: the four letters we need, on a 24 × 30 grid, drawn by hand (stems six cells
// wide, corners cut at 45°, a spur where the arches leave the stems). Rendered smooth (the grid
// seen through a cubic B-spline) and bevelled.
const char* const kGlyphV[30] = {
    "#######..........#######", "#######..........#######", "#######..........#######",
    ".#######........#######.", ".#######........#######.", ".#######........#######.",
    "..#######......#######..", "..#######......#######..", "..#######......#######..",
    "...#######....#######...", "...#######....#######...", "...#######....#######...",
    "....#######..#######....", "....#######..#######....", "....#######..#######....",
    ".....##############.....", ".....##############.....", ".....##############.....",
    "......############......", "......############......", "......############......",
    ".......##########.......", ".......##########.......", ".......##########.......",
    "........########........", "........########........", "........########........",
    "........########........", "........########........", "........########........",
};
const char* const kGlyphO[30] = {
    "....################....", "...##################...", "..####################..",
    ".######################.", "########################", "########################",
    "#########......#########", "########........########", "#######..........#######",
    "######............######", "######............######", "######............######",
    "######............######", "######............######", "######............######",
    "######............######", "######............######", "######............######",
    "######............######", "######............######", "######............######",
    "#######..........#######", "########........########", "#########......#########",
    "########################", "########################", ".######################.",
    "..####################..", "...##################...", "....################....",
};
const char* const kGlyphR[30] = {
    "######..############....", "######.##############...", "######################..",
    "#######################.", "########################", "########################",
    "#########.......########", "########........########", "#######.........########",
    "######...........#######", "######..................", "######..................",
    "######..................", "######..................", "######..................",
    "######..................", "######..................", "######..................",
    "######..................", "######..................", "######..................",
    "######..................", "######..................", "######..................",
    "######..................", "######..................", "######..................",
    "######..................", "######..................", "######..................",
};
const char* const kGlyphN[30] = {
    "######..############....", "######.##############...", "######################..",
    "#######################.", "########################", "########################",
    "#########......#########", "########........########", "#######..........#######",
    "######............######", "######............######", "######............######",
    "######............######", "######............######", "######............######",
    "######............######", "######............######", "######............######",
    "######............######", "######............######", "######............######",
    "######............######", "######............######", "######............######",
    "######............######", "######............######", "######............######",
    "######............######", "######............######", "######............######",
};

const int kGlyphColumns = 24, kGlyphRows = 30;
const float kUnit = 2.5f;                 // pixels per grid cell
const int kGap = 12;                      // pixels between letters
const int kTextTop = 50;

// Squared Euclidean distance transform in one dimension (lower envelope of parabolas).
void DistanceLine(const float* f, float* d, int n, int* v, float* z) {
    int k = 0;
    v[0] = 0;
    z[0] = -1e20f;
    z[1] = 1e20f;
    for (int q = 1; q < n; ++q) {
        float s = ((f[q] + float(q * q)) - (f[v[k]] + float(v[k] * v[k]))) / float(2 * q - 2 * v[k]);
        while (s <= z[k]) {
            --k;
            s = ((f[q] + float(q * q)) - (f[v[k]] + float(v[k] * v[k]))) / float(2 * q - 2 * v[k]);
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = 1e20f;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < float(q)) ++k;
        d[q] = float((q - v[k]) * (q - v[k])) + f[v[k]];
    }
}

// Distance in pixels from each pixel to the nearest pixel where mask is set.
void DistanceTo(const std::vector<uint8_t>& mask, std::vector<float>* distance) {
    const float inf = 1e10f;
    std::vector<float> grid(kPixels), line(kWidth), out(kWidth), z(kWidth + 1);
    std::vector<int> v(kWidth);
    for (int i = 0; i < kPixels; ++i) grid[i] = mask[i] ? 0.0f : inf;
    for (int x = 0; x < kWidth; ++x) {
        for (int y = 0; y < kHeight; ++y) line[y] = grid[y * kWidth + x];
        DistanceLine(line.data(), out.data(), kHeight, v.data(), z.data());
        for (int y = 0; y < kHeight; ++y) grid[y * kWidth + x] = out[y];
    }
    for (int y = 0; y < kHeight; ++y) {
        DistanceLine(&grid[y * kWidth], out.data(), kWidth, v.data(), z.data());
        for (int x = 0; x < kWidth; ++x) grid[y * kWidth + x] = out[x];
    }
    distance->resize(kPixels);
    for (int i = 0; i < kPixels; ++i) (*distance)[i] = std::sqrt(grid[i]);
}

float GlyphCell(const char* const* glyph, int column, int row) {
    if (column < 0 || row < 0 || column >= kGlyphColumns || row >= kGlyphRows) return 0.0f;
    return glyph[row][column] == '#' ? 1.0f : 0.0f;
}

// Cubic B-spline weight at distance t (in cells) from a cell's centre.
float BSpline(float t) {
    t = std::fabs(t);
    if (t >= 2.0f) return 0.0f;
    if (t >= 1.0f) return (2.0f - t) * (2.0f - t) * (2.0f - t) / 6.0f;
    return (4.0f - 6.0f * t * t + 3.0f * t * t * t) / 6.0f;
}

// The smooth letter shape at a point in grid units: the grid seen through a cubic B-spline,
// which rounds the corners and straightens the stairs of the diagonals; inside where ≥ 0.5.
float GlyphSample(const char* const* glyph, float gx, float gy) {
    // Wider than one cell, so that the three-row stairs of the v's diagonals come out straight.
    const float scale = 1.7f;
    const int ix = int(std::floor(gx)), iy = int(std::floor(gy));
    float sum = 0.0f, total = 0.0f;
    for (int row = iy - 4; row <= iy + 4; ++row) {
        const float wy = BSpline((gy - (float(row) + 0.5f)) / scale);
        for (int column = ix - 4; column <= ix + 4; ++column) {
            const float w = wy * BSpline((gx - (float(column) + 0.5f)) / scale);
            sum += w * GlyphCell(glyph, column, row);
            total += w;
        }
    }
    return sum / total;
}


// The credits' font: 5 × 9 cells (ascenders in rows 0–1, x-height rows 2–6, descenders 7–8),
// drawn for the few characters the credits use.
struct SmallGlyph {
    char character;
    const char* rows[9];
};
const SmallGlyph kSmallFont[] = {
    {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####", ".....", "....."}},
    {'b', {"#....", "#....", "####.", "#...#", "#...#", "#...#", "####.", ".....", "....."}},
    {'c', {".....", ".....", ".###.", "#....", "#....", "#....", ".###.", ".....", "....."}},
    {'d', {"....#", "....#", ".####", "#...#", "#...#", "#...#", ".####", ".....", "....."}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###.", ".....", "....."}},
    {'f', {"..##.", ".#...", "####.", ".#...", ".#...", ".#...", ".#...", ".....", "....."}},
    {'i', {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###.", ".....", "....."}},
    {'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###.", ".....", "....."}},
    {'m', {".....", ".....", "##.#.", "#.#.#", "#.#.#", "#.#.#", "#.#.#", ".....", "....."}},
    {'n', {".....", ".....", "####.", "#...#", "#...#", "#...#", "#...#", ".....", "....."}},
    {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###.", ".....", "....."}},
    {'p', {".....", ".....", "####.", "#...#", "#...#", "#...#", "####.", "#....", "#...."}},
    {'r', {".....", ".....", "#.##.", "##...", "#....", "#....", "#....", ".....", "....."}},
    {'s', {".....", ".....", ".####", "#....", ".###.", "....#", "####.", ".....", "....."}},
    {'t', {".#...", ".#...", "####.", ".#...", ".#...", ".#...", "..##.", ".....", "....."}},
    {'u', {".....", ".....", "#...#", "#...#", "#...#", "#...#", ".####", ".....", "....."}},
    {'v', {".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#..", ".....", "....."}},
    {'w', {".....", ".....", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#.", ".....", "....."}},
    {'y', {".....", ".....", "#...#", "#...#", "#...#", "#...#", ".####", "....#", ".###."}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###.", ".....", "....."}},
    {'2', {".###.", "#...#", "....#", "..##.", ".#...", "#....", "#####", ".....", "....."}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####.", ".....", "....."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###.", ".....", "....."}},
    {',', {".....", ".....", ".....", ".....", ".....", ".....", "..#..", "..#..", ".#..."}},
    {'x', {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", ".....", "....."}},  // the "×"
};
const int kSmallAdvance = 6, kSmallRows = 9;

const SmallGlyph* FindSmallGlyph(char c) {
    for (const SmallGlyph& glyph : kSmallFont)
        if (glyph.character == c) return &glyph;
    return nullptr;  // a space
}

// One centred line of the credits at row `top`: pale bone letters over a dark drop shadow.
void DrawCredit(uint8_t* title, const char* text, int top, float brightness) {
    const int width = int(std::strlen(text)) * kSmallAdvance - 1;
    const int left = (kWidth - width) / 2;
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; text[k]; ++k) {
            const SmallGlyph* glyph = FindSmallGlyph(text[k]);
            if (!glyph) continue;
            for (int row = 0; row < kSmallRows; ++row)
                for (int column = 0; column < 5; ++column) {
                    if (glyph->rows[row][column] != '#') continue;
                    const int x = left + k * kSmallAdvance + column + (pass == 0 ? 1 : 0);
                    const int y = top + row + (pass == 0 ? 1 : 0);
                    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
                    const float level = pass == 0 ? 0.0f : brightness;
                    title[y * kWidth + x] = uint8_t(PICTURES_RAMP_BONE * PICTURES_LEVELS + Level(level, x, y));
                }
        }
}

void BuildTitle(const uint8_t* background, const uint8_t* lut, uint8_t* title) {
    const char* const* const kWord[4] = {kGlyphV, kGlyphO, kGlyphR, kGlyphN};
    const int glyphWidth = int(kGlyphColumns * kUnit);
    const int textWidth = 4 * glyphWidth + 3 * kGap;
    const int left = (kWidth - textWidth) / 2;
    const int textHeight = int(kGlyphRows * kUnit);

    // The letters' mask, 4 × 4 samples per pixel, set where at least half is covered.
    std::vector<uint8_t> inside(kPixels, 0), outside(kPixels, 1);
    for (int y = kTextTop - 2; y < kTextTop + textHeight + 2; ++y)
        for (int x = left - 2; x < left + textWidth + 2; ++x) {
            const int letter = (x - left) / (glyphWidth + kGap);
            if (x < left || letter > 3) continue;
            const int x0 = left + letter * (glyphWidth + kGap);
            int covered = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    const float gx = (float(x - x0) + (float(sx) + 0.5f) / 4.0f) / kUnit;
                    const float gy = (float(y - kTextTop) + (float(sy) + 0.5f) / 4.0f) / kUnit;
                    covered += GlyphSample(kWord[letter], gx, gy) >= 0.5f;
                }
            if (covered >= 8) {
                inside[y * kWidth + x] = 1;
                outside[y * kWidth + x] = 0;
            }
        }
    std::vector<float> toLetter, toEdge;
    DistanceTo(inside, &toLetter);   // 0 inside the letters
    DistanceTo(outside, &toEdge);    // 0 outside: depth into a letter

    // The shadow: the letters' mask moved down and right.
    std::vector<uint8_t> shadowMask(kPixels, 0);
    for (int y = 4; y < kHeight; ++y)
        for (int x = 3; x < kWidth; ++x) shadowMask[y * kWidth + x] = inside[(y - 4) * kWidth + x - 3];
    std::vector<float> toShadow;
    DistanceTo(shadowMask, &toShadow);

    // Under the word: a thin rule of the letters' metal with a small diamond in its middle,
    // tapering toward its ends.
    const float ruleY = float(kTextTop + textHeight + 16);
    const float ruleHalf = float(textWidth) * 0.42f;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int i = y * kWidth + x;
            const float px = float(x), py = float(y);
            if (inside[i]) {
                // Letter face: ember metal, pale gold at the top to deep orange at the foot,
                // with a sheen across; a bevel lit from the top left; a dark seam at the edge.
                const float depth = toEdge[i];
                const float bevel = 4.5f;
                const float v = (py - float(kTextTop)) / float(textHeight);
                const float sheen = 0.12f * std::exp(-(v - 0.28f) * (v - 0.28f) / 0.006f);
                float level = 0.84f - 0.36f * v + sheen + 0.05f * (Fbm(px / 5.0f, py / 5.0f, 2, 77) - 0.5f);
                if (depth < bevel) {
                    const int xl = x > 0 ? i - 1 : i, xr = x < kWidth - 1 ? i + 1 : i;
                    const int yu = y > 0 ? i - kWidth : i, yd = y < kHeight - 1 ? i + kWidth : i;
                    // The bevel's height is the depth, capped: its slope faces out of the letter.
                    const float gx = (std::fmin(toEdge[xr], bevel) - std::fmin(toEdge[xl], bevel)) * 0.5f;
                    const float gy = (std::fmin(toEdge[yd], bevel) - std::fmin(toEdge[yu], bevel)) * 0.5f;
                    const float lit = gx * 0.7071f + gy * 0.7071f;   // slope toward the bottom right faces the top left
                    level += 0.45f * lit;
                    if (depth < 1.5f) level *= 0.45f + 0.55f * depth / 1.5f;
                }
                title[i] = uint8_t(PICTURES_RAMP_EMBER * PICTURES_LEVELS + Level(Clamp01(level), x, y));
                continue;
            }
            const float along = std::fabs(px - 160.0f) / ruleHalf;
            const float across = std::fabs(py - ruleY);
            const float diamond = std::fabs(px - 160.0f) + across;
            if (diamond <= 3.5f || (along < 1.0f && across < 0.5f)) {
                const float level = diamond <= 3.5f ? 0.95f - 0.12f * diamond / 3.5f : 0.55f + 0.35f * (1.0f - along);
                title[i] = uint8_t(PICTURES_RAMP_EMBER * PICTURES_LEVELS + Level(level, x, y));
                continue;
            }
            // The surface behind, lit by the glow of the letters and of the rule and by a wide
            // soft light, darkened under the letters' shadow, through the effect's own table.
            const float d = toLetter[i];
            float light = 4.0f + 22.0f * std::exp(-d / 6.0f) + 12.0f * std::exp(-d / 24.0f);
            const float sx = (px - 160.0f) / 150.0f, sy = (py - 90.0f) / 80.0f;
            light += 7.0f * std::exp(-(sx * sx + sy * sy) * 2.0f);
            if (along < 1.0f) light += (1.0f - along * along) * 16.0f * std::exp(-across / 3.0f);
            light += 14.0f * std::exp(-diamond / 3.0f);
            if (d < 1.5f) light *= 0.15f;   // a dark outline parts the letters from the veins
            else if (toShadow[i] < 1.0f) light *= 0.3f;
            else if (d < 14.0f) light *= 1.0f - 0.55f * std::exp(-toShadow[i] / 2.5f);
            int level = int(light + Dither(x, y));
            if (level < 0) level = 0;
            if (level > 63) level = 63;
            title[i] = lut[level * 256 + background[i]];
        }
    // The credits, under the rule. "x" is drawn as the multiplication sign.
    DrawCredit(title, "an audiovisual drift in 320 x 200", kTextTop + textHeight + 26, 0.86f);
    DrawCredit(title, "code, music and pictures made by its own tools", kTextTop + textHeight + 40, 0.72f);
    DrawCredit(title, "2026", kTextTop + textHeight + 56, 0.8f);
}

}  // namespace

void Pictures_Build(Pictures* pictures) {
    BuildRampPalette(kRamps, pictures->palette);
    BuildLightingTable(pictures->lightingLut);
    BuildBackground(pictures->background);
    // The backdrop: more of the same tissue, away from the screen's picture, for panning.
    BuildTissue(pictures->backdrop, PICTURES_BACKDROP_WIDTH, PICTURES_BACKDROP_HEIGHT, 700.0f, 300.0f);
    BuildTitle(pictures->background, pictures->lightingLut, pictures->title);
}

uint8_t* Pictures_BuildFile(const Pictures* pictures, uint32_t* size) {
    const ImageFileSource entries[4] = {
        {"background", IMAGE_FLAG_PICTURE, kWidth, kHeight, pictures->background},
        {"title", IMAGE_FLAG_PICTURE, kWidth, kHeight, pictures->title},
        {"lighting_lut", 0, 256, 64, pictures->lightingLut},
        {"backdrop", IMAGE_FLAG_PICTURE, PICTURES_BACKDROP_WIDTH, PICTURES_BACKDROP_HEIGHT, pictures->backdrop},
    };
    return ImageFile_Build(pictures->palette, entries, 4, size, nullptr, 0);
}

const int32_t kPicturesIconSides[6] = {16, 32, 48, 64, 128, 256};

void Pictures_BuildIcon(const Pictures* pictures, int32_t iconSide, uint8_t* icon) {
    // The square around the "v" of the title card: the word starts at 22, its letters are 60
    // pixels wide and 75 tall from kTextTop.
    const int side = 84, left = 22 + 30 - side / 2, top = kTextTop + 37 - side / 2;
    const int samples = 4;
    for (int y = 0; y < iconSide; ++y)
        for (int x = 0; x < iconSide; ++x) {
            int sum[3] = {0, 0, 0};
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    const int px = left + ((x * samples + sx) * side) / (iconSide * samples);
                    const int py = top + ((y * samples + sy) * side) / (iconSide * samples);
                    const uint8_t* rgb = pictures->palette + 3 * pictures->title[py * kWidth + px];
                    for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
                }
            int best = 0, bestDistance = 1 << 30;
            for (int i = 0; i < 256; ++i) {
                int distance = 0;
                for (int c = 0; c < 3; ++c) {
                    const int d = sum[c] - samples * samples * pictures->palette[3 * i + c];
                    distance += d * d;
                }
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = i;
                }
            }
            icon[y * iconSide + x] = uint8_t(best);
        }
}

void Pictures_Compose(const Pictures* pictures, const uint8_t* light, uint8_t* frame) {
    Video_ComposeBuffers(frame, light, pictures->background, pictures->lightingLut);
}

// What the other scenes' generators share with this one.
float Pictures_Fbm(float x, float y, int32_t octaves, uint32_t seed) { return Fbm(x, y, octaves, seed); }

PicturesCell Pictures_Worley(float x, float y, uint32_t seed) {
    const Cell cell = Worley(x, y, seed);
    return PicturesCell{cell.f1, cell.f2, cell.id};
}

float Pictures_SmoothStep(float edge0, float edge1, float v) { return SmoothStep(edge0, edge1, v); }

uint8_t Pictures_Level(float value, int32_t x, int32_t y) { return Level(value, x, y); }

void Pictures_BuildRampPalette(const PicturesStop (*ramps)[8], uint8_t* palette) {
    Stop stops[PICTURES_RAMPS][8];
    for (int r = 0; r < PICTURES_RAMPS; ++r)
        for (int k = 0; k < 8; ++k) stops[r][k] = Stop{ramps[r][k].at, ramps[r][k].r, ramps[r][k].g, ramps[r][k].b};
    BuildRampPalette(stops, palette);
}

void Pictures_BuildLightingTable(uint8_t* lut) { BuildLightingTable(lut); }
