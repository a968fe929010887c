// A real browser through the bridge: headless Chromium loads the test page from the bridge's
// web root, opens a WebSocket to it, sends `help` and shows the answer's type. The fake daemon
// answers and hears back what the page shows, read back from its document.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/tools/ws-bridge/bridge_harness.h"

namespace {

std::string find_chromium() {
    const char *path = getenv("PATH");
    std::string dirs = std::string(path ? path : "") + ":/usr/bin:/usr/local/bin";
    for (const char *name : {"chromium", "chromium-browser"}) {
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::string cand = dirs.substr(start, end - start) + "/" + name;
            if (end > start && access(cand.c_str(), X_OK) == 0) return cand;
            start = end + 1;
        }
    }
    return "";
}

TEST(BridgeChromium, PageSendsHelpAndShowsTheAnswerType) {
    std::string chromium = find_chromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (make test installs it)";
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(
        b.launch(d.port, {"--http-root", std::string(ZEVRA_SOURCE_DIR) + "/tests/tools/ws-bridge/web"}));
    // Declared before the browser, so it goes after the browser has ended.
    TestTempDir profile_dir("zevra-wsbridge");
    const std::string &profile = profile_dir.path;
    bh::child browser;
    std::string url = "http://127.0.0.1:" + std::to_string(b.port) + "/";
    ASSERT_TRUE(browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                         "--disable-background-networking", "--disable-component-update",
                                         "--disable-sync", "--user-data-dir=" + profile, url}));
    std::vector<uint8_t> got;
    sockaddr_in from;
    // A headless browser can take long to start on a loaded machine: the bounds only catch a hang.
    ASSERT_TRUE(d.recv(&got, &from, 90000)) << browser.output();
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(bh::json_text(got, "command"), "help");
    std::string answer = "{\"req_id\":1,\"type\":\"help\",\"commands\":[]}";
    d.send_to(from, bh::datagram(2, 1, answer));
    ASSERT_TRUE(d.recv(&got, &from, 20000)) << browser.output();
    EXPECT_EQ(bh::json_text(got, "command"), "page_shows");
    EXPECT_EQ(bh::json_text(got, "text"), "answer type: help");
    browser.stop_group();
}

}  // namespace
