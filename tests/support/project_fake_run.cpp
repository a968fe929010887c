#include "tests/support/project_fake_run.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/platform.h"
#include "tests/support/inet_fake_run.h"

namespace {

bool write_whole(const std::string &path, const std::string &text) {
    return test_write_file(path + ".tmp", text) && rename((path + ".tmp").c_str(), path.c_str()) == 0;
}

}  // namespace

bool ProjectFake::start(const std::string &source_dir) {
    std::vector<std::string> args = {source_dir + "/tests/support/project_fake.py", "--dir", dir.path};
    TestChildOptions o;
    o.own_group = true;
    o.split_stderr = true;
    if (!child.start("/usr/bin/python3", args, dir.path, o)) return false;
    if (!child.wait_for_output("port ", test_wait_ms(20000))) return false;
    const uint64_t until = platform_raw_ms() + uint64_t(test_wait_ms(5000));
    while (child.output().find('\n', child.output().find("port ")) == std::string::npos) {
        if (platform_raw_ms() > until) return false;
        platform_sleep_us(5000);
    }
    std::string out = child.output();
    port = atoi(out.c_str() + out.find("port ") + 5);
    return port > 0;
}

ProjectFake::~ProjectFake() { child.stop_group(); }

std::string ProjectFake::url(const std::string &path) const {
    return "https://127.0.0.1:" + std::to_string(port) + path;
}

bool ProjectFake::trust() const { return write_whole(inet_fake_ca_bundle(), test_read_file(ca_path())); }

bool ProjectFake::answers(const std::string &json) const { return write_whole(dir.path + "/answers.json", json); }

std::vector<std::string> ProjectFake::requests() const {
    std::istringstream in(test_read_file(dir.path + "/requests.log"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

bool ProjectFake::wait_requests(size_t n, int timeout_ms) const {
    const uint64_t until = platform_raw_ms() + uint64_t(timeout_ms);
    while (requests().size() < n) {
        if (platform_raw_ms() > until) return false;
        platform_sleep_us(10000);
    }
    return true;
}
