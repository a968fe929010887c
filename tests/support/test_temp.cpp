/*
 * Makes uniquely named folders under one root and deletes each when its owning object is
 * destroyed, with whole-file reads and writes beside them.
 */
#include "tests/support/test_temp.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>

std::string test_temp_root() {
    const char *dir = getenv("TMPDIR");
    if (!dir || dir[0] != '/') return "/tmp";
    std::string root = dir;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

static std::string make_dir(const char *prefix) {
    std::string tmpl = test_temp_root() + "/" + prefix + "-XXXXXX";
    // mkdtemp fills in the X's in place, so tmpl then holds the real name; an empty string marks
    // failure.
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

TestTempDir::TestTempDir(const char *prefix) : path(make_dir(prefix)) {}

TestTempDir::~TestTempDir() {
    // With an error code passed in, a failed removal is not thrown out of the destructor.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string test_temp_dir_until_exit(const char *prefix) {
    static std::list<TestTempDir> made;  // removed when the program exits
    // Built in place, because a TestTempDir can be neither copied nor moved.
    made.emplace_back(prefix);
    return made.back().path.empty() ? test_temp_root() : made.back().path;
}

std::string test_read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool test_write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
    return static_cast<bool>(f);
}
