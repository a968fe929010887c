// The key mark beside the station database, and the rig thread keeping it on the test rig and a
// stepped clock: laid before each key-up and removed once the radio reads receive, kept while the
// transmitter is stuck; a radio found transmitting at the thread's first read is unkeyed when the
// mark is there and left alone (reported) when it is not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "daemon/rig/rig_dummy.h"
#include "daemon/rig/rig_key_mark.h"
#include "daemon/rig/rig_thread.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/log_events.h"
#include "tests/support/test_temp.h"

namespace {

class RigKeyMark : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-key-mark"};
    std::string mark = dir.path + "/rig_keyed.mark";
    void SetUp() override { log_events_start(); }
    bool present() const { return rig_key_mark_present(mark.c_str()); }
};

}  // namespace

TEST(RigKeyMarkPath, BesideTheDatabase) {
    struct Case {
        const char *db;
        size_t size;
        bool fits;
        const char *path;
    } cases[] = {
        {"/data/zevra/zevra.db", 64, true, "/data/zevra/rig_keyed.mark"},
        {"/zevra.db", 64, true, "/rig_keyed.mark"},
        {"zevra.db", 64, true, "rig_keyed.mark"},
        {"/data/zevra/zevra.db", 26, false, ""},
        {"/data/zevra/zevra.db", 27, true, "/data/zevra/rig_keyed.mark"},
    };
    for (const Case &c : cases) {
        char out[64] = "x";
        EXPECT_EQ(rig_key_mark_path(c.db, out, c.size), c.fits) << c.db << " " << c.size;
        EXPECT_STREQ(out, c.path) << c.db << " " << c.size;
    }
}

TEST_F(RigKeyMark, SetAndCleared) {
    EXPECT_FALSE(present());
    EXPECT_TRUE(rig_key_mark_clear(mark.c_str()));  // none: cleared already
    EXPECT_TRUE(rig_key_mark_set(mark.c_str()));
    EXPECT_TRUE(present());
    EXPECT_TRUE(rig_key_mark_set(mark.c_str()));
    EXPECT_TRUE(rig_key_mark_clear(mark.c_str()));
    EXPECT_FALSE(present());
    // A folder that is not there: refused and logged.
    EXPECT_FALSE(rig_key_mark_set((dir.path + "/gone/rig_keyed.mark").c_str()));
    EXPECT_EQ(log_events_named("rig_key_mark_failed").size(), 1u);
}

// Laid before the key-up reaches the radio, removed once the unkey reads back as receive; a
// transmitter that stays keyed keeps it until a later poll reads receive.
TEST_F(RigKeyMark, LaidAtEachKeyUpRemovedOnceReleased) {
    Station s;
    s.start_dummy();
    rig_thread_set_key_mark(s.t, mark.c_str());
    ASSERT_TRUE(s.clk.run_for(400));
    s.key(true);
    EXPECT_TRUE(present());
    s.key(false);
    EXPECT_FALSE(present());

    rig_dummy_set_stuck(s.b, true);
    rig_dummy_set_welded(s.b, true);
    s.key(true);
    s.key(false);
    EXPECT_TRUE(present());
    ASSERT_TRUE(s.clk.run_for(400));
    EXPECT_TRUE(present());
    rig_dummy_set_welded(s.b, false);
    rig_dummy_set_stuck(s.b, false);
    ASSERT_TRUE(s.clk.run_for(400));
    EXPECT_EQ(s.snap().keyed, 0);
    EXPECT_FALSE(present());
}

// The radio reads transmit at the thread's first read: with the mark it is the station's own
// key-up left on, unkeyed at once; without it the operator's, left alone and reported.
TEST_F(RigKeyMark, TransmittingAtTheFirstReadIsUnkeyedOnlyWithTheMark) {
    struct Case {
        const char *name;
        bool mark;
        const char *writes;
        const char *notice;
        uint8_t keyed;
    } cases[] = {
        {"marked", true, "unkey", "rig_left_keyed", 0},
        {"not marked", false, "", "rig_transmit_not_ours", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_events_start();
        if (c.mark) {
            ASSERT_TRUE(rig_key_mark_set(mark.c_str()));
        }
        Station s;
        s.start_dummy([](rig_backend *b) { rig_dummy_set_keyed_externally(b, true); });
        rig_thread_set_key_mark(s.t, mark.c_str());
        ASSERT_TRUE(s.clk.run_for(1000));
        EXPECT_EQ(s.writes(), std::string(c.writes));
        EXPECT_EQ(s.notices.count(c.notice), 1);
        EXPECT_EQ(s.notices.count(c.mark ? "rig_transmit_not_ours" : "rig_left_keyed"), 0);
        EXPECT_EQ(s.snap().keyed, c.keyed);
        EXPECT_FALSE(present());
        if (c.mark) {
            const auto lines = log_events_named("rig_left_keyed_unkeyed");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(log_event_text(lines[0], "how"), "open");
            EXPECT_EQ(log_event_text(lines[0], "state"), "unkeyed");
        }
    }
}

// What stands at the mark's name: nothing, the mark, or a thing that is not one (a folder), which
// is counted as unreadable and cannot be replaced by a mark.
TEST_F(RigKeyMark, LookTellsTheMarkFromWhatIsNotOne) {
    EXPECT_EQ(rig_key_mark_look(mark.c_str()), RIG_KEY_MARK_NONE);
    ASSERT_TRUE(rig_key_mark_set(mark.c_str()));
    EXPECT_EQ(rig_key_mark_look(mark.c_str()), RIG_KEY_MARK_LAID);
    ASSERT_TRUE(rig_key_mark_clear(mark.c_str()));
    ASSERT_EQ(mkdir(mark.c_str(), 0700), 0);
    EXPECT_EQ(rig_key_mark_look(mark.c_str()), RIG_KEY_MARK_UNREADABLE);
    int error = 0;
    EXPECT_FALSE(rig_key_mark_set(mark.c_str(), &error));
    EXPECT_NE(error, 0);
    EXPECT_EQ(rig_key_mark_look(mark.c_str()), RIG_KEY_MARK_UNREADABLE);
    EXPECT_EQ(rig_key_mark_look(nullptr), RIG_KEY_MARK_NONE);
    ASSERT_EQ(rmdir(mark.c_str()), 0);
}

// The power a self test lowered, kept beside the mark: read back as kept, gone once cleared, and a
// record that does not read as watts is none.
TEST_F(RigKeyMark, LoweredPowerKeptBesideTheMark) {
    double w = -1;
    EXPECT_FALSE(rig_key_mark_power_read(mark.c_str(), &w));
    ASSERT_TRUE(rig_key_mark_power_keep(mark.c_str(), 50.0));
    EXPECT_TRUE(rig_key_mark_power_read(mark.c_str(), &w));
    EXPECT_DOUBLE_EQ(w, 50.0);
    EXPECT_FALSE(present());  // the mark itself is not laid by it
    EXPECT_TRUE(rig_key_mark_power_clear(mark.c_str()));
    EXPECT_FALSE(rig_key_mark_power_read(mark.c_str(), &w));
    EXPECT_TRUE(rig_key_mark_power_clear(mark.c_str()));
    EXPECT_FALSE(rig_key_mark_power_keep(mark.c_str(), -1.0));
    for (const char *bad : {"", "fifty\n", "12.5 W\n", "-3\n", "1e9\n"}) {
        ASSERT_TRUE(test_write_file(mark + ".power", bad));
        EXPECT_FALSE(rig_key_mark_power_read(mark.c_str(), &w)) << bad;
    }
}
