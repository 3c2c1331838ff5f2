// A fresh, empty directory of the running test, named after it and the process.
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace qorvtest {

// "<prefix>-<pid>-<test name>" in the temporary directory, emptied and made anew.
inline std::filesystem::path FreshTestDirectory(const std::string& prefix) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() /
                         (prefix + "-" + std::to_string(::getpid()) + "-" +
                          testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace qorvtest
