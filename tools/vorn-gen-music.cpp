// vorn-gen-music: writes vorn's module "drones.xm" (synthesised here, the same bytes every
// time) and prints where its timeline positions fall.
#include <libopenmpt/libopenmpt.h>

#include <cstdio>
#include <vector>

#include "app/file.h"
#include "content/drones.h"
#include "content/tool.h"

namespace {
const char kUsage[] =
    "usage: vorn-gen-music OUTPUT.xm\n"
    "Writes vorn's module (pads, sub bass, wind and bells, all synthesised) to OUTPUT.xm\n"
    "and prints the times of the positions the demo's timeline uses.\n"
    "-h, --help prints this; \"--\" ends the options. Exit status 0 on success, 1 on any error.\n";

// Seconds from the song's start to (order, row), as the player counts them; -1 if unreachable.
double TimeOf(openmpt_module* module, int32_t order, int32_t row) {
    return openmpt_module_set_position_order_row(module, order, row);
}
}  // namespace

int main(int argc, char** argv) {
    Tool_Begin("vorn-gen-music", kUsage);
    if (Tool_WantsHelp(argc, argv)) return Tool_PrintUsage();
    std::vector<char*> operands;
    if (!Tool_ParseArguments(nullptr, argc - 1, argv + 1, nullptr, 0, &operands)) return 1;
    if (operands.empty()) return Tool_UsageError("no OUTPUT.xm given");
    if (operands.size() > 1) return Tool_UsageError("unexpected argument '%s' (one OUTPUT.xm only)", operands[1]);
    const char* out = operands[0];
    std::vector<uint8_t> bytes;
    char error[256];
    if (!Drones_Write(&bytes, error, sizeof error)) return Tool_Fail("the module is not valid: %s", error);
    if (!File_WriteWhole(out, bytes.data(), bytes.size(), error, sizeof error)) return Tool_Fail("%s", error);
    openmpt_module* module = openmpt_module_create_from_memory2(
        bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!module) return Tool_Fail("libopenmpt does not load what was written");
    std::printf("vorn-gen-music: wrote %s (%zu bytes)\n", out, bytes.size());
    std::printf("  order 2 row 0 at %.3f s\n", TimeOf(module, 2, 0));
    std::printf("  order 2 row 2 at %.3f s\n", TimeOf(module, 2, 2));
    std::printf("  order 3 row 0 at %.3f s\n", TimeOf(module, 3, 0));
    std::printf("  song length %.3f s\n", openmpt_module_get_duration_seconds(module));
    openmpt_module_destroy(module);
    return 0;
}
