// Runs tests/support/inet_fake.py: our own web source and mail server on 127.0.0.1, plain HTTP
// or HTTPS with a CA made at test time (ca_path(), for ZEVRA_CA_BUNDLE). The test scripts the
// web paths and the mail server's state by writing files the fake reads at every request, and
// reads back its request log. Single-threaded use; the fake stops when its owner goes.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

struct InetFakeOptions {
    bool tls = false;
    std::string cert_host = "127.0.0.1";  // the name the server certificate is made for
    bool mail = false;                    // serve the mail server on POST /api
    std::string token_hex;                // registration token the mail server checks proofs with
};

// Starts one of our Python fakes (script and its arguments) in dir and reads the port it prints
// ("port N"); false when it does not listen in time.
bool fake_server_start(TestChild &child, const std::vector<std::string> &args, const std::string &dir, int *port);
// The non-empty lines of a fake's log file.
std::vector<std::string> fake_file_lines(const std::string &path);
// Writes a file whole, then renames it into place: a fake never reads half a file.
bool fake_write_whole(const std::string &path, const std::string &text);

// The trusted-root file of this test process: named in ZEVRA_CA_BUNDLE at the first call, which
// must come before the first fetch (the fetcher resolves its roots once per process).
const std::string &inet_fake_ca_bundle();

struct InetFake {
    TestTempDir dir{"zevra-inetfake"};
    TestChild child;
    int port = 0;

    // Starts the fake; true once it listens.
    bool start(const std::string &source_dir, const InetFakeOptions &options = {});
    ~InetFake();
    // "http(s)://127.0.0.1:<port>" followed by path.
    std::string url(const std::string &path = "") const;
    std::string ca_path() const { return dir.path + "/ca.pem"; }
    // Makes this fake's CA the one the process trusts; false when it cannot be copied.
    bool trust() const;
    // Adds this fake's CA to those the process trusts (two fakes over TLS at once).
    bool trust_also() const;
    // Replaces the web paths' script (a JSON object) or the mail server's state (mail.json).
    bool script(const std::string &json) const;
    bool mail_state(const std::string &json) const;
    // The request log, one JSON object per request, oldest first.
    std::vector<std::string> requests() const;
    // True once at least n requests are logged, within timeout_ms.
    bool wait_requests(size_t n, int timeout_ms) const;
    // The mail keys the mail server derived at registration ("<mailbox> <hex>" lines).
    std::vector<std::string> mailkeys() const;
    // The mails the mail server was told were delivered ("<mailbox> <id>" lines).
    std::vector<std::string> delivered() const;

private:
    bool tls_ = false;
};
