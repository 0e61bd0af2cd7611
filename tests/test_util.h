// Helpers shared by the tests: a scratch directory per test, running the
// built programs, and reading whole small files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testutil {

#ifdef TEST_WORK_DIR  // each test program's own folder, which helpers built apart lack
// A fresh, empty directory named after the running test.
inline std::string ScratchDir()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const std::filesystem::path dir = std::filesystem::path(TEST_WORK_DIR) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}
#endif

struct RunResult {
    int status;       //!< exit status as the shell sees it (0..255)
    std::string out;  //!< standard output
    std::string err;  //!< standard error
};

// Runs a command line in `dir` through the shell, capturing both streams.
inline RunResult Run(const std::string& dir, const std::string& command)
{
    const std::string outFile = dir + "/.stdout", errFile = dir + "/.stderr";
    const std::string full = "cd '" + dir + "' && " + command + " >'" + outFile + "' 2>'" + errFile + "'";
    const int raw = std::system(full.c_str());
    RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}, {}};
    std::ifstream o(outFile), e(errFile);
    std::stringstream so, se;
    so << o.rdbuf();
    se << e.rdbuf();
    r.out = so.str();
    r.err = se.str();
    return r;
}

inline std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const void* data, std::size_t bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

inline bool EndsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace testutil
