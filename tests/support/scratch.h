// Scratch folders of the tests, made under TESSIVANE_TEST_TMP (the test
// program's own folder in the build tree) or else /tmp, and removed with
// everything in them on every way out.
//
//   ScratchDir          one test's folder, removed by its destructor (also when the test fails)
//   ProcessScratchDir   one folder of the test program, made on first use, removed at exit
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder named prefix-XXXXXX under the tests' scratch root; empty when
// it cannot be made.
inline std::string MakeScratchFolder(const std::string& prefix) {
    const char* root = std::getenv("TESSIVANE_TEST_TMP");
    const std::string pattern = std::string(root && *root ? root : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

// A scratch folder for one test, removed by the destructor (also when the
// test fails). The test aborts when the folder cannot be made: every later
// check would only be meaningless.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "test") : path_(MakeScratchFolder(prefix)) {
        if (path_.empty()) std::abort();
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// One scratch folder of the test program (prefix names it on first use),
// removed with everything in it when the program exits; the scratch root
// itself when no folder can be made.
inline const std::string& ProcessScratchDir(const char* prefix = "tests") {
    // Never destroyed: the exit handler still needs it.
    static const std::string& dir = *new std::string([prefix] {
        std::string made = MakeScratchFolder(prefix);
        if (made.empty()) {
            const char* root = std::getenv("TESSIVANE_TEST_TMP");
            return std::string(root && *root ? root : "/tmp");
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ProcessScratchDir(), ec);
        });
        return made;
    }());
    return dir;
}

}  // namespace testsupport
