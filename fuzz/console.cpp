// Fuzzes the console: the input is a script. Every line runs through Cmd_Execute directly, the
// whole text goes through the command buffer over frames with waits, and its words become a
// command line. The registry is rebuilt for every input, so each run starts alike (and Init
// after Shutdown is exercised). Beyond not crashing, it checks the argument contract and the
// registry order.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/cmd.h"
#include "console/cvar.h"

namespace {
Cvar s_radius = {"fuzz_radius", nullptr, 1.0f, CVAR_TEXT("1.0f")};
Cvar s_file = {"fuzz_file", nullptr, 0.0f, CVAR_TEXT("data/banner.asc")};
Cvar s_wait = {"WAIT", nullptr, 0.0f, CVAR_TEXT("0")};

void Check(bool condition) {
    if (!condition) std::abort();
}

void ArgsHandler() {
    int32_t count = Cmd_ArgCount();
    Check(count >= 1 && count < 384);
    Check(Cmd_Arg(-1)[0] == 0 && Cmd_Arg(count)[0] == 0 && Cmd_Arg(count + 7)[0] == 0);
    size_t total = 0;
    for (int32_t i = 0; i < count; ++i) total += std::strlen(Cmd_Arg(i)) + 1;
    Check(total <= 384);
    Cmd_ArgNumber(1);
}

void CheckRegistryOrder() {
    auto fold = [](const char* s) {
        std::string out(s);
        for (char& c : out) if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    };
    const char* previous = nullptr;
    for (const char* name = Cmd_FirstName(); name; name = Cmd_NextName(name)) {
        if (previous) Check(fold(previous) <= fold(name));
        previous = name;
    }
}

// Every default here is consistent, so value always equals the number its text reads as.
void CheckCvar(const Cvar& cvar) {
    float expected = Cmd_TextToNumber(cvar.text);
    Check(cvar.value == expected || (std::isnan(cvar.value) && std::isnan(expected)));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // a script is text: it ends at its first zero byte

    Cmd_Init();
    Cvar_Init();
    Cmd_Register("args", "<anything>", "checks its arguments", ArgsHandler);
    Cmd_Register("Args", nullptr, nullptr, ArgsHandler);
    Cmd_Register("args", nullptr, nullptr, ArgsHandler);  // refused: exists
    Cvar_Register(&s_radius);
    Cvar_Register(&s_file);
    Cvar_Register(&s_wait);
    CheckRegistryOrder();

    // Each line at once.
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        Cmd_Execute(text.substr(start, end - start).c_str());
        start = end + 1;
    }

    // Through the buffer, over frames of varying length.
    CmdBuf_Append(text.c_str());
    CmdBuf_Execute();
    const float frames[] = {0.0f, 0.5f, 1.0f / 70.0f, 2.0f, 0.25f};
    for (int frame = 0; frame < 24; ++frame) CmdBuf_Update(frames[frame % 5]);

    // Its words as a command line, "+" groups running at once and "-" groups buffered.
    std::vector<std::string> words;
    for (size_t i = 0; i < text.size();) {
        size_t j = text.find_first_of(" \t\r\n", i);
        if (j == std::string::npos) j = text.size();
        if (j > i) words.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    CmdBuf_AddCommandLine(int(argv.size()), argv.data());
    for (int frame = 0; frame < 24; ++frame) CmdBuf_Update(frames[frame % 5]);

    CheckCvar(s_radius);
    CheckCvar(s_file);
    CheckCvar(s_wait);
    Cvar_Shutdown();
    Cmd_Shutdown();
    Cvar* listed[1];
    Check(Cvar_List(listed, 1) == 0 && std::strcmp(s_radius.text, "1.0f") == 0);
    return 0;
}
