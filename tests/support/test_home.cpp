// Compiled into every test and benchmark program: the program and the processes it starts keep
// the station's and the client's files (data folder, secret key, client settings) in a fresh
// temporary folder of its own, removed when it ends, and so never read or write the user's real
// ones. A data folder the caller names (ZEVRA_DATA_DIR) still wins, as in the programs.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

struct TestHome {
    std::string root;
    TestHome() {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/zevra-test-home-XXXXXX";
        if (!mkdtemp(tmpl.data())) return;
        root = tmpl;
        setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    }
    ~TestHome() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

const TestHome zevra_test_home_folder;

}  // namespace
