// A content folder of its own for each test, and the console captured while a test looks at it.
#pragma once

#include "tests/support/console_capture.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace server_tests {

namespace fs = std::filesystem;

// Runs each test in a fresh folder `run/` whose ../repo/ is a small content folder, and puts the
// working directory back afterwards.
class ContentFolder : public ::testing::Test {
protected:
    void SetUp() override {
        original = fs::current_path();
        ASSERT_FALSE(root.empty());
        fs::create_directories(root / "run");
        fs::create_directories(root / "repo");
        fs::current_path(root / "run");
    }

    void TearDown() override { fs::current_path(original); }

    // False when the file system cannot hold the name.
    bool write(const fs::path& relative, const std::string& bytes) {
        const fs::path file = root / relative;
        std::error_code error;
        fs::create_directories(file.parent_path(), error);
        std::ofstream out(file, std::ios::binary);
        out << bytes;
        return out.good();
    }

    // A file whose name is taken as it is, not as a path (no folders are made for it).
    void writeAsNamed(const std::string& relative, const std::string& bytes) {
        std::ofstream(root.string() + "/" + relative, std::ios::binary) << bytes;
    }

    test_support::TemporaryFolder temporary{"content"};
    const fs::path& root = temporary.path();

private:
    fs::path original;
};

} // namespace server_tests
