// The scene effects' pictures. Every scene's palette is four ramps from black through two
// colours of its own to a near white, so the one lighting table serves them all.
//
// Seam: a wall of folded strata (bands of four materials bent by noise, pebbles in the soft
// layers, thin bright veins), shaded by a fixed light into albedo. Bore: two tiling textures for
// the passage's walls, ribs with cells between, and crystal facets. Roll: the closing page, a
// dark wall with the credits in bevelled letters of a proportional font drawn here.
#include "content/scenes.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "content/pictures.h"
#include "effects/bore.h"
#include "effects/facet.h"
#include "effects/roll.h"
#include "effects/seam.h"
#include "video/image_file.h"
#include "video/video.h"

namespace {

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// A ramp from black: a deep colour, a bright one, then a tinted white.
struct RampColours {
    uint8_t deep[3], bright[3];
};
void ScenePalette(const RampColours* ramps, uint8_t* palette) {
    PicturesStop stops[4][8];
    for (int r = 0; r < 4; ++r) {
        const uint8_t* d = ramps[r].deep;
        const uint8_t* b = ramps[r].bright;
        const float at[8] = {0.0f, 0.12f, 0.30f, 0.50f, 0.68f, 0.82f, 0.93f, 1.0f};
        const float deepShare[8] = {0.0f, 0.18f, 0.55f, 1.0f, 0.45f, 0.0f, 0.0f, 0.0f};
        const float brightShare[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.55f, 1.0f, 0.55f, 0.1f};
        for (int k = 0; k < 8; ++k) {
            const float white = k >= 6 ? (k == 6 ? 0.45f : 0.9f) : 0.0f;
            uint8_t c[3];
            for (int j = 0; j < 3; ++j) {
                const float v = deepShare[k] * d[j] + brightShare[k] * b[j] + white * 255.0f;
                c[j] = uint8_t(v > 255.0f ? 255.0f : v);
            }
            stops[r][k] = PicturesStop{at[k], c[0], c[1], c[2]};
        }
    }
    Pictures_BuildRampPalette(stops, palette);
}

std::vector<uint8_t> PaletteEntry(const RampColours* ramps) {
    std::vector<uint8_t> palette(768);
    ScenePalette(ramps, palette.data());
    return palette;
}

uint8_t Byte(int ramp, float albedo, int x, int y) { return uint8_t(ramp * 64 + Pictures_Level(albedo, x, y)); }

// A height field to albedo: the slope toward a light from the top left.
float Shade(const std::vector<float>& height, int width, int heightRows, int x, int y, float relief) {
    const int xl = x > 0 ? x - 1 : x, xr = x < width - 1 ? x + 1 : x;
    const int yu = y > 0 ? y - 1 : y, yd = y < heightRows - 1 ? y + 1 : y;
    const float gx = (height[y * width + xr] - height[y * width + xl]) * relief;
    const float gy = (height[yd * width + x] - height[yu * width + x]) * relief;
    const float inv = 1.0f / std::sqrt(gx * gx + gy * gy + 1.0f);
    return Clamp01((-gx * -0.55f - gy * -0.6f + 0.58f) * inv);
}

// ---- Seam

void BuildStrata(uint8_t* surface) {
    const int w = SEAM_SURFACE_WIDTH, h = SEAM_SURFACE_HEIGHT;
    std::vector<float> height(size_t(w) * h);
    std::vector<uint8_t> ramp(size_t(w) * h);
    std::vector<float> vein(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float px = float(x), py = float(y);
            // Folds: the layers' depth bent by two scales of noise.
            const float fold = 70.0f * Pictures_Fbm(px / 260.0f, py / 260.0f, 3, 301) +
                               14.0f * Pictures_Fbm(px / 40.0f, py / 40.0f, 2, 302) + 0.18f * px;
            const float depth = py + fold;
            const float layer = depth / 23.0f;
            const int band = int(std::floor(layer));
            const float inBand = layer - float(band);
            const uint32_t kind = uint32_t(band * 2654435761u) >> 29;  // 0 … 7
            const int material = kind < 3 ? 0 : kind < 5 ? 2 : kind < 7 ? 3 : 1;
            float hgt = 0.55f + 0.25f * Pictures_SmoothStep(0.0f, 0.25f, inBand) * Pictures_SmoothStep(1.0f, 0.75f, inBand);
            hgt += 0.2f * Pictures_Fbm(px / 11.0f, py / 11.0f, 3, 303);
            if (material == 2) {  // pebbles in the soft layers
                const PicturesCell cell = Pictures_Worley(px / 9.0f, py / 9.0f, 304);
                hgt += 0.35f * Pictures_SmoothStep(0.55f, 0.1f, cell.f1);
            }
            const int i = y * w + x;
            height[i] = hgt;
            ramp[i] = uint8_t(material);
            const float v = std::fabs(Pictures_Fbm(px / 90.0f, py / 90.0f, 4, 305) - 0.5f);
            vein[i] = Pictures_SmoothStep(0.018f, 0.004f, v);
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            const float shade = Shade(height, w, h, x, y, 5.0f);
            const float grain = 0.75f + 0.5f * Pictures_Fbm(float(x) / 5.0f, float(y) / 5.0f, 2, 306);
            float albedo = (0.18f + 0.7f * shade) * grain * 0.8f;
            int r = ramp[i];
            if (vein[i] > 0.5f) {
                r = 1;  // the veins glow in the fourth ramp
                albedo = 0.55f + 0.4f * vein[i];
            }
            surface[i] = Byte(r, Clamp01(albedo), x, y);
        }
}

const RampColours kSeamPalettes[SEAM_SCENES][4] = {
    // opening: slate blue, teal, ice veins, moss
    {{{10, 30, 70}, {90, 150, 200}}, {{30, 80, 90}, {170, 240, 230}}, {{16, 50, 60}, {90, 180, 170}}, {{30, 40, 60}, {140, 160, 190}}},
    // pulse: copper, amber veins, rust, ash
    {{{90, 40, 20}, {230, 140, 70}}, {{120, 70, 10}, {255, 210, 90}}, {{80, 30, 16}, {200, 100, 60}}, {{60, 50, 44}, {190, 170, 150}}},
    // groove: violet, rose veins, plum, lilac
    {{{50, 20, 80}, {170, 110, 220}}, {{110, 20, 60}, {255, 140, 190}}, {{70, 20, 60}, {200, 90, 160}}, {{60, 50, 90}, {190, 170, 230}}},
};

uint8_t* BuildSeam(uint32_t* size) {
    std::vector<uint8_t> surface(size_t(SEAM_SURFACE_WIDTH) * SEAM_SURFACE_HEIGHT);
    BuildStrata(surface.data());
    std::vector<uint8_t> lut(16384);
    Pictures_BuildLightingTable(lut.data());
    const std::vector<uint8_t> p0 = PaletteEntry(kSeamPalettes[0]), p1 = PaletteEntry(kSeamPalettes[1]),
                               p2 = PaletteEntry(kSeamPalettes[2]);
    const ImageFileSource entries[] = {
        {"surface", IMAGE_FLAG_PICTURE, SEAM_SURFACE_WIDTH, SEAM_SURFACE_HEIGHT, surface.data()},
        {"lighting_lut", 0, 256, 64, lut.data()},
        {"palette_1", 0, 768, 1, p1.data()},
        {"palette_2", 0, 768, 1, p2.data()},
    };
    return ImageFile_Build(p0.data(), entries, 4, size, nullptr, 0);
}

// ---- Bore

// A hash of a lattice point on a torus of n × n cells, so that textures tile.
float Lattice(int x, int y, int n, uint32_t seed) {
    x = ((x % n) + n) % n;
    y = ((y % n) + n) % n;
    uint32_t v = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    v *= 0x297A2D39u;
    v ^= v >> 15;
    return float(v >> 8) / 16777216.0f;
}

// Tiling cellular noise: n × n cells over the texture; distances in cell units.
PicturesCell TileCell(float u, float v, int n, uint32_t seed) {
    const float x = u * float(n), y = v * float(n);
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    PicturesCell cell{1e9f, 1e9f, 0};
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int cx = ix + dx, cy = iy + dy;
            const float px = float(cx) + Lattice(cx, cy, n, seed), py = float(cy) + Lattice(cx, cy, n, seed + 1);
            const float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
            if (d < cell.f1) {
                cell.f2 = cell.f1;
                cell.f1 = d;
                cell.id = uint32_t(Lattice(cx, cy, n, seed + 2) * 16777216.0f);
            } else if (d < cell.f2) {
                cell.f2 = d;
            }
        }
    return cell;
}

// Tiling value noise of a few octaves, n cells at the first.
float TileNoise(float u, float v, int n, int octaves, uint32_t seed) {
    float sum = 0.0f, amplitude = 0.5f, total = 0.0f;
    for (int o = 0; o < octaves; ++o) {
        const float x = u * float(n), y = v * float(n);
        const int ix = int(std::floor(x)), iy = int(std::floor(y));
        float tx = x - float(ix), ty = y - float(iy);
        tx = tx * tx * (3.0f - 2.0f * tx);
        ty = ty * ty * (3.0f - 2.0f * ty);
        const float a = Lattice(ix, iy, n, seed + o), b = Lattice(ix + 1, iy, n, seed + o);
        const float c = Lattice(ix, iy + 1, n, seed + o), d = Lattice(ix + 1, iy + 1, n, seed + o);
        sum += amplitude * ((a + (b - a) * tx) * (1.0f - ty) + (c + (d - c) * tx) * ty);
        total += amplitude;
        amplitude *= 0.5f;
        n *= 2;
    }
    return sum / total;
}

void BuildWall(uint8_t* texture, int kind) {
    const int n = BORE_TEXTURE_SIZE;
    std::vector<float> height(size_t(n) * n);
    std::vector<uint8_t> ramp(size_t(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float u = float(x) / n, v = float(y) / n;
            float hgt;
            int r;
            if (kind == 0) {
                // Ribs across the passage (rows are depth), with cells of flesh between.
                const float rib = 0.5f + 0.5f * std::cos(2.0f * 3.14159265f * (v * 8.0f + 0.15f * TileNoise(u, v, 4, 2, 401)));
                const PicturesCell cell = TileCell(u, v, 12, 402);
                const float pad = Pictures_SmoothStep(0.0f, 0.35f, cell.f2 - cell.f1);
                hgt = 0.6f * std::pow(rib, 3.0f) + 0.3f * pad * (1.0f - rib) + 0.15f * TileNoise(u, v, 32, 3, 403);
                r = rib > 0.55f ? 3 : ((cell.id >> 20) & 1 ? 0 : 2);
                if (pad < 0.12f && rib < 0.4f) r = 1;  // glowing seams between the cells
            } else {
                // Crystal facets: flat cells at their own heights, sharp edges, frost on them.
                const PicturesCell cell = TileCell(u, v, 10, 411);
                const float facet = float(cell.id & 0xFFFF) / 65536.0f;
                const float edge = Pictures_SmoothStep(0.0f, 0.08f, cell.f2 - cell.f1);
                hgt = 0.4f * facet + 0.35f * edge + 0.1f * TileNoise(u, v, 64, 2, 412);
                r = edge < 0.5f ? 1 : (facet < 0.3f ? 0 : facet < 0.7f ? 3 : 2);
            }
            height[size_t(y) * n + x] = hgt;
            ramp[size_t(y) * n + x] = uint8_t(r);
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int i = y * n + x;
            // Wrapped neighbours, so the shading tiles too.
            const float gx = (height[y * n + (x + 1) % n] - height[y * n + (x + n - 1) % n]) * 6.0f;
            const float gy = (height[((y + 1) % n) * n + x] - height[((y + n - 1) % n) * n + x]) * 6.0f;
            const float inv = 1.0f / std::sqrt(gx * gx + gy * gy + 1.0f);
            const float shade = Clamp01((gx * 0.55f + gy * 0.6f + 0.58f) * inv);
            float albedo = 0.15f + 0.75f * shade;
            if (ramp[i] == 1) albedo = 0.7f;
            texture[i] = Byte(ramp[i], albedo * 0.85f, x, y);
        }
}

const RampColours kBorePalettes[3][4] = {
    // flesh: red, ember seams, bruise, bone
    {{{90, 14, 20}, {230, 90, 80}}, {{140, 60, 10}, {255, 200, 80}}, {{60, 16, 50}, {180, 80, 140}}, {{90, 70, 60}, {240, 210, 180}}},
    // ice: deep blue, cyan edges, steel, white-blue
    {{{10, 30, 90}, {80, 150, 240}}, {{10, 90, 110}, {120, 255, 250}}, {{30, 40, 60}, {130, 150, 180}}, {{40, 70, 110}, {190, 220, 255}}},
    // racing: acid green, gold edges, teal, sand
    {{{20, 70, 20}, {120, 230, 80}}, {{120, 90, 0}, {255, 230, 60}}, {{10, 60, 60}, {60, 200, 170}}, {{80, 70, 30}, {230, 210, 140}}},
};

uint8_t* BuildBore(uint32_t* size) {
    std::vector<uint8_t> t0(BORE_TEXTURE_SIZE * BORE_TEXTURE_SIZE), t1(BORE_TEXTURE_SIZE * BORE_TEXTURE_SIZE);
    BuildWall(t0.data(), 0);
    BuildWall(t1.data(), 1);
    std::vector<uint8_t> lut(16384);
    Pictures_BuildLightingTable(lut.data());
    const std::vector<uint8_t> p0 = PaletteEntry(kBorePalettes[0]), p1 = PaletteEntry(kBorePalettes[1]),
                               p2 = PaletteEntry(kBorePalettes[2]);
    const ImageFileSource entries[] = {
        {"texture_0", IMAGE_FLAG_PICTURE, BORE_TEXTURE_SIZE, BORE_TEXTURE_SIZE, t0.data()},
        {"texture_1", IMAGE_FLAG_PICTURE, BORE_TEXTURE_SIZE, BORE_TEXTURE_SIZE, t1.data()},
        {"lighting_lut", 0, 256, 64, lut.data()},
        {"palette_1", 0, 768, 1, p1.data()},
        {"palette_2", 0, 768, 1, p2.data()},
    };
    return ImageFile_Build(p0.data(), entries, 5, size, nullptr, 0);
}

// ---- Roll

// The page's own font: proportional letters on a grid nine cells tall (the x-height rows 2 … 6,
// capitals and ascenders from row 0, descenders to row 8), drawn here cell by cell; '#' is ink.
// A glyph is its rows joined by '|', each row as wide as the glyph.
struct PageGlyph {
    char c;
    const char* rows;
};
const PageGlyph kPageFont[] = {
    {'a', "....|....|.##.|...#|.###|#..#|.###|....|...."},
    {'b', "#...|#...|###.|#..#|#..#|#..#|###.|....|...."},
    {'c', "...|...|.##|#..|#..|#..|.##|...|..."},
    {'d', "...#|...#|.###|#..#|#..#|#..#|.###|....|...."},
    {'e', "....|....|.##.|#..#|####|#...|.##.|....|...."},
    {'f', ".##|#..|###|#..|#..|#..|#..|...|..."},
    {'g', "....|....|.###|#..#|#..#|#..#|.###|...#|.##."},
    {'h', "#...|#...|###.|#..#|#..#|#..#|#..#|....|...."},
    {'i', "#|.|#|#|#|#|#|.|."},
    {'j', ".#|..|.#|.#|.#|.#|.#|.#|#."},
    {'k', "#..|#..|#.#|#.#|##.|#.#|#.#|...|..."},
    {'l', "#.|#.|#.|#.|#.|#.|.#|..|.."},
    {'m', ".....|.....|####.|#.#.#|#.#.#|#.#.#|#.#.#|.....|....."},
    {'n', "....|....|###.|#..#|#..#|#..#|#..#|....|...."},
    {'o', "....|....|.##.|#..#|#..#|#..#|.##.|....|...."},
    {'p', "....|....|###.|#..#|#..#|#..#|###.|#...|#..."},
    {'q', "....|....|.###|#..#|#..#|#..#|.###|...#|...#"},
    {'r', "...|...|#.#|##.|#..|#..|#..|...|..."},
    {'s', "....|....|.###|#...|.##.|...#|###.|....|...."},
    {'t', "#..|#..|###|#..|#..|#..|.##|...|..."},
    {'u', "....|....|#..#|#..#|#..#|#..#|.###|....|...."},
    {'v', ".....|.....|#...#|#...#|.#.#.|.#.#.|..#..|.....|....."},
    {'w', ".....|.....|#...#|#...#|#.#.#|#.#.#|.#.#.|.....|....."},
    {'x', "....|....|#..#|#..#|.##.|#..#|#..#|....|...."},
    {'y', "....|....|#..#|#..#|#..#|#..#|.###|...#|.##."},
    {'z', "....|....|####|..#.|.#..|#...|####|....|...."},
    {'A', ".##.|#..#|#..#|####|#..#|#..#|#..#|....|...."},
    {'C', ".###|#...|#...|#...|#...|#...|.###|....|...."},
    {'D', "###.|#..#|#..#|#..#|#..#|#..#|###.|....|...."},
    {'E', "####|#...|#...|###.|#...|#...|####|....|...."},
    {'M', "#...#|##.##|#.#.#|#.#.#|#...#|#...#|#...#|.....|....."},
    {'R', "###.|#..#|#..#|###.|#.#.|#..#|#..#|....|...."},
    {'0', ".##.|#..#|#.##|##.#|#..#|#..#|.##.|....|...."},
    {'1', ".#.|##.|.#.|.#.|.#.|.#.|###|...|..."},
    {'2', ".##.|#..#|...#|..#.|.#..|#...|####|....|...."},
    {'3', "###.|...#|...#|.##.|...#|...#|###.|....|...."},
    {'4', "..#.|.##.|#.#.|#.#.|####|..#.|..#.|....|...."},
    {'5', "####|#...|###.|...#|...#|#..#|.##.|....|...."},
    {'6', ".##.|#...|###.|#..#|#..#|#..#|.##.|....|...."},
    {'7', "####|...#|..#.|..#.|.#..|.#..|.#..|....|...."},
    {'8', ".##.|#..#|#..#|.##.|#..#|#..#|.##.|....|...."},
    {'9', ".##.|#..#|#..#|#..#|.###|...#|.##.|....|...."},
    {'.', ".|.|.|.|.|.|#|.|."},
    {',', ".|.|.|.|.|.|#|#|."},
    {':', ".|.|#|.|.|.|#|.|."},
    {'-', "...|...|...|...|###|...|...|...|..."},
    {'+', "...|...|...|.#.|###|.#.|...|...|..."},
    {'/', "..#|..#|.#.|.#.|.#.|#..|#..|...|..."},
    {'\'', "#|#|.|.|.|.|.|.|."},
    {'!', "#|#|#|#|#|.|#|.|."},
    {' ', "...|...|...|...|...|...|...|...|..."},
};
enum { PAGE_FONT_ROWS = 9 };

const PageGlyph* PageGlyphOf(char c) {
    for (const PageGlyph& g : kPageFont)
        if (g.c == c) return &g;
    return nullptr;
}

int PageGlyphWidth(const PageGlyph& g) {
    const char* bar = std::strchr(g.rows, '|');
    return bar ? int(bar - g.rows) : int(std::strlen(g.rows));
}

bool PageInk(const PageGlyph& g, int column, int row) {
    const int width = PageGlyphWidth(g);
    return g.rows[row * (width + 1) + column] == '#';
}

// A line's width in grid cells: its glyphs and one cell between each two.
int PageLineCells(const char* text) {
    int cells = 0;
    for (int k = 0; text[k]; ++k) {
        const PageGlyph* g = PageGlyphOf(text[k]);
        cells += (g ? PageGlyphWidth(*g) : 3) + (text[k + 1] ? 1 : 0);
    }
    return cells;
}

// The closing page's lines, crediting the production: the scale of a heading and of the rest;
// an empty text is a gap of that many grid rows' height.
struct PageLine {
    const char* text;
    int scale;
};
const PageLine kPage[] = {
    {"vorn", 6},
    {"a demo in 320 x 200", 2},
    {"and 256 colours", 2},
    {"", 2},
    {"code", 3},
    {"the vorn engine, in C++17:", 2},
    {"a software renderer,", 2},
    {"a console, tracks and cues", 2},
    {"on the music's own rows", 2},
    {"", 2},
    {"music", 3},
    {"drones.xm, its own module,", 2},
    {"every sample made by code", 2},
    {"", 2},
    {"pictures", 3},
    {"and this very font, drawn", 2},
    {"by its own generators:", 2},
    {"not one pixel by hand", 2},
    {"", 2},
    {"tools", 3},
    {"vorn-pack, vorn-image,", 2},
    {"vorn-gen-music,", 2},
    {"vorn-gen-pictures,", 2},
    {"vorn-gen-scenes", 2},
    {"", 2},
    {"the source, and how", 2},
    {"to build it:", 2},
    {"README.md", 3},
    {"", 2},
    {"greetings", 3},
    {"to the demoscene", 3},
    {"", 3},
    {"thank you for watching", 2},
};

// Where the page's last line stands when the roll has reached its end: a little below the
// screen's middle, in the reading band.
const int kLastLineAt = 1106 + 124;

void BuildPage(uint8_t* page) {
    const int w = VIDEO_WIDTH, h = ROLL_PAGE_HEIGHT;
    std::vector<uint8_t> mask(size_t(w) * h, 0);
    int textHeight = 0;
    for (const PageLine& line : kPage) textHeight += (PAGE_FONT_ROWS + 3) * line.scale;
    // The page opens below the screen (the roll begins on the bare wall) and ends where its last
    // line is read as the roll ends.
    int top = kLastLineAt - textHeight;
    if (top < 200) top = 200;
    for (const PageLine& line : kPage) {
        const int s = line.scale;
        int x = (w - PageLineCells(line.text) * s) / 2;
        if (x < 8) x = 8;  // a line too wide is cut at the right, never placed off the left edge
        for (int k = 0; line.text[k]; ++k) {
            const PageGlyph* g = PageGlyphOf(line.text[k]);
            if (!g) {
                x += 4 * s;
                continue;
            }
            const int width = PageGlyphWidth(*g);
            for (int gy = 0; gy < PAGE_FONT_ROWS; ++gy)
                for (int gx = 0; gx < width; ++gx) {
                    if (!PageInk(*g, gx, gy)) continue;
                    for (int yy = 0; yy < s; ++yy)
                        for (int xx = 0; xx < s; ++xx) {
                            const int px = x + gx * s + xx, py = top + gy * s + yy;
                            if (px >= 0 && px < w && py >= 0 && py < h) mask[size_t(py) * w + px] = 1;
                        }
                }
            x += (width + 1) * s;
        }
        top += (PAGE_FONT_ROWS + 3) * s;
    }
    // The wall, and the letters raised from it: a soft height from the mask gives the bevel.
    std::vector<float> height(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0.0f;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx >= 0 && xx < w && yy >= 0 && yy < h) sum += mask[size_t(yy) * w + xx];
                }
            height[size_t(y) * w + x] = sum / 9.0f + 0.12f * Pictures_Fbm(float(x) / 14.0f, float(y) / 14.0f, 3, 501);
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const float shade = Shade(height, w, h, x, y, 3.0f);
            if (mask[i]) {
                page[i] = Byte(3, 0.55f + 0.45f * shade, x, y);
            } else {
                const PicturesCell cell = Pictures_Worley(float(x) / 16.0f, float(y) / 16.0f, 502);
                const float crack = Pictures_SmoothStep(0.0f, 0.06f, cell.f2 - cell.f1);
                const bool near = height[i] > 0.05f + 0.12f * 0.9f;  // the letters' shadow rim
                page[i] = crack < 0.5f ? Byte(1, 0.35f, x, y) : Byte((cell.id >> 12) & 1 ? 0 : 2, (near ? 0.08f : 0.25f) * (0.5f + shade), x, y);
            }
        }
}

const RampColours kRollPalette[4] = {
    {{30, 24, 40}, {120, 100, 150}}, {{120, 40, 10}, {255, 150, 60}}, {{36, 30, 30}, {140, 120, 110}}, {{90, 80, 60}, {255, 240, 200}}};

uint8_t* BuildRoll(uint32_t* size) {
    std::vector<uint8_t> page(size_t(VIDEO_WIDTH) * ROLL_PAGE_HEIGHT);
    BuildPage(page.data());
    std::vector<uint8_t> lut(16384);
    Pictures_BuildLightingTable(lut.data());
    const std::vector<uint8_t> palette = PaletteEntry(kRollPalette);
    const ImageFileSource entries[] = {
        {"page", IMAGE_FLAG_PICTURE, VIDEO_WIDTH, ROLL_PAGE_HEIGHT, page.data()},
        {"lighting_lut", 0, 256, 64, lut.data()},
    };
    return ImageFile_Build(palette.data(), entries, 2, size, nullptr, 0);
}

// ---- Facet: its palettes only; the knots are built by the effect. Ramp 0 is the rings behind
// the knot, the others the facets' bands and their stripe.

const RampColours kFacetPalettes[FACET_SCENES][4] = {
    // night violet rings; gold and teal bands, a rose stripe
    {{{40, 20, 90}, {150, 90, 255}}, {{150, 90, 10}, {255, 210, 90}}, {{10, 90, 100}, {90, 235, 220}}, {{140, 30, 70}, {255, 140, 170}}},
    // ember rings; ice and magenta bands, a white-gold stripe
    {{{110, 20, 10}, {255, 110, 40}}, {{150, 30, 130}, {255, 120, 240}}, {{20, 80, 150}, {120, 200, 255}}, {{130, 110, 40}, {255, 245, 190}}},
};

uint8_t* BuildFacet(uint32_t* size) {
    const std::vector<uint8_t> p0 = PaletteEntry(kFacetPalettes[0]), p1 = PaletteEntry(kFacetPalettes[1]);
    const ImageFileSource entries[] = {{"palette_1", 0, 768, 1, p1.data()}};
    return ImageFile_Build(p0.data(), entries, 1, size, nullptr, 0);
}

}  // namespace

const char* Scenes_FileName(int32_t which) {
    static const char* const kNames[SCENES_FILES] = {"seam.dil", "bore.dil", "roll.dil", "facet.dil"};
    return which >= 0 && which < SCENES_FILES ? kNames[which] : nullptr;
}

uint8_t* Scenes_BuildFile(int32_t which, uint32_t* size) {
    switch (which) {
        case SCENES_SEAM: return BuildSeam(size);
        case SCENES_BORE: return BuildBore(size);
        case SCENES_ROLL: return BuildRoll(size);
        case SCENES_FACET: return BuildFacet(size);
        default: return nullptr;
    }
}
