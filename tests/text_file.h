// Whole files as text for the tests: what a tool or the log wrote, read back in one piece.
#pragma once
#include <cstdio>
#include <string>

// The file's bytes, or missing when it cannot be opened.
inline std::string TextFile_Read(const std::string& path, const char* missing = "<missing>") {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return missing;
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
    return text;
}
