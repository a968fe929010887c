// notifications.cfg as the client core reads and writes it with the notification kinds installed
// in its seams: the defaults written byte for byte, a locked channel written back on, a tone read
// by its word, and a folder that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "client/core/client_prefs.h"
#include "client/core/client_seams.h"
#include "client/models/notif_kinds.h"
#include "tests/support/test_temp.h"

namespace notif_prefs_file_test {
namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class NotifPrefsFile : public ::testing::Test {
protected:
    TestTempDir dir{"notif-prefs"};
    std::string cfg;
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
        cfg = dir.path + "/zevra";
        mkdir(cfg.c_str(), 0700);
        client_seams s{};
        s.notif_defaults = np_defaults;
        s.notif_parse = np_parse;
        s.notif_clamp = np_clamp;
        s.notif_format = np_format;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
        act_prefs_forget();
    }
    void TearDown() override {
        np_install(nullptr);
        client_seams_install(nullptr);
        act_prefs_forget();
    }
};

TEST_F(NotifPrefsFile, TheFileIsReadOverTheDefaultsAndWrittenWhole) {
    np_install(act_notif_prefs());
    act_notif_prefs_save();
    notif_prefs defaults;
    np_defaults(&defaults);
    char expected[16384];
    const size_t n = np_format(&defaults, expected, sizeof expected);
    const std::string text = slurp(cfg + "/notifications.cfg");
    EXPECT_EQ(text, std::string(expected, n));
    EXPECT_EQ(text.rfind("chat_friend.sound=1\nchat_friend.list=1\nchat_friend.tone=chat\n", 0), 0u);

    std::ofstream(cfg + "/notifications.cfg") << "emerg_call.popup=0\nmail_arrived.tone=drill\nradio_swr.popup=0\n";
    act_prefs_forget();
    notif_prefs *p = act_notif_prefs();
    np_install(p);
    EXPECT_TRUE(np_on(9, NP_CH_POPUP));
    EXPECT_FALSE(np_on(18, NP_CH_POPUP));
    EXPECT_EQ(np_tone(2), NP_TONE_DRILL);
    act_notif_prefs_save();
    const std::string back = slurp(cfg + "/notifications.cfg");
    EXPECT_NE(back.find("emerg_call.popup=1\n"), std::string::npos);
    EXPECT_NE(back.find("mail_arrived.tone=drill\n"), std::string::npos);
    EXPECT_NE(back.find("radio_swr.popup=0\n"), std::string::npos);

    // A folder that cannot be written: said on stderr; the record keeps the new values.
    std::ofstream(dir.path + "/a-file") << "x";
    setenv("XDG_CONFIG_HOME", (dir.path + "/a-file").c_str(), 1);
    np_set(p, 18, NP_CH_POPUP, true);
    testing::internal::CaptureStderr();
    act_notif_prefs_save();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[notifications] could not save " + dir.path + "/a-file/zevra/notifications.cfg"),
              std::string::npos)
        << err;
    EXPECT_TRUE(np_on(18, NP_CH_POPUP));
}

}  // namespace
}  // namespace notif_prefs_file_test
