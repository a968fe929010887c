/*
 * Drives the Python fake server as a child process and talks to it through files in its temporary
 * directory: the test writes the site and the answers there, and reads the request log back.
 */
#include "tests/support/project_fake_run.h"

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include "common/platform.h"
#include "tests/support/inet_fake_run.h"

bool ProjectFake::start(const std::string &source_dir) {
    std::vector<std::string> args = {source_dir + "/tests/support/project_fake.py", "--dir", dir.path};
    return fake_server_start(child, args, dir.path, &port);
}

// Runs before the members are destroyed, so the server is stopped while its directory object still
// exists.
ProjectFake::~ProjectFake() { child.stop_group(); }

std::string ProjectFake::url(const std::string &path) const {
    return "https://127.0.0.1:" + std::to_string(port) + path;
}

bool ProjectFake::trust() const { return fake_write_whole(inet_fake_ca_bundle(), test_read_file(ca_path())); }

bool ProjectFake::answers(const std::string &json) const { return fake_write_whole(dir.path + "/answers.json", json); }

bool ProjectFake::publish(const std::string &path, const std::string &data) const {
    std::string full = dir.path + "/site" + path;
    // For "/a/b.txt" this makes site, then site/a; path must start with a slash. A directory that
    // already exists is fine, as mkdir's result is ignored.
    for (size_t at = dir.path.size() + 1; (at = full.find('/', at + 1)) != std::string::npos;)
        mkdir(full.substr(0, at).c_str(), 0755);
    return fake_write_whole(full, data);
}

std::vector<std::string> ProjectFake::requests() const { return fake_file_lines(dir.path + "/requests.log"); }

// Counts the whole log, not just requests made since the call.
bool ProjectFake::wait_requests(size_t n, int timeout_ms) const {
    const uint64_t until = platform_raw_ms() + uint64_t(timeout_ms);
    while (requests().size() < n) {
        if (platform_raw_ms() > until) return false;
        platform_sleep_us(10000);
    }
    return true;
}
