// The client's preference files in a configuration folder of the test's own: display.cfg in its
// exact form with bad values ignored, shell.cfg's last line, and connect.cfg, which never holds a
// password (the remembered one is sealed apart, and an old clear one is moved there).
#include "client/core/client_prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "client/core/client_state.h"
#include "common/secret_box.h"
#include "common/text.h"
#include "tests/support/test_temp.h"

namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Prefs : public ::testing::Test {
protected:
    TestTempDir dir{"client-prefs"};
    std::string cfg;
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
        cfg = dir.path + "/zevra";
        mkdir(cfg.c_str(), 0700);
        act_prefs_forget();
    }
    void write(const char *file, const std::string &text) { std::ofstream(cfg + "/" + file) << text; }
};

TEST_F(Prefs, DisplaySettingsRoundTripAndBadValuesAreIgnored) {
    // Defaults in the exact form.
    act_display_cfg_save();
    EXPECT_EQ(slurp(cfg + "/display.cfg"),
              "text_size=normal\ntoast_seconds=auto\ntime_zone=utc\ntime_zone_name=\ntray_clock=both\n"
              "shading=medium\ntheme=win95\nwindow_cache=on\n");
    struct Case {
        const char *line;
        int toast;
        int zone;
    };
    const Case cases[] = {
        {.line = "toast_seconds=0", .toast = 30, .zone = TZ_LOCAL},
        {.line = "toast_seconds=601", .toast = 30, .zone = TZ_LOCAL},
        {.line = "toast_seconds=600", .toast = 600, .zone = TZ_LOCAL},
        {.line = "toast_seconds=12x", .toast = 30, .zone = TZ_LOCAL},
        {.line = "toast_seconds=until_acknowledged", .toast = 0, .zone = TZ_LOCAL},
        {.line = "time_zone=Europe/Paris", .toast = 30, .zone = TZ_UTC},
    };
    for (const Case &c : cases) {
        write("display.cfg", std::string("toast_seconds=30\ntime_zone=local\r\nshading=loud\n") + c.line + "\n");
        act_prefs_forget();
        EXPECT_EQ(act_display_cfg()->toast_seconds, c.toast) << c.line;
        EXPECT_EQ(act_display_cfg()->time_zone, c.zone) << c.line;
        EXPECT_EQ(act_load_shading(), SHADING_MEDIUM);  // unknown word: unchanged
    }
    act_save_text_size(2);
    act_time_zone_set(TZ_NAMED, "Europe/Paris");
    act_save_window_cache(false);
    act_save_toast_seconds(45);
    const std::string saved = slurp(cfg + "/display.cfg");
    EXPECT_EQ(saved, "text_size=larger\ntoast_seconds=45\ntime_zone=named\ntime_zone_name=Europe/Paris\n"
                     "tray_clock=both\nshading=medium\ntheme=win95\nwindow_cache=off\n");
    act_prefs_forget();
    EXPECT_EQ(act_load_text_size(), 2);
    act_display_cfg_save();
    EXPECT_EQ(slurp(cfg + "/display.cfg"), saved);
}

TEST_F(Prefs, TheLastShellLineWinsAndChoiceZeroRemovesTheFile) {
    write("shell.cfg", "shell=phone\nshell=tablet\n");
    EXPECT_EQ(act_load_shell_choice(), 3);
    act_save_shell_choice(1);
    EXPECT_EQ(slurp(cfg + "/shell.cfg"), "shell=desktop\n");
    act_save_shell_choice(0);
    EXPECT_FALSE(std::ifstream(cfg + "/shell.cfg").good());
    act_prefs_forget();
    EXPECT_EQ(act_load_shell_choice(), 0);
}

TEST_F(Prefs, TheConnectFileNeverHoldsAPassword) {
    client_state *cs = client_state_create();
    ASSERT_NE(cs, nullptr);
    // An old file with a clear password: read, sealed apart, and the line gone.
    write("connect.cfg", "host=10.0.0.7\nport=70000\nname=desk\npassword=hunter2\nremember_password=1\n");
    act_load_connect_prefs(cs);
    EXPECT_STREQ(cs->host, "10.0.0.7");
    EXPECT_EQ(cs->port, 8488);  // 70000 is no port
    EXPECT_STREQ(cs->client_name, "desk");
    EXPECT_STREQ(cs->password, "hunter2");
    EXPECT_TRUE(cs->remember_target);
    const std::string file = slurp(cfg + "/connect.cfg");
    EXPECT_EQ(file, "host=10.0.0.7\nport=8488\nname=desk\nremember_password=1\n");
    const std::string sealed = slurp(cfg + "/connect.pw");
    EXPECT_EQ(sealed.find("hunter2"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((cfg + "/connect.pw").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    client_state_destroy(cs);

    // A new client reads it back from the sealed file; port 8490 is taken.
    write("connect.cfg", "host=10.0.0.7\nport=8490\nname=desk\nremember_password=1\n");
    cs = client_state_create();
    act_load_connect_prefs(cs);
    EXPECT_EQ(cs->port, 8490);
    EXPECT_STRNE(cs->password, "hunter2");  // sealed for port 8488: another target
    cs->port = 8488;
    text_copy(cs->password, sizeof cs->password, "other");
    cs->save_password = false;
    act_save_connect_prefs(cs);
    EXPECT_FALSE(std::ifstream(cfg + "/connect.pw").good());
    EXPECT_EQ(slurp(cfg + "/connect.cfg").find("other"), std::string::npos);
    // Remember-host-and-port off: nothing written.
    cs->remember_target = false;
    text_copy(cs->host, sizeof cs->host, "elsewhere");
    act_save_connect_prefs(cs);
    EXPECT_EQ(slurp(cfg + "/connect.cfg").find("elsewhere"), std::string::npos);
    client_state_destroy(cs);
}

TEST_F(Prefs, ARememberedPasswordComesBackForItsTarget) {
    client_state *cs = client_state_create();
    cs->remember_target = true;
    cs->save_password = true;
    text_copy(cs->password, sizeof cs->password, "s3cret");
    act_save_connect_prefs(cs);
    EXPECT_EQ(slurp(cfg + "/connect.cfg"), "host=127.0.0.1\nport=8488\nname=zevra-frontend\nremember_password=1\n");
    client_state_destroy(cs);
    cs = client_state_create();
    act_load_connect_prefs(cs);
    EXPECT_STREQ(cs->password, "s3cret");
    client_state_destroy(cs);
}

}  // namespace
