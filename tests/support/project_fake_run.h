// Runs tests/support/project_fake.py: our own project web server on 127.0.0.1 over HTTPS (a CA
// made at test time, trusted through inet_fake_ca_bundle), which logs every request with its
// headers in order and its zstd body unpacked, and answers as the test scripts it (statuses,
// delays, Date headers). Single-threaded use; the fake stops when its owner goes.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

struct ProjectFake {
    TestTempDir dir{"zevra-projectfake"};
    TestChild child;
    int port = 0;

    bool start(const std::string &source_dir);
    ~ProjectFake();
    std::string url(const std::string &path = "") const;  // "https://127.0.0.1:<port>" + path
    std::string ca_path() const { return dir.path + "/ca.pem"; }
    // Makes this fake's CA the one the test process trusts (and its children, which inherit
    // ZEVRA_CA_BUNDLE).
    bool trust() const;
    // Publishes data at path (served to a GET of that path).
    bool publish(const std::string &path, const std::string &data) const;
    // Replaces the answer script (answers.json).
    bool answers(const std::string &json) const;
    // The request log, one JSON object per request, oldest first.
    std::vector<std::string> requests() const;
    bool wait_requests(size_t n, int timeout_ms) const;
};
