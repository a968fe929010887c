// The attention file on a loop over a real station database: written when the variable names a
// path, rewritten only when the digest changes or the file went missing, through a temporary
// file; never written when unset, for a path too long for its temporary name, or for a text
// that does not fit.
#include "daemon/loop/attention_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "daemon/loop/event_loop_state.h"
#include "daemon/stationdb/attention_digest.h"
#include "daemon/stationdb/messages.h"
#include "tests/daemon/loop/rx_fixture.h"

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

class AttentionFile : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        path = dir.path + "/attention.json";
        setenv("ZEVRA_ATTENTION_FILE", path.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZEVRA_ATTENTION_FILE");
        RxLoopTest::TearDown();
    }
    void heard_text(const char *from, const char *to, const std::string &body, uint16_t crc) {
        received_message m{};
        m.body = reinterpret_cast<const uint8_t *>(body.data());
        m.length = int64_t(body.size());
        m.crc16 = crc;
        m.sender = from;
        m.receiver = to;
        m.orig_crc16 = -1;
        m.kind = 1;
        m.complete = true;
        m.dial_hz = 0;
        m.channel = -1;
        ASSERT_GT(station_manager_record_message(sm, &m), 0);
    }
    std::string path;
};

TEST_F(AttentionFile, WrittenWhenChangedOrMissingAndAtMostOnceASecond) {
    attention_tick(loop, 10000);
    ASSERT_TRUE(exists(path));
    EXPECT_EQ(read_file(path),
              "{\"v\":1,\"callsign\":\"W1AW\",\"unread_mail\":0,\"mail_recent\":[],\"texts\":[],\"emerg_open\":0,"
              "\"emerg_calls\":[]}");
    EXPECT_EQ(lines_since_start("attention_state_written").size(), 1u);

    // A line arrives: not within the second, then written with it.
    heard_text("N0BBB", "W1AW", "hello \"there\"", 0x1234);
    attention_tick(loop, 10500);
    EXPECT_EQ(read_file(path).find("hello"), std::string::npos);
    attention_tick(loop, 11000);
    const std::string text = read_file(path);
    EXPECT_NE(text.find("\"from\":\"N0BBB\",\"to_us\":true,\"body\":\"hello \\\"there\\\"\"}]"), std::string::npos)
        << text;
    EXPECT_EQ(text.back(), '}');  // one line, no newline
    EXPECT_FALSE(exists(path + ".tmp"));
    EXPECT_EQ(lines_since_start("attention_state_written").size(), 2u);

    // Unchanged: nothing written. Deleted by the watcher: written again, the same.
    attention_tick(loop, 12000);
    EXPECT_EQ(lines_since_start("attention_state_written").size(), 2u);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    attention_tick(loop, 13000);
    EXPECT_EQ(read_file(path), text);
    EXPECT_EQ(lines_since_start("attention_state_written").size(), 3u);
}

TEST_F(AttentionFile, NothingWrittenWhenUnsetOrThePathIsTooLong) {
    unsetenv("ZEVRA_ATTENTION_FILE");
    attention_tick(loop, 10000);
    EXPECT_FALSE(exists(path));
    // 596 characters and more: "<path>.tmp" would need 600. (Folders of 100 characters keep
    // each name within the file system's limit.)
    std::string longest = dir.path;
    while (longest.size() + 101 < 595) {
        longest += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(longest.c_str(), 0700), 0);
    }
    longest += "/" + std::string(595 - longest.size() - 1, 'a');
    ASSERT_EQ(longest.size(), 595u);
    EXPECT_TRUE(attention_write_atomic(longest.c_str(), "{}"));
    const std::string too_long = longest + "b";
    EXPECT_FALSE(attention_write_atomic(too_long.c_str(), "{}"));
    EXPECT_FALSE(exists(too_long));
    // A folder that is not there: refused, and no temporary file is left.
    EXPECT_FALSE(attention_write_atomic((dir.path + "/none/a.json").c_str(), "{}"));
    setenv("ZEVRA_ATTENTION_FILE", (dir.path + "/none/a.json").c_str(), 1);
    attention_tick(loop, 20000);
    EXPECT_EQ(lines_since_start("attention_state_write_failed").size(), 1u);
}

TEST_F(AttentionFile, ATextThatDoesNotFitIsNotRendered) {
    attention_digest d{};
    std::snprintf(d.callsign, sizeof d.callsign, "W1AW");
    d.text_count = 5;
    for (attention_text &t : d.texts) std::snprintf(t.body, sizeof t.body, "%s", std::string(99, 'x').c_str());
    char small[256];
    EXPECT_EQ(attention_render(&d, small, sizeof small), -1);
    char big[ATTENTION_TEXT_MAX];
    const int n = attention_render(&d, big, sizeof big);
    ASSERT_GT(n, 0);
    // The exact fit is refused too: the length must stay below the buffer.
    std::string exact(size_t(n) + 1, '\0');
    EXPECT_EQ(attention_render(&d, exact.data(), size_t(n)), -1);
    EXPECT_EQ(attention_render(&d, exact.data(), size_t(n) + 1), n);
    EXPECT_EQ(attention_render(nullptr, big, sizeof big), -1);
}

}  // namespace
