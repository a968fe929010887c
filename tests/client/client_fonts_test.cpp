// zevra-client's fonts as an operator meets them: started from an empty working folder under
// Xvfb, it finds the three DejaVu faces in resources/fonts beside itself and says nothing about
// fonts; a copy of the program without that folder says once that it draws in the built-in font.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/client/xvfb.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace client_fonts_test {

namespace {

int count_of(const std::string &text, const std::string &needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

// Runs the program from an empty folder until its window is up, closes it and returns what it
// wrote to standard error.
std::string run_until_window(const std::string &program, const std::string &root) {
    Xvfb x;
    if (!x.start(root)) return "Xvfb did not start";
    const std::string cwd = root + "/empty";
    std::filesystem::create_directories(cwd);
    TestChild client;
    TestChildOptions o;
    o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + root + "/config", "ZEVRA_DATA_DIR=" + root + "/data"};
    o.split_stderr = true;
    o.cwd = cwd;
    if (!client.start(program, {}, root, o)) return "the client did not start";
    bool seen = false;
    for (int i = 0; i < test_wait_ms(30000) / 50 && !seen; i++) {
        TestChild probe;
        TestChildOptions po;
        po.env = {"DISPLAY=" + x.name()};
        if (probe.start("/usr/bin/xwininfo", {"-root", "-tree"}, root, po)) {
            probe.wait_exit();
            seen = probe.output().find("\"Zevra Client\"") != std::string::npos;
        }
        if (!seen) usleep(50 * 1000);
    }
    if (!seen) return "no window: " + client.errors();
    // The close is taken once start-up is done, fonts included: the exit means they were loaded.
    client.signal(SIGTERM);
    const int status = client.wait_exit(test_wait_ms(30000));
    EXPECT_EQ(status, 0) << client.errors();
    return client.errors();
}

TEST(ClientFonts, FacesBesideTheProgramLoadQuietly) {
    ASSERT_TRUE(std::filesystem::exists(ZEVRA_BIN_DIR "/resources/fonts/DejaVuSans-Bold.ttf"));
    TestTempDir dir("zevra-fonts");
    const std::string err = run_until_window(ZEVRA_BIN_DIR "/zevra-client", dir.path);
    EXPECT_EQ(err.find("[vstyle]"), std::string::npos) << err;
    EXPECT_EQ(err.find("did not start"), std::string::npos) << err;
    EXPECT_EQ(err.find("no window"), std::string::npos) << err;
}

TEST(ClientFonts, WithoutTheFolderOneLineAndTheBuiltInFont) {
    TestTempDir dir("zevra-fonts");
    // A copy two folders down, so neither its own folder nor the one two above holds fonts.
    const std::string bin = dir.path + "/a/b";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(ZEVRA_BIN_DIR "/zevra-client", bin + "/zevra-client");
    std::filesystem::permissions(bin + "/zevra-client", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    const std::string err = run_until_window(bin + "/zevra-client", dir.path);
    EXPECT_EQ(count_of(err, "[vstyle]"), 1) << err;
    EXPECT_EQ(count_of(err, "[vstyle] DejaVuSansMono.ttf not found; using the built-in font.\n"), 1) << err;
}

}  // namespace

}  // namespace client_fonts_test
