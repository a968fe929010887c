// The client's preference files in a configuration folder of the test's own: display.cfg in its
// exact form with bad values ignored, shell.cfg's last line, and connect.cfg, which never holds a
// password (the remembered one is sealed apart, and an old clear one is moved there); the theme,
// time zone and notification preferences reach the toolkit and notification kinds through the
// client seams.
#include "client/core/client_prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "common/secret_box.h"
#include "common/text.h"
#include "tests/support/test_temp.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace client_prefs_test {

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

TEST(DisplayCfg, TheRecordsTextAndTheHostTests) {
    display_cfg d;
    display_cfg_parse(&d, nullptr);
    char buf[256];
    const size_t n = display_cfg_format(&d, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), "text_size=normal\ntoast_seconds=auto\ntime_zone=utc\ntime_zone_name=\n"
                                   "tray_clock=both\nshading=medium\ntheme=win95\nwindow_cache=on\n");
    struct Case {
        const char *text;
        int toast, zone;
        const char *theme;
    };
    const Case cases[] = {
        {"toast_seconds=600", 600, TZ_UTC, "win95"},
        {"toast_seconds=601", -1, TZ_UTC, "win95"},
        {"toast_seconds=12abc", -1, TZ_UTC, "win95"},
        {"toast_seconds=0", -1, TZ_UTC, "win95"},
        {"time_zone=local\ntime_zone=UTC", -1, TZ_UTC, "win95"},
        {"time_zone = local", -1, TZ_UTC, "win95"},
        {"theme=a-theme-named-too-long", -1, TZ_UTC, "a-theme-named-t"},  // cut to 15 characters
    };
    for (const Case &c : cases) {
        display_cfg_parse(&d, c.text);
        EXPECT_EQ(d.toast_seconds, c.toast) << c.text;
        EXPECT_EQ(d.time_zone, c.zone) << c.text;
        EXPECT_STREQ(d.theme, c.theme) << c.text;
    }
    d.toast_seconds = 900;
    d.shading = 7;
    display_cfg_format(&d, buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("toast_seconds=auto\n"), std::string::npos);
    EXPECT_NE(std::string(buf).find("shading=medium\n"), std::string::npos);

    EXPECT_TRUE(conn_host_is_loopback("LOCALHOST"));
    EXPECT_TRUE(conn_host_is_loopback("::1"));
    EXPECT_FALSE(conn_host_is_loopback("127.0.0.2"));
    EXPECT_FALSE(conn_host_is_loopback("127.0.1.1"));
    EXPECT_FALSE(conn_host_is_loopback(nullptr));
    char host[64] = "127.0.0.1";
    EXPECT_TRUE(conn_host_default_from_page(host, sizeof host, "radio.lan"));
    EXPECT_STREQ(host, "radio.lan");
    EXPECT_FALSE(conn_host_default_from_page(host, sizeof host, "other.lan"));  // not empty, not loopback
    host[0] = 0;
    EXPECT_FALSE(conn_host_default_from_page(host, sizeof host, ""));
    EXPECT_TRUE(conn_host_default_from_page(host, sizeof host, "other.lan"));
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

// Stand-ins for the toolkit's two themes, the clock's zone and two notification kinds with one
// locked channel, as the program installs them.
const char *const kThemes[] = {"win95", "motif"};
int g_zone_mode = -1;
std::string g_zone_name, g_parsed;

client_seams fake_seams() {
    client_seams s{};
    s.theme_find = [](const char *id) -> int {
        for (int i = 0; i < 2; i++)
            if (std::string(id) == kThemes[i]) return i;
        return -1;
    };
    s.theme_at = [](int i) -> const char * { return i >= 0 && i < 2 ? kThemes[i] : nullptr; };
    s.time_zone_apply = [](int mode, const char *name) {
        g_zone_mode = mode;
        g_zone_name = name;
    };
    s.notif_defaults = [](notif_prefs *p) { p->channels[0] = p->channels[1] = 1 | 8; };
    s.notif_parse = [](notif_prefs *p, const char *text) {
        g_parsed = text;
        if (g_parsed.find("k0.popup=0\n") != std::string::npos) p->channels[0] &= ~1;
    };
    s.notif_clamp = [](notif_prefs *p) { p->channels[1] |= 8; };  // the list channel of kind 1 is locked
    s.notif_format = [](const notif_prefs *p, char *buf, size_t cap) -> size_t {
        return static_cast<size_t>(std::snprintf(buf, cap, "k0.popup=%d\nk1.list=%d\n", p->channels[0] & 1,
                                                 (p->channels[1] >> 3) & 1));
    };
    return s;
}

TEST_F(Prefs, ThemeAndTimeZoneReachTheToolkitThroughTheSeams) {
    EXPECT_EQ(act_load_theme(), -1);  // no toolkit: no theme known
    act_save_theme(1);
    EXPECT_STREQ(act_load_theme_id(), "win95");
    const client_seams s = fake_seams();
    client_seams_install(nullptr);  // the test's own table replaces any other
    client_seams_install(&s);
    write("display.cfg", "theme=motif\ntime_zone=named\ntime_zone_name=Europe/Paris\n");
    act_prefs_forget();
    EXPECT_EQ(act_load_theme(), 1);
    act_time_zone_load();
    EXPECT_EQ(g_zone_mode, TZ_NAMED);
    EXPECT_EQ(g_zone_name, "Europe/Paris");
    act_save_theme(0);
    EXPECT_NE(slurp(cfg + "/display.cfg").find("theme=win95\n"), std::string::npos);
    act_save_theme(5);  // past the toolkit's list: nothing changes
    EXPECT_EQ(act_load_theme(), 0);
    write("display.cfg", "theme=beos\n");
    act_prefs_forget();
    EXPECT_EQ(act_load_theme(), -1);
    act_time_zone_set(7, nullptr);  // out of range: UTC, applied at once
    EXPECT_EQ(g_zone_mode, TZ_UTC);
    EXPECT_EQ(g_zone_name, "");
    EXPECT_NE(slurp(cfg + "/display.cfg").find("time_zone=utc\ntime_zone_name=\n"), std::string::npos);
    client_seams_install(nullptr);
}

TEST_F(Prefs, NotificationPreferencesAreReadOverTheDefaultsAndSavedInRange) {
    // Without the notification kinds the record is empty and saving leaves the file alone.
    write("notifications.cfg", "kept\n");
    EXPECT_EQ(act_notif_prefs()->channels[0], 0);
    act_notif_prefs_save();
    EXPECT_EQ(slurp(cfg + "/notifications.cfg"), "kept\n");

    const client_seams s = fake_seams();
    client_seams_install(nullptr);  // the test's own table replaces any other
    client_seams_install(&s);
    // Read over the defaults, at most 16383 bytes of the file.
    write("notifications.cfg", "k0.popup=0\n" + std::string(20000, '#'));
    act_prefs_forget();
    EXPECT_EQ(act_notif_prefs()->channels[0], 8);
    EXPECT_EQ(act_notif_prefs()->channels[1], 9);
    EXPECT_EQ(g_parsed.size(), 16383u);
    // Saving brings the record into range first.
    act_notif_prefs()->channels[1] = 0;
    act_notif_prefs_save();
    EXPECT_EQ(slurp(cfg + "/notifications.cfg"), "k0.popup=0\nk1.list=1\n");
    // A folder that cannot be written: said on stderr, the record keeps its values.
    std::ofstream(dir.path + "/a-file") << "x";
    setenv("XDG_CONFIG_HOME", (dir.path + "/a-file").c_str(), 1);
    act_notif_prefs()->channels[0] = 1;
    testing::internal::CaptureStderr();
    act_notif_prefs_save();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[notifications] could not save "), std::string::npos);
    EXPECT_EQ(act_notif_prefs()->channels[0], 1);
    client_seams_install(nullptr);
}

}  // namespace

}  // namespace client_prefs_test
