// The --help text: README.md's options and keys tables, wrapped for a terminal.
#include "app/help.h"

#include <cstring>

#include "app/log.h"
#include "help_text.h"

namespace {
// The last column a line may fill: a word ending in column 79 stays, one that would end in column
// 80 wraps.
const int kWidth = 79;

// Columns a UTF-8 text takes: one per character.
int Columns(const char* text, size_t bytes) {
    int columns = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so the mask leaves 0x80 and they add
    // nothing: a two-byte "é" counts one column.
    for (size_t i = 0; i < bytes; ++i) columns += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return columns;
}

// The rows, names in a column of their own, texts wrapped at spaces under their first line.
void PrintRows(const HelpRow* rows, size_t count) {
    int nameWidth = 0;
    for (size_t i = 0; i < count; ++i) {
        const int w = Columns(rows[i].name, std::strlen(rows[i].name));
        if (w > nameWidth) nameWidth = w;
    }
    const int indent = 2 + nameWidth + 2;
    for (size_t i = 0; i < count; ++i) {
        // The padding is an empty string in a field of the missing width, because printf's own
        // padding of the name would count bytes, not columns.
        Log_Answer("  %s%*s  ", rows[i].name, nameWidth - Columns(rows[i].name, std::strlen(rows[i].name)), "");
        const char* text = rows[i].text;
        int column = indent;
        bool lineStart = true;
        while (*text) {
            const size_t word = std::strcspn(text, " ");
            const int w = Columns(text, word);
            // The 1 is the space before the word. The first word of a line is exempt, so one too
            // wide for its line runs over instead of leaving an empty line above it.
            if (!lineStart && column + 1 + w > kWidth) {
                Log_Answer("\n%*s", indent, "");
                column = indent;
                lineStart = true;
            }
            if (!lineStart) {
                Log_Answer(" ");
                ++column;
            }
            // The precision is in bytes, the column count in characters, hence both word and w.
            Log_Answer("%.*s", int(word), text);
            column += w;
            lineStart = false;
            text += word;
            while (*text == ' ') ++text;
        }
        Log_Answer("\n");
    }
}

bool Has(int argc, char** argv, const char* const* names, size_t count) {
    // Any position counts, even an option's value: "-data -h" asks for help.
    for (int i = 1; i < argc; ++i)
        for (size_t k = 0; k < count; ++k)
            if (std::strcmp(argv[i], names[k]) == 0) return true;
    return false;
}
}  // namespace

bool Help_IsAsked(int argc, char** argv) {
    static const char* const kNames[] = {"--help", "-help", "-h"};
    return Has(argc, argv, kNames, 3);
}

bool Help_IsVersionAsked(int argc, char** argv) {
    static const char* const kNames[] = {"--version"};
    return Has(argc, argv, kNames, 1);
}

void Help_Print() {
    Log_Answer("usage: vorn [options]\n\n"
               "Plays the demo in a window (or renders it with -capture). Reads ek-vorn.dat from the\n"
               "working folder, else from the program's own folder.\n\noptions:\n");
    // Each call measures its own table, so options and keys may indent differently.
    PrintRows(kHelpOptions, sizeof kHelpOptions / sizeof kHelpOptions[0]);
    Log_Answer("\nkeys:\n");
    PrintRows(kHelpKeys, sizeof kHelpKeys / sizeof kHelpKeys[0]);
}
