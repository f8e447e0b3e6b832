// Scratch folders and files for tests, and the environment, through the standard library, so
// that the same tests run on Linux and, as tests.exe, on Windows.
//
//   const std::string dir = Temp_MakeDir("vorn-test-log");   // a new, empty folder
//   ...
//   Temp_Remove(dir);                                        // it and all it holds
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

// A new folder (or an empty file) in the system's temporary folder, named PREFIX-<random>; empty
// when none could be made.
inline std::string Temp_Make(const char* prefix, bool file) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return "";
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[128];
        std::snprintf(name, sizeof name, "%s-%012llx", prefix,
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        const std::string path = (base / name).generic_string();
        if (file) {
            if (std::filesystem::exists(path, error)) continue;
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fclose(f);
                return path;
            }
        } else if (std::filesystem::create_directory(path, error)) {
            return path;
        }
    }
    return "";
}
inline std::string Temp_MakeDir(const char* prefix) { return Temp_Make(prefix, false); }
inline std::string Temp_MakeFile(const char* prefix) { return Temp_Make(prefix, true); }

inline bool Temp_Remove(const std::string& path) {  // a file, or a folder with all it holds
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

// Sets an environment variable; a null value removes it.
inline void Test_SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}
