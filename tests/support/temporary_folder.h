// A fresh folder under the system's temporary one for a test, removed with everything in it when
// the test is done, so tests that run at the same time never meet in each other's files.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace test_support {

class TemporaryFolder {
public:
    // Empty where no folder could be made; a test asserts that before it uses it.
    explicit TemporaryFolder(const std::string& prefix) {
        std::random_device seed;
        for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(seed()));
            if (std::filesystem::create_directory(candidate)) {
                folder = candidate;
            }
        }
    }
    ~TemporaryFolder() {
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return folder; }

private:
    std::filesystem::path folder;
};

} // namespace test_support
