// The program's themes reach the stored display settings: the client app installs the toolkit's
// theme lookups, so a stored "motif" loads as index 1, an unknown stored id as the classic theme
// (0), and saving an index stores its id.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "client/client_app.h"
#include "client/core/client_prefs.h"
#include "client/core/client_seams.h"
#include "tests/support/test_temp.h"

namespace app_toolkit_test {

namespace {

std::string read_all(const std::string &path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(AppToolkit, StoredThemeThroughTheToolkit) {
    TestTempDir dir("zevra-theme");
    setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
    setenv("ZEVRA_DATA_DIR", (dir.path + "/data").c_str(), 1);
    client_app *app = client_app_create();
    ASSERT_NE(app, nullptr);
    const std::string cfg = dir.path + "/config/zevra/display.cfg";

    const struct {
        const char *stored;
        int index;
    } rows[] = {{"motif", 1}, {"win95", 0}, {"nimbus", 0}};
    for (const auto &r : rows) {
        std::ofstream(cfg) << "theme=" << r.stored << "\n";
        act_prefs_forget();
        EXPECT_EQ(act_load_theme(), r.index) << r.stored;
    }

    act_save_theme(1);
    EXPECT_NE(read_all(cfg).find("theme=motif\n"), std::string::npos) << read_all(cfg);
    act_save_theme(5);  // past the end: nothing stored
    EXPECT_NE(read_all(cfg).find("theme=motif\n"), std::string::npos) << read_all(cfg);
    act_save_theme(0);
    EXPECT_NE(read_all(cfg).find("theme=win95\n"), std::string::npos) << read_all(cfg);

    client_app_destroy(app);
    client_seams_install(nullptr);
}

}  // namespace

}  // namespace app_toolkit_test
