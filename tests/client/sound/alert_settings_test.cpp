// alerts.cfg: its defaults, the ranges kept on reading, names kept on one line, the atomic save
// and the words when the configuration folder cannot be written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/sound/alert_settings.h"
#include "tests/support/test_temp.h"

namespace alert_settings_test {

TEST(AlertSettings, DefaultsRangesAndOneLineNames) {
    alert_settings s;
    alert_settings_defaults(&s);
    char buf[1400];
    alert_settings_format(&s, buf, sizeof buf);
    EXPECT_STREQ(buf, "device_name=\ndevice_id=\nmaster_pct=80\nemergency_pct=100\nweb_allowed=0\n");

    // Out-of-range numbers are moved to the nearest limit, not refused: master 10 becomes 20 and
    // emergency 10 becomes 30. The name is split at its first equals sign, so "A=B" survives, and
    // the unknown key does not stop the lines after it.
    alert_settings_parse(&s, "master_pct=10\r\nemergency_pct=10\nunknown=1\nweb_allowed=2\ndevice_name=A=B\n");
    EXPECT_EQ(s.master_pct, 20);
    EXPECT_EQ(s.emergency_pct, 30);
    EXPECT_TRUE(s.web_allowed);
    EXPECT_STREQ(s.device_name, "A=B");
    // Tone 1 multiplies both settings, 0.20 x 0.30 = 0.06; tone 3 takes the master alone.
    EXPECT_FLOAT_EQ(alert_gain(&s, 1), 0.06f);
    EXPECT_FLOAT_EQ(alert_gain(&s, 3), 0.2f);
    EXPECT_EQ(alert_gain(&s, 0), 0.0f);
    alert_settings_parse(&s, "master_pct=250\nemergency_pct=101\n");
    EXPECT_EQ(s.master_pct, 100);
    EXPECT_EQ(s.emergency_pct, 100);

    alert_settings_defaults(&s);
    // A line break kept in the name would start a new line in the file, which the parser would
    // read as another key. Each one becomes a space, and the 28 characters compared reach the "d"
    // of device_id to show that the next key follows at once.
    std::snprintf(s.device_name, sizeof s.device_name, "Two\nlines\rhere");
    alert_settings_format(&s, buf, sizeof buf);
    EXPECT_EQ(std::string(buf).substr(0, 28), "device_name=Two lines here\nd");
}

TEST(AlertSettings, SavedThroughATemporaryFileAndReadBack) {
    TestTempDir dir("alerts-cfg");
    // Saving and loading both find their folder through this variable, so it must be set before
    // either call.
    setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
    alert_settings s;
    alert_settings_defaults(&s);
    std::snprintf(s.device_name, sizeof s.device_name, "Jabra EVOLVE 20");
    s.master_pct = 55;
    ASSERT_TRUE(alert_settings_save(&s));
    const std::string path = dir.path + "/zevra/alerts.cfg";
    EXPECT_EQ(test_read_file(path), "device_name=Jabra EVOLVE 20\ndevice_id=\nmaster_pct=55\nemergency_pct=100\n"
                                    "web_allowed=0\n");
    EXPECT_TRUE(test_read_file(path + ".tmp").empty());
    alert_settings back;
    alert_settings_load(&back);
    EXPECT_STREQ(back.device_name, "Jabra EVOLVE 20");
    EXPECT_EQ(back.master_pct, 55);
    // A missing file returns false and also resets the struct: the 55 just loaded goes back to the
    // default 80.
    EXPECT_FALSE(alert_settings_load_file(&back, (dir.path + "/missing.cfg").c_str()));
    EXPECT_EQ(back.master_pct, 80);
}

TEST(AlertSettings, FolderThatCannotBeWrittenIsSaid) {
    TestTempDir dir("alerts-cfg");
    const std::string file = dir.path + "/not-a-folder";
    ASSERT_TRUE(test_write_file(file, "x"));
    setenv("XDG_CONFIG_HOME", file.c_str(), 1);  // the configuration folder would be inside a file
    alert_settings s;
    alert_settings_defaults(&s);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(alert_settings_save(&s));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[alerts] could not save " + file + "/zevra/alerts.cfg\n"), std::string::npos) << err;
}

}  // namespace alert_settings_test
