// vorn-gen-music: writes vorn's module "drones.xm" (synthesised here, the same bytes every
// time) and prints where its cues fall, the positions the start-up script keys its looks on.
#include <libopenmpt/libopenmpt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/file.h"
#include "content/drones.h"
#include "content/tool.h"

namespace {
// Builds the module in memory, writes it to the named file, then hands the same bytes to
// libopenmpt and asks it when each cue plays. The file is written before the player loads it, so a
// module that fails to load still leaves its output on disk, with exit status 1. Cue names, orders
// and rows come from Drones_Cues, the seconds from the player.
const char kUsage[] =
    "usage: vorn-gen-music OUTPUT.xm\n"
    "Writes vorn's module (pads, bass, bells, arpeggio and drums, all synthesised) to\n"
    "OUTPUT.xm and prints where its sections begin (order, row) and when libopenmpt plays\n"
    "them: the positions the start-up script (data/demo.cfg) keys its looks on.\n"
    "-h, --help prints this; --version prints the version; \"--\" ends the options.\n"
    "Exit status 0 on success, 1 on any error.\n";

// Seconds from the song's start to (order, row), as the player counts them; -1 if unreachable.
double TimeOf(openmpt_module* module, int32_t order, int32_t row) {
    // libopenmpt answers by moving the module's own play position and returning the time there.
    // The call therefore changes the module, which does not matter here because no audio is
    // rendered from it.
    return openmpt_module_set_position_order_row(module, order, row);
}
}  // namespace

int main(int argc, char** argv) {
    Tool_Begin("vorn-gen-music", kUsage);
    if (Tool_WantsHelp(argc, argv)) return Tool_PrintUsage();
    if (Tool_WantsVersion(argc, argv)) return Tool_PrintVersion();
    std::vector<char*> operands;
    // The null table with count 0 means this tool has no options beyond the common ones.
    if (!Tool_ParseArguments(nullptr, argc - 1, argv + 1, nullptr, 0, &operands)) return 1;
    char error[256];
    if (operands.empty()) return Tool_UsageError("no OUTPUT.xm given");
    if (operands.size() > 1) return Tool_UsageError("unexpected argument '%s' (one OUTPUT.xm only)", operands[1]);
    const char* out = operands[0];
    std::vector<uint8_t> bytes;
    if (!Drones_Write(&bytes, error, sizeof error)) return Tool_Fail("the module is not valid: %s", error);
    if (!Tool_WriteFile(out, bytes.data(), bytes.size(), error, sizeof error)) return Tool_Fail("%s", error);
    // The silent log function drops libopenmpt's own messages, so they do not mix with the cue
    // list.
    openmpt_module* module = openmpt_module_create_from_memory2(
        bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!module) return Tool_Fail("libopenmpt does not load what was written");
    std::printf("vorn-gen-music: wrote %s (%zu bytes)\n", out, bytes.size());
    for (int32_t i = 0; i < DRONES_CUES; ++i) {
        const DronesCue& cue = Drones_Cues()[i];
        std::printf("  %-8s order %u row %3u at %7.3f s\n", cue.name, cue.order, cue.row, TimeOf(module, cue.order, cue.row));
    }
    std::printf("  song length %.3f s\n", openmpt_module_get_duration_seconds(module));
    openmpt_module_destroy(module);
    return 0;
}
