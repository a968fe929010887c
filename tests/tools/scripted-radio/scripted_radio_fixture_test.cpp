// The scripted radio and its fixture rig file agree: every answer the file declares by a fixed
// length is that long when the radio gives it, and every answer declared by its end byte ends so.
// A read whose declared length the radio never fills waits out its whole time-out at every poll.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/rig/omnirig_desc.h"
#include "daemon/rig/omnirig_parse.h"
#include "tests/support/scripted_radio_run.h"
#include "tools/scripted-radio/scripted_radio.h"

namespace {

// One declared exchange: its name, command and how its answer is cut.
struct Declared {
    std::string name;
    std::string cmd;
    int reply_len = 0;  // 0: cut at end
    int end = -1;
};

std::string bytes(const uint8_t *b, int32_t n) { return std::string(reinterpret_cast<const char *>(b), size_t(n > 0 ? n : 0)); }

void add_read(std::vector<Declared> &out, const std::string &name, const omni_read &r) {
    if (r.valid) out.push_back({name, bytes(r.cmd, r.len), r.reply_len, r.reply_len > 0 ? -1 : int(r.reply_end)});
}

std::vector<Declared> declared(const omnirig_desc &s) {
    std::vector<Declared> out;
    for (int i = 0; i < s.status_count; i++) {
        const omni_status &st = s.status[i];
        out.push_back({"STATUS" + std::to_string(i + 1), bytes(st.cmd.bytes, st.cmd.len), st.reply_len,
                       st.reply_end_len > 0 ? int(st.reply_end[st.reply_end_len - 1]) : -1});
    }
    add_read(out, "power_read", s.power_read);
    add_read(out, "meter_alc", s.meter_alc);
    add_read(out, "meter_po", s.meter_po);
    add_read(out, "meter_swr", s.meter_swr);
    add_read(out, "swr_flag", s.swr_flag);
    add_read(out, "firmware_read", s.firmware_read);
    add_read(out, "mode_source", s.mode_source);
    for (int i = 0; i < s.auto_count; i++) add_read(out, s.autos[i].name, s.autos[i].read);
    for (int i = 0; i < s.setup_count; i++) add_read(out, s.setups[i].name, s.setups[i].read);
    for (int i = 0; i < s.control_count; i++) add_read(out, s.controls[i].name, s.controls[i].read);
    if (s.id_count > 0)
        out.push_back({"id", bytes(s.id_cmd.bytes, s.id_cmd.len), s.id_replies[0].len, -1});
    return out;
}

}  // namespace

TEST(ScriptedRadioFixture, EveryDeclaredAnswerIsWhatTheRadioSends) {
    auto spec = std::make_unique<omnirig_desc>();
    ASSERT_EQ(omnirig_parse_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR).c_str(), spec.get()), 0);
    const std::vector<Declared> all = declared(*spec);
    size_t fixed = 0;
    bool power_checked = false;
    for (const Declared &d : all) {
        SCOPED_TRACE(d.name + " " + d.cmd);
        ASSERT_FALSE(d.cmd.empty());
        scripted_radio radio;
        const std::string answer = scripted_radio_answer(&radio, d.cmd, 0);
        EXPECT_NE(answer, "?;") << "the radio does not know the command";
        if (d.reply_len > 0) {
            fixed++;
            power_checked |= d.name == "power_read";
            EXPECT_EQ(int(answer.size()), d.reply_len) << answer;
        } else {
            ASSERT_FALSE(answer.empty());
            EXPECT_EQ(int(uint8_t(answer.back())), d.end) << answer;
        }
    }
    EXPECT_TRUE(power_checked);
    EXPECT_GE(fixed, 2u);  // the power answer and the id
}
