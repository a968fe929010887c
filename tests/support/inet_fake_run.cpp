/*
 * Starts a Python fake as a child process and then talks to it through files in its temporary
 * directory. The test writes the script and mail state there, and reads the logs the fake leaves.
 * Each getter reads its log anew, so a result is a snapshot. Trust in the fakes' certificates goes
 * through one bundle file shared by the whole process.
 */
#include "tests/support/inet_fake_run.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/platform.h"

std::vector<std::string> fake_file_lines(const std::string &path) {
    std::istringstream in(test_read_file(path));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// The temporary file lies beside the target, so the rename stays on one file system and replaces
// the old file in one step.
bool fake_write_whole(const std::string &path, const std::string &text) {
    return test_write_file(path + ".tmp", text) && rename((path + ".tmp").c_str(), path.c_str()) == 0;
}

bool fake_server_start(TestChild &child, const std::vector<std::string> &args, const std::string &dir, int *port) {
    TestChildOptions o;
    o.own_group = true;
    o.split_stderr = true;
    if (!child.start("/usr/bin/python3", args, dir, o)) return false;
    if (!child.wait_for_output("port ", test_wait_ms(20000))) return false;
    // The line may still be arriving: wait for its end.
    const uint64_t until = platform_raw_ms() + uint64_t(test_wait_ms(5000));
    // The search for the newline begins at "port ", so an earlier line of output cannot end the
    // wait. Without it, "port 80" could be read while "port 8080" was still arriving.
    while (child.output().find('\n', child.output().find("port ")) == std::string::npos) {
        if (platform_raw_ms() > until) return false;
        platform_sleep_us(5000);
    }
    std::string out = child.output();
    *port = atoi(out.c_str() + out.find("port ") + 5);
    // atoi gives 0 when no digits follow, which counts as a failed start.
    return *port > 0;
}

// The static initialiser runs once, so later calls return the same path and leave the environment
// alone. The bundle starts empty and is filled by trust or trust_also.
const std::string &inet_fake_ca_bundle() {
    static const std::string path = [] {
        std::string p = test_temp_dir_until_exit("zevra-ca") + "/bundle.pem";
        setenv("ZEVRA_CA_BUNDLE", p.c_str(), 1);
        test_write_file(p, "");
        return p;
    }();
    return path;
}

bool InetFake::trust() const { return fake_write_whole(inet_fake_ca_bundle(), test_read_file(ca_path())); }

// Reads the bundle before replacing it, so roots added earlier stay; trust drops them.
bool InetFake::trust_also() const {
    return fake_write_whole(inet_fake_ca_bundle(), test_read_file(inet_fake_ca_bundle()) + test_read_file(ca_path()));
}

bool InetFake::start(const std::string &source_dir, const InetFakeOptions &options) {
    tls_ = options.tls;
    std::vector<std::string> args = {source_dir + "/tests/support/inet_fake.py", "--dir", dir.path};
    if (options.tls) {
        args.insert(args.end(), {"--tls", "--cert-host", options.cert_host});
    }
    if (options.mail) args.insert(args.end(), {"--labels", source_dir + "/daemon/inet/msv_labels.h"});
    if (!options.token_hex.empty()) args.insert(args.end(), {"--token", options.token_hex});
    return fake_server_start(child, args, dir.path, &port);
}

// The child was started in its own process group, and the whole group is stopped with it.
InetFake::~InetFake() { child.stop_group(); }

std::string InetFake::url(const std::string &path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
}

// Written whole, then renamed into place: the fake never reads half a file.
bool InetFake::script(const std::string &json) const { return fake_write_whole(dir.path + "/script.json", json); }

bool InetFake::mail_state(const std::string &json) const { return fake_write_whole(dir.path + "/mail.json", json); }

std::vector<std::string> InetFake::requests() const { return fake_file_lines(dir.path + "/requests.log"); }

// The log is checked before the clock, so requests already logged give true even with a timeout of
// 0.
bool InetFake::wait_requests(size_t n, int timeout_ms) const {
    const uint64_t until = platform_raw_ms() + uint64_t(timeout_ms);
    while (requests().size() < n) {
        if (platform_raw_ms() > until) return false;
        platform_sleep_us(10000);
    }
    return true;
}

std::vector<std::string> InetFake::mailkeys() const { return fake_file_lines(dir.path + "/mailkeys.log"); }

std::vector<std::string> InetFake::delivered() const { return fake_file_lines(dir.path + "/delivered.log"); }
