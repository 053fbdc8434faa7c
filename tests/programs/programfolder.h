#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The bytes of a file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A copy of the program in a folder of its own (a hard link where the file system allows it), so
// its "Dialogs.dlg beside the executable" is a file of the test's.
class ProgramFolder {
public:
    ProgramFolder() {
        const std::filesystem::path program = PARLEYVANE_PROGRAM;
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = program.parent_path() / ("exit-test-" + std::to_string(::getpid()) + "-" + test->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        std::error_code error;
        std::filesystem::create_hard_link(program, executable(), error);
        if (error) {
            std::filesystem::copy_file(program, executable());
        }
    }
    ~ProgramFolder() { std::filesystem::remove_all(m_dir); }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    std::filesystem::path executable() const { return m_dir / "Parleyvane"; }
    std::filesystem::path dialogs() const { return m_dir / "Dialogs.dlg"; }
    std::filesystem::path file(const char* name) const { return m_dir / name; }

private:
    std::filesystem::path m_dir;
};
