// The environment settings: one table, one record read once, defaults kept for absent, malformed
// and out-of-range values, and the start-up line of the test hooks.
#include "common/env_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Sets (value) or unsets (null) variables for one test and puts the environment back after it.
class EnvSettings : public testing::Test {
protected:
    // The old value is saved at the first change of a name only; saving again would store the
    // test's own value. It is copied before setenv, which may invalidate the pointer from getenv.
    // The settings record does not change until env_settings_reload is called.
    void set(const char *name, const char *value) {
        if (!saved_.count(name)) {
            const char *old = std::getenv(name);
            saved_.insert(name);
            olds_.push_back({name, old ? old : "", old != nullptr});
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Reloading after the variables are restored matters as much as restoring them, because the
    // record is cached and the next test would otherwise read this test's values.
    void TearDown() override {
        for (const Old &o : olds_) {
            if (o.was_set)
                ::setenv(o.name.c_str(), o.value.c_str(), 1);
            else
                ::unsetenv(o.name.c_str());
        }
        env_settings_reload();
    }

private:
    struct Old {
        std::string name, value;
        // Separates a variable that was set to an empty text from one that was absent, since the
        // two must be restored differently.
        bool was_set;
    };
    std::set<std::string> saved_;
    std::vector<Old> olds_;
};

// Returns null when the table has no row of that name.
const env_setting_row *row_named(const char *name) {
    for (const env_setting_row &row : ENV_SETTING_ROWS)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

TEST(EnvSettingRows, EveryRowIsNamedOnceWithMeaningAndSaneRange) {
    std::set<std::string> names;
    for (const env_setting_row &row : ENV_SETTING_ROWS) {
        ASSERT_NE(row.name, nullptr);
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
        EXPECT_NE(row.meaning, nullptr) << row.name;
        EXPECT_GT(std::strlen(row.meaning), 5u) << row.name;
        // Each row points to at most one member of the settings record. None at all is allowed for
        // a number, which is why the range test below skips rows without a number field.
        const int fields = (row.flag != nullptr) + (row.number != nullptr) + (row.text != nullptr);
        EXPECT_LE(fields, 1) << row.name;
        if (row.kind == ENV_NUMBER) {
            EXPECT_LE(row.lo, row.hi) << row.name;
            // The default is either in range or the "none" of a range that starts above it.
            EXPECT_TRUE((row.fallback >= row.lo && row.fallback <= row.hi) || row.fallback == 0) << row.name;
            EXPECT_EQ(row.flag, nullptr) << row.name;
            EXPECT_EQ(row.text, nullptr) << row.name;
        }
        if (row.kind == ENV_FLAG || row.kind == ENV_PRESENT) {
            EXPECT_EQ(row.number, nullptr) << row.name;
        }
        if (row.kind == ENV_TEXT) {
            EXPECT_NE(row.text, nullptr) << row.name;
        }
    }
}

// Every number with a field: absent and empty give the default, both bounds are taken, one past
// either bound and malformed text keep the default.
TEST_F(EnvSettings, NumbersTakeTheirRangeAndKeepTheDefaultOtherwise) {
    for (const env_setting_row &row : ENV_SETTING_ROWS) {
        if (row.kind != ENV_NUMBER || !row.number) continue;
        const uint64_t fallback = uint64_t(row.fallback);
        // Fetches the record anew on every call and picks the row's field through its member
        // pointer, so the value read is the one after the latest reload.
        auto value = [&] { return env_settings_get().*row.number; };
        set(row.name, nullptr);
        env_settings_reload();
        EXPECT_EQ(value(), fallback) << row.name << " absent";
        const std::string lo = std::to_string(row.lo), hi = std::to_string(row.hi);
        for (const std::string &good : {lo, hi}) {
            set(row.name, good.c_str());
            env_settings_reload();
            EXPECT_EQ(value(), uint64_t(std::stoll(good))) << row.name << "=" << good;
        }
        // lo followed by "x" starts with a valid number, so a parser that stops at the first bad
        // character would wrongly accept it.
        std::vector<std::string> bad = {"", "abc", lo + "x", " ", "1.5"};
        bad.push_back(std::to_string(row.lo - 1));
        // When hi is the largest int64_t, adding 1 would overflow, which is undefined for signed
        // integers. The number one past it is then given as text.
        if (row.hi < 9223372036854775807LL)
            bad.push_back(std::to_string(row.hi + 1));
        else
            bad.push_back("9223372036854775808");
        for (const std::string &b : bad) {
            set(row.name, b.c_str());
            env_settings_reload();
            EXPECT_EQ(value(), fallback) << row.name << "='" << b << "'";
        }
    }
}

// The accepted range is 200 to 5000, both included, and 0 stands for no value given. So "5001" and
// "20x" give 0, not the nearest bound or the leading digits.
TEST_F(EnvSettings, TheRenderTimeOfAFrame) {
    const char *name = "ZEVRA_SAMPLE_CLOCK_RENDER_MS";
    for (const char *good : {"200", "5000"}) {
        set(name, good);
        env_settings_reload();
        EXPECT_EQ(env_settings_get().sample_clock_render_ms, uint64_t(std::atoi(good))) << good;
    }
    for (const char *bad : {"0", "5001", "text", "20x", "", "-3", static_cast<const char *>(nullptr)}) {
        set(name, bad);
        env_settings_reload();
        EXPECT_EQ(env_settings_get().sample_clock_render_ms, 0u) << (bad ? bad : "(unset)");
    }
}

TEST_F(EnvSettings, SwitchesAndTexts) {
    struct Case {
        const char *value;
        bool flag, present;
    };
    // The empty text tells the kinds apart: the presence switch turns on, the flag stays off, and
    // the text setting looks the same as when unset. "1yes" counts as on for the flag because its
    // first character decides.
    const Case cases[] = {{nullptr, false, false}, {"", false, true},    {"0", false, true},
                          {"1", true, true},       {"1yes", true, true}, {"yes", false, true}};
    for (const Case &c : cases) {
        set("ZEVRA_ANN_DETECT_TRACE", c.value);   // begins with '1'
        set("ZEVRA_BULK_DETECT_TRACE", c.value);  // set at all
        set("ZEVRA_ALSA_CONF", c.value);
        env_settings_reload();
        const env_settings &s = env_settings_get();
        EXPECT_EQ(s.ann_detect_trace, c.flag) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(s.bulk_detect_trace, c.present) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(s.alsa_conf, c.value ? c.value : "");
    }
}

// A lifetime that is given but not valid keeps the default and still counts as given.
TEST_F(EnvSettings, GivenEvenWhenNotValid) {
    // An empty variable counts as not given, while "abc" counts as given although the lifetime
    // stays at 900000.
    const struct {
        const char *value;
        uint64_t ms;
        bool given;
    } cases[] = {{nullptr, 900000, false}, {"", 900000, false}, {"abc", 900000, true}, {"5000", 5000, true}};
    for (const auto &c : cases) {
        set("ZEVRA_MSG_LIFETIME_MS", c.value);
        env_settings_reload();
        EXPECT_EQ(env_settings_get().msg_lifetime_ms, c.ms);
        EXPECT_EQ(env_settings_get().msg_lifetime_given, c.given) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(EnvSettings, ReadOnceUntilReloaded) {
    set("ZEVRA_TX_PACE_BASE_MS", "1000");
    env_settings_reload();
    EXPECT_EQ(env_settings_get().tx_pace_base_ms, 1000u);
    set("ZEVRA_TX_PACE_BASE_MS", "7");
    EXPECT_EQ(env_settings_get().tx_pace_base_ms, 1000u);
    env_settings_reload();
    EXPECT_EQ(env_settings_get().tx_pace_base_ms, 7u);
}

TEST_F(EnvSettings, TestHooksAreNamedWithCutValues) {
    set("ZEVRA_NCV_CYCLE_S", nullptr);
    env_settings_reload();
    char out[1024];
    // The count is taken before the two hooks are set, so other hooks already present in the
    // environment do not disturb the comparison.
    const int before = env_settings_describe_hooks(out, sizeof out);
    set("ZEVRA_NCV_CYCLE_S", "12");
    set("ZEVRA_TX_PACE_MAX_MS", std::string(60, '7').c_str());
    set("ZEVRA_NOT_A_HOOK", "1");
    env_settings_reload();
    // Two more are counted, not three: a name that is not in the table is ignored. The 60 sevens
    // are cut to 40, so a run of 41 must not occur in the output.
    EXPECT_EQ(env_settings_describe_hooks(out, sizeof out), before + 2);
    const std::string s = out;
    EXPECT_NE(s.find("ZEVRA_NCV_CYCLE_S=12"), std::string::npos) << s;
    EXPECT_NE(s.find("ZEVRA_TX_PACE_MAX_MS=" + std::string(40, '7')), std::string::npos) << s;
    EXPECT_EQ(s.find(std::string(41, '7')), std::string::npos) << s;
    EXPECT_EQ(s.find("NOT_A_HOOK"), std::string::npos);
    // A hook that no longer fits is counted but not written.
    char small[16];
    // The return value is the number of hooks set, not the number written, so a caller can notice
    // that the line was cut. The text still ends within the 16 bytes.
    EXPECT_EQ(env_settings_describe_hooks(small, sizeof small), before + 2);
    EXPECT_LT(std::strlen(small), sizeof small);
}

// Places, the air, the bridge and above all the default password never reach the start-up line.
TEST_F(EnvSettings, OnlyTheHooksAreListed) {
    // Unsets every variable in the table first, so that the expected count can be exactly 0
    // whatever the environment held.
    for (const env_setting_row &row : ENV_SETTING_ROWS) set(row.name, nullptr);
    set("ZEVRA_DEFAULT_PASSWORD", "s3cret-default");
    set("ZEVRA_DATA_DIR", "/tmp/somewhere");
    set("MULTI_LOOPBACK_ADDR", "127.0.0.1:9");
    set("ZEVRA_WS_IDLE_MS", "100");
    env_settings_reload();
    char out[1024];
    EXPECT_EQ(env_settings_describe_hooks(out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(env_settings_get().default_password, "s3cret-default");
    EXPECT_EQ(env_settings_get().ws_idle_ms, 100u);
    // The group is what marks this row as a secret; the checks above show that its value is loaded
    // and yet absent from the line.
    EXPECT_EQ(row_named("ZEVRA_DEFAULT_PASSWORD")->group, ENV_SECRET);
}

// The bridge's waits may only be shortened.
TEST_F(EnvSettings, BridgeWaitsOnlyShorten) {
    set("ZEVRA_WS_PONG_MS", "60001");
    set("ZEVRA_WS_HEAD_MS", "300");
    env_settings_reload();
    // 60001 is refused as out of range and the default of 60000 stays, while the shorter 300 is
    // taken as given.
    EXPECT_EQ(env_settings_get().ws_pong_ms, 60000u);
    EXPECT_EQ(env_settings_get().ws_head_ms, 300u);
}

TEST(EnvNumberParse, WholeTextInRange) {
    int64_t v = 0;
    EXPECT_TRUE(env_number_parse("42", 1, 100, &v));
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(env_number_parse("-3", -5, 5, &v));
    EXPECT_EQ(v, -3);
    // The whole text must be a decimal number between 1 and 100. "42 " fails for its trailing
    // space, "0x10" for its prefix, "0" and "101" for lying one outside the bounds, and the twenty
    // digits because they exceed int64_t.
    for (const char *bad : {"", "4 2", "42 ", "0x10", "101", "0", "99999999999999999999"})
        EXPECT_FALSE(env_number_parse(bad, 1, 100, &v)) << bad;
    EXPECT_FALSE(env_number_parse(nullptr, 1, 100, &v));
}

}  // namespace
