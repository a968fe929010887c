// The README's table of programs names every program the build makes, once, and no other; and
// each of them answers --help as a newcomer tries it: its usage on standard output, exit status 0,
// nothing on standard error, and nothing written where it was started.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/readme_text.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace {

// Splits the build's list on whitespace and sorts it for a direct comparison with the table; a
// name the build gives twice stays twice.
std::vector<std::string> built_programs() {
    std::istringstream in(ZEVRA_PROGRAM_NAMES);
    std::vector<std::string> out;
    for (std::string name; in >> name;) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

// The names in the first column of the section's table ("| `name` | ... |"), in order.
std::vector<std::string> table_names(const std::string &section) {
    std::vector<std::string> out;
    // A row must follow a newline and hold nothing but one backticked name in its first cell, so
    // heading and dash rows are passed over.
    const std::regex row(R"(\n\| `([^`]+)` \|)");
    for (std::sregex_iterator it(section.begin(), section.end(), row), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

bool folder_empty(const std::string &path) {
    DIR *d = opendir(path.c_str());
    // A folder that can't be opened counts as not empty, so the check fails instead of passing
    // unseen.
    if (!d) return false;
    int n = 0;
    while (dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") n++;
    closedir(d);
    return n == 0;
}

std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TEST(ReadmePrograms, TheTableNamesEveryProgramOnce) {
    const std::string section = readme_section("The programs");
    ASSERT_FALSE(section.empty()) << "README.md has no section \"The programs\"";
    std::vector<std::string> named = table_names(section);
    // The set drops repeats: three rows with one name repeated give 2 against 3.
    const std::set<std::string> once(named.begin(), named.end());
    EXPECT_EQ(once.size(), named.size()) << "a program named twice";
    std::sort(named.begin(), named.end());
    const std::vector<std::string> built = built_programs();
    // Two empty lists would compare equal, so a blank or badly shortened build list has to fail
    // here first.
    ASSERT_GE(built.size(), 10u) << ZEVRA_PROGRAM_NAMES;
    EXPECT_EQ(named, built) << "the README's programs and the build's differ";
}

TEST(ReadmePrograms, EveryProgramAnswersHelp) {
    for (const std::string &name : built_programs()) {
        // A fresh folder for each program keeps one program's files from counting against the
        // next.
        TestTempDir dir("zevra-readme-help");
        const std::string work = dir.path + "/work";
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        TestChildOptions options;
        options.split_stderr = true;
        options.cwd = work;
        // Home, config and data lie beside work, not in it, so only what lands in the start folder
        // itself fails the last check.
        options.env = {"HOME=" + dir.path, "XDG_CONFIG_HOME=" + dir.path + "/config",
                       "ZEVRA_DATA_DIR=" + dir.path + "/data", "DISPLAY="};
        TestChild c;
        ASSERT_TRUE(c.start(std::string(ZEVRA_BIN_DIR) + "/" + name, {"--help"}, dir.path, options)) << name;
        const int code = c.wait_exit(test_wait_ms(30000));
        // On -1 the group is stopped before the output is read, and the expectation of 0 still
        // fails with what was printed.
        if (code == -1) c.stop_group();
        EXPECT_EQ(code, 0) << name << ": " << c.output() << c.errors();
        EXPECT_NE(lower(c.output()).find("usage"), std::string::npos)
            << name << " printed no usage: " << c.output();
        EXPECT_EQ(c.errors(), "") << name;
        EXPECT_TRUE(folder_empty(work)) << name << " wrote into the folder it was started in";
    }
}
