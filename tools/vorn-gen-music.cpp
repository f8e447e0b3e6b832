// vorn-gen-music: writes vorn's module "drones.xm" (synthesised here, the same bytes every
// time) and prints where its timeline positions fall.
#include <libopenmpt/libopenmpt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "content/drones.h"

namespace {
void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "usage: vorn-gen-music OUTPUT.xm\n"
                 "Writes vorn's module (pads, sub bass, wind and bells, all synthesised) to OUTPUT.xm\n"
                 "and prints the times of the positions the demo's timeline uses.\n");
}

// Seconds from the song's start to (order, row), as the player counts them; -1 if unreachable.
double TimeOf(openmpt_module* module, int32_t order, int32_t row) {
    return openmpt_module_set_position_order_row(module, order, row);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        return 0;
    }
    if (argc != 2) {
        PrintUsage(stderr);
        return 2;
    }
    std::vector<uint8_t> bytes;
    char error[256];
    if (!Drones_Write(&bytes, error, sizeof error)) {
        std::fprintf(stderr, "vorn-gen-music: the module is not valid: %s\n", error);
        return 1;
    }
    FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::fprintf(stderr, "vorn-gen-music: cannot create '%s': %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "vorn-gen-music: could not write '%s'\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    openmpt_module* module = openmpt_module_create_from_memory2(
        bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!module) {
        std::fprintf(stderr, "vorn-gen-music: libopenmpt does not load what was written\n");
        return 1;
    }
    std::printf("vorn-gen-music: wrote %s (%zu bytes)\n", argv[1], bytes.size());
    std::printf("  order 2 row 0 at %.3f s\n", TimeOf(module, 2, 0));
    std::printf("  order 2 row 2 at %.3f s\n", TimeOf(module, 2, 2));
    std::printf("  order 3 row 0 at %.3f s\n", TimeOf(module, 3, 0));
    std::printf("  song length %.3f s\n", openmpt_module_get_duration_seconds(module));
    openmpt_module_destroy(module);
    return 0;
}
