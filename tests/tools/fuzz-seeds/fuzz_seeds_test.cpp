// The fuzz seed writer run as a program: every fuzz target in the tree starts from seeds, made
// by the writer or kept in fuzz/corpus/, and no seed is empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

namespace fs = std::filesystem;

namespace {

// The program name of every fuzz target: its folder's prefix and its file's stem.
std::set<std::string> fuzz_programs() {
    std::set<std::string> names;
    const std::regex prefix_re("PREFIX\\s+(\\S+)");
    for (const auto &e : fs::recursive_directory_iterator(fs::path(ZEVRA_SOURCE_DIR) / "fuzz")) {
        if (e.path().filename() != "CMakeLists.txt") continue;
        std::smatch m;
        const std::string text = test_read_file(e.path().string());
        if (!std::regex_search(text, m, prefix_re)) continue;
        for (const auto &f : fs::directory_iterator(e.path().parent_path())) {
            const std::string stem = f.path().stem().string();
            if (f.path().extension() == ".cpp" && stem.size() > 5 && stem.ends_with("_fuzz"))
                names.insert(m[1].str() + "_" + stem.substr(0, stem.size() - 5));
        }
    }
    return names;
}

// Seed files of a target under root, all of them non-empty; -1 when one is empty.
int seed_count(const fs::path &root, const std::string &target) {
    const fs::path dir = root / target;
    if (!fs::is_directory(dir)) return 0;
    int n = 0;
    for (const auto &f : fs::directory_iterator(dir)) {
        if (fs::file_size(f.path()) == 0) return -1;
        n++;
    }
    return n;
}

}  // namespace

TEST(FuzzSeeds, EveryTargetStartsFromNonEmptySeeds) {
    TestTempDir tmp("zevra-seeds");
    const std::string out = tmp.path + "/seeds";
    TestChild writer;
    ASSERT_TRUE(writer.start(std::string(ZEVRA_BIN_DIR) + "/zevra-fuzz-seeds", {out}, tmp.path));
    ASSERT_EQ(writer.wait_exit(60000), 0) << writer.output();

    const std::set<std::string> programs = fuzz_programs();
    ASSERT_GT(programs.size(), 20u);
    const fs::path kept = fs::path(ZEVRA_SOURCE_DIR) / "fuzz" / "corpus";
    for (const std::string &p : programs) {
        const int made = seed_count(out, p), stored = seed_count(kept, p);
        EXPECT_GE(made, 0) << p << ": an empty seed was written";
        EXPECT_GE(stored, 0) << p << ": an empty seed is kept";
        EXPECT_GT(made + stored, 0) << p << " has no seeds";
    }
    // Nothing is written for a program that does not exist.
    for (const auto &f : fs::directory_iterator(out))
        EXPECT_TRUE(programs.count(f.path().filename().string())) << f.path();
}

TEST(FuzzSeeds, RefusesAMissingFolderArgument) {
    TestTempDir tmp("zevra-seeds");
    TestChild writer;
    ASSERT_TRUE(writer.start(std::string(ZEVRA_BIN_DIR) + "/zevra-fuzz-seeds", {}, tmp.path));
    EXPECT_EQ(writer.wait_exit(10000), 2);
    EXPECT_NE(writer.output().find("usage"), std::string::npos);
}
