// A test's own archive of one file, written beside the tests and mounted. One archive per test
// (named by the file's PREFIX and the test's name): ctest runs the tests as parallel processes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/datafile.h"

inline std::string Fixture_ArchivePath(const char* prefix) {
    return std::string(VORN_BINARY_DIR) + "/" + prefix + testing::UnitTest::GetInstance()->current_test_info()->name() +
           ".dat";
}

// Mounts an archive holding FILE under NAME.
inline void Fixture_MountOne(const char* prefix, const char* name, const std::vector<uint8_t>& file) {
    const std::string path = Fixture_ArchivePath(prefix);
    const ArchiveSource source = {name, file.data(), static_cast<uint32_t>(file.size())};
    char error[256];
    ASSERT_TRUE(Archive_WriteFile(path.c_str(), &source, 1, error, sizeof error)) << error;
    ASSERT_TRUE(Datafile_TryMount(path.c_str(), error, sizeof error)) << error;
}
