/*
 * Lays out a temporary tree in which repo/ holds the files to serve and canaries lie above and
 * beside it, and deletes the tree at the end. A Visit borrows the folder, so it must not outlive
 * it. It opens the old working folder before entering work/, because that descriptor is its way
 * back.
 */
#include "fuzz/fuzz_folder.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

void write(const std::filesystem::path& path, std::string_view text, int lines) {
    std::ofstream file(path, std::ios::binary);
    for (int i = 0; i < lines; ++i) {
        file << text;
    }
}

} // namespace

FuzzFolder::FuzzFolder() {
    // mkdtemp replaces the X's in place, so the string holds the real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-folder-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    root = pattern;
    content = root / "repo";
    std::filesystem::create_directories(content / "a");
    std::filesystem::create_directories(root / "work");
    std::filesystem::create_directories(root / "sibling");

    write(content / "portal.htm", "<p>portal</p>\r\n", 3);
    write(content / "page.txt", "served line\n", 5);
    write(content / "style.css", "p { color: red }\n", 2);
    write(content / "a" / "b.txt", "nested\n", 1);

    // Everything a climb out of the content folder could reach.
    for (const char* name : {"x", "secret.txt", "portal.htm", "a.txt", "passwd", "x.txt"}) {
        write(root / name, canaryText, 4);
        write(root / "work" / name, canaryText, 4);
        write(root / "sibling" / name, canaryText, 4);
    }
    // Done once the folder exists, as canonical requires; it also resolves symbolic links in the
    // temporary path.
    content = std::filesystem::canonical(content);
}

FuzzFolder::~FuzzFolder() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

FuzzFolder::Visit::Visit(const FuzzFolder& folder) : previous(::open(".", O_RDONLY | O_DIRECTORY)) {
    if (previous < 0 || ::chdir((folder.root / "work").c_str()) != 0) {
        throw std::runtime_error("cannot enter the working folder");
    }
}

FuzzFolder::Visit::~Visit() {
    if (::fchdir(previous) != 0) {
        // A destructor cannot report this by throwing, and going on would resolve later relative
        // paths in the wrong folder.
        std::abort();
    }
    ::close(previous);
}
