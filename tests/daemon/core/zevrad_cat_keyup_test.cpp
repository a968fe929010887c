// The real zevrad keys the scripted radio only on a transmit state it has just read: a radio that
// starts transmitting by itself around a key test is never keyed over, every key-up is written
// within 100 ms of the radio's last answer to the transmit read, and a transmission the station
// refused to key over is never touched (no unkey, no stuck alarm).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/core/cat_station.h"
#include "tests/support/test_env.h"

namespace {

// When the radio transmitted by itself: from the moment set until it let go (0: still on).
struct SelfTx {
    uint64_t from_us = 0, to_us = 0;
    bool at(uint64_t t_us) const { return t_us >= from_us && (to_us == 0 || t_us < to_us); }
};

// What the station does to a radio around one key test.
struct KeyRound {
    int offset_ms = 0;  // when the radio keys itself, after the ask (negative: before it)
    uint64_t ask_us = 0;
    SelfTx self;
};

std::string tune_state(StationOperator &op) {
    return station_json_text(op.cmd("\"command\":\"get_audio_levels\""), "tune_state");
}

// The station's key-ups against what the radio answered before each: every "TX;" must follow the
// radio's last transmit read ("IF;", answered at once) by at most 100 ms, and that read must have
// found the radio receiving. The text of each fault, empty when none.
std::string keyups_judged(const std::vector<ScriptedRadioCommand> &cmds, const std::vector<SelfTx> &self) {
    std::string faults;
    const ScriptedRadioCommand *read = nullptr;
    for (const ScriptedRadioCommand &c : cmds) {
        if (c.text == "IF;") read = &c;
        if (c.text != "TX;") continue;
        char line[200];
        if (!read) {
            std::snprintf(line, sizeof line, "TX; at %llu with no transmit read before it\n",
                          (unsigned long long)c.t_us);
            faults += line;
            continue;
        }
        if (c.t_us - read->t_us > 100000) {
            std::snprintf(line, sizeof line, "TX; at %llu on a read %llu ms old\n",
                          (unsigned long long)c.t_us, (unsigned long long)((c.t_us - read->t_us) / 1000));
            faults += line;
        }
        for (const SelfTx &s : self)
            if (s.at(read->t_us)) {
                std::snprintf(line, sizeof line,
                              "TX; at %llu onto the radio's own transmission (from %llu)\n",
                              (unsigned long long)c.t_us, (unsigned long long)s.from_us);
                faults += line;
            }
    }
    return faults;
}

// Waits until the station is done with what it keyed: the tune machine off, the radio read
// receiving and every key-up released.
bool station_idle(CatStation &st) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(30000));
    while (std::chrono::steady_clock::now() < end) {
        const std::string rig = st.op.cmd("\"command\":\"rig_status\"");
        if (tune_state(st.op) == "off" && rig.find("\"keyed\":false") != std::string::npos &&
            rig.find("\"stuck_now\":false") != std::string::npos &&
            st.radio.count("RX;") >= st.radio.count("TX;"))
            return true;
        st.op.pump(50);
    }
    return false;
}

// One key test with the radio receiving: the time from the ask to its key-up.
bool key_delay(CatStation &st, uint64_t *delay_us) {
    if (!station_idle(st)) return false;
    const size_t keyups = st.radio.count("TX;");
    const uint64_t ask = cat_monotonic_us();
    const std::string taken = st.op.cmd("\"command\":\"key_test\"");
    if (taken.find("Key test taken") == std::string::npos || !st.radio.wait_command("TX;", keyups + 1, 30000))
        return false;
    const auto cmds = st.radio.commands();
    for (size_t i = cat_command_at(cmds, "TX;", 0); i != std::string::npos;
         i = cat_command_at(cmds, "TX;", i + 1))
        if (cmds[i].t_us > ask) {
            *delay_us = cmds[i].t_us - ask;
            return station_idle(st);
        }
    return false;
}

// The key-up's delay after the ask on this machine: the second of two key tests with the radio
// receiving (the first after the start waits out the station's first listen).
bool learn_key_delay(CatStation &st, uint64_t *delay_us) {
    return key_delay(st, delay_us) && key_delay(st, delay_us);
}

// The station allowed to transmit, its radio's settings step over; more settings (the poll period)
// when given.
bool ready_to_key(CatStation &st, const std::vector<std::pair<std::string, std::string>> &more = {}) {
    return st.start({}, "", more, {"--transmit-at-start"}) &&
           st.z.wait_for_output("tune_block why=none", 30000) &&
           st.z.wait_for_output("rig_settings_withheld", 30000);
}

// Lets the radio go and waits until the station is done with the round.
bool release(CatStation &st, KeyRound &round) {
    round.self.to_us = st.radio.self_tx_off();
    return round.self.to_us != 0 && station_idle(st);
}

size_t count_text(const std::string &text, const char *what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Plans a round: the ask lead_us from now, the radio keying itself self_us after it (before it
// when negative); then asks for the key test at its moment (the sleep drives the test, it waits on
// nothing). The answer, empty when the radio did not take the moment.
std::string ask_key_test_at(CatStation &st, KeyRound &round, uint64_t lead_us, int64_t self_us) {
    round.ask_us = cat_monotonic_us() + lead_us;
    round.self.from_us = uint64_t(int64_t(round.ask_us) + self_us);
    if (!st.radio.self_tx_at(round.self.from_us)) return "";
    std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                  std::chrono::microseconds(round.ask_us - cat_monotonic_us()));
    return st.op.cmd("\"command\":\"key_test\"");
}

// A key-up written on a fresh read (at most 100 ms old) that found the radio receiving just before
// it started by itself: the radio's start fell between the read and the write.
bool raced(const ScriptedRadioCommand &keyup, const ScriptedRadioCommand *read, const SelfTx &self) {
    return read && read->t_us < self.from_us && keyup.t_us - read->t_us <= 100000;
}

// Whether a key-up of the station's own was on the air when the radio started by itself: one
// still on from before (a beacon, say), or one that raced the radio's start. Such a round tests
// something else, and is run again.
bool own_key_on_at(const ScriptedRadio &radio, const SelfTx &self) {
    bool on = false;
    const ScriptedRadioCommand *read = nullptr;
    for (const ScriptedRadioCommand &c : radio.commands()) {
        if (c.t_us >= self.from_us && (c.text == "TX;" || c.text == "RX;"))
            return on || (c.text == "TX;" && self.at(c.t_us) && raced(c, read, self));
        if (c.text == "TX;" || c.text == "RX;") on = c.text == "TX;";
        if (c.text == "IF;") read = &c;
    }
    return on;
}

// Key-ups written while the radio transmitted by itself, but for one that raced its start.
size_t keyups_during(const ScriptedRadio &radio, const SelfTx &self) {
    size_t n = 0;
    const ScriptedRadioCommand *read = nullptr;
    for (const ScriptedRadioCommand &c : radio.commands()) {
        if (c.text == "IF;") read = &c;
        n += c.text == "TX;" && self.at(c.t_us) && !raced(c, read, self);
    }
    return n;
}

}  // namespace

// The radio keys itself 300 ms before the station's key-up would be served, the radio polled every
// 2 s (the operator's slowest polls leave the widest gap): the station reads it transmitting, tells
// the operator and writes no "TX;" onto it.
TEST(ZevradCatKeyup, ARadioTransmittingBeforeTheKeyUpIsNotKeyedOver) {
    CatStation st;
    ASSERT_TRUE(ready_to_key(st, {{"rig_poll_ms", "2000"}})) << st.why();
    uint64_t delay_us = 0;
    ASSERT_TRUE(learn_key_delay(st, &delay_us)) << st.op.all_seen() << st.why();
    std::vector<SelfTx> self;
    int rounds = 0;
    for (int n = 0, tries = 0; n < 5 && tries < 9; tries++) {
        SCOPED_TRACE("round " + std::to_string(n) + ", the key-up " + std::to_string(delay_us / 1000) +
                     " ms after the ask");
        const size_t told = st.op.count({"\"code\":\"rig_transmit_not_ours\""});
        KeyRound round;
        const std::string answer = ask_key_test_at(st, round, 300000, int64_t(delay_us) - 300000);
        ASSERT_FALSE(answer.empty()) << st.radio.output();
        // Refused at the ask, held, or refused when served: the operator hears why.
        const bool heard = st.op.wait_event({"\"code\":\"rig_transmit_not_ours\""}, 10000, told + 1);
        ASSERT_TRUE(release(st, round)) << st.op.all_seen() << st.why();
        self.push_back(round.self);
        EXPECT_EQ(keyups_during(st.radio, round.self), 0u) << answer << "\n" << st.why();
        if (own_key_on_at(st.radio, round.self)) continue;
        EXPECT_TRUE(heard) << answer << "\n" << st.op.all_seen();
        n++;
        rounds = n;
    }
    EXPECT_EQ(rounds, 5);
    EXPECT_EQ(keyups_judged(st.radio.commands(), self), "") << st.why();
}

// Fifty key tests, the radio keying itself at a moment spread from 150 ms before the ask to
// 150 ms after it: no "TX;" is ever written on a transmit read older than 100 ms or onto the
// radio's own transmission.
TEST(ZevradCatKeyup, NoKeyUpOnAReadOlderThan100MsOverFiftyRounds) {
    CatStation st;
    ASSERT_TRUE(ready_to_key(st)) << st.why();
    std::vector<SelfTx> self;
    size_t keyed_over = 0;
    for (int n = 0; n < 50; n++) {
        KeyRound round;
        round.offset_ms = -150 + n * 300 / 49;
        SCOPED_TRACE("offset " + std::to_string(round.offset_ms) + " ms");
        const size_t told = st.op.count({"\"code\":\"rig_transmit_not_ours\""});
        const size_t keyups = st.radio.count("TX;");
        const std::string answer = ask_key_test_at(st, round, 200000, int64_t(round.offset_ms) * 1000);
        ASSERT_FALSE(answer.empty()) << st.radio.output();
        // The station notices the radio, or keys before the radio starts (then it is still keyed
        // when the radio joins in, which the judge below allows).
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(30000));
        while (st.op.count({"\"code\":\"rig_transmit_not_ours\""}) == told &&
               st.radio.count("TX;") == keyups && std::chrono::steady_clock::now() < end)
            st.op.pump(20);
        keyed_over += st.radio.count("TX;") > keyups;
        ASSERT_TRUE(release(st, round)) << st.op.all_seen() << st.why();
        self.push_back(round.self);
    }
    EXPECT_EQ(keyups_judged(st.radio.commands(), self), "")
        << "keyed before the radio joined in: " << keyed_over << "\n"
        << st.why();
}

// The radio keys itself just before the station's key-up is served: the key-up is refused as not
// the station's, and the transmission is left alone: no unkey is written to it, nothing calls it
// stuck, and the operator hears only that the radio transmits by itself.
TEST(ZevradCatKeyup, ATransmissionTheStationRefusedToKeyOverIsNeverTouched) {
    CatStation st;
    ASSERT_TRUE(ready_to_key(st, {{"rig_poll_ms", "2000"}})) << st.why();
    uint64_t delay_us = 0;
    ASSERT_TRUE(learn_key_delay(st, &delay_us)) << st.op.all_seen() << st.why();
    size_t rounds = 0;
    for (int tries = 0; rounds < 3 && tries < 7; tries++) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        const size_t stuck_before = count_text(st.z.output(), "rig_ptt_stuck_detected");
        const size_t stuck_told = st.op.count({"\"code\":\"ptt_stuck\""});
        const size_t told = st.op.count({"\"code\":\"rig_transmit_not_ours\""});
        KeyRound round;
        const std::string answer = ask_key_test_at(st, round, 300000, int64_t(delay_us) - 120000);
        ASSERT_FALSE(answer.empty()) << st.radio.output();
        const size_t from = st.radio.commands().size();
        const bool heard = st.op.wait_event({"\"code\":\"rig_transmit_not_ours\""}, 10000, told + 1);
        // A while of the radio's own transmission under the station's polls: two of its reads.
        ASSERT_TRUE(st.radio.wait_command("IF;", st.radio.count("IF;") + 2, 30000)) << st.why();
        ASSERT_TRUE(release(st, round)) << st.op.all_seen() << st.why();
        EXPECT_EQ(keyups_during(st.radio, round.self), 0u) << st.why();
        if (own_key_on_at(st.radio, round.self)) continue;
        rounds++;
        EXPECT_TRUE(heard) << st.op.all_seen();
        size_t touched = 0;
        for (const ScriptedRadioCommand &c : st.radio.commands())
            touched += c.text == "RX;" && round.self.at(c.t_us);
        EXPECT_EQ(touched, 0u) << cat_joined_from(st.radio, from) << "\n" << st.why();
        EXPECT_EQ(count_text(st.z.output(), "rig_ptt_stuck_detected"), stuck_before) << st.why();
        EXPECT_EQ(st.op.count({"\"code\":\"ptt_stuck\""}), stuck_told) << st.op.all_seen();
    }
    EXPECT_EQ(rounds, 3u);
    const std::string out = st.z.output();
    EXPECT_NE(out.find("state=refused_transmit_not_ours"), std::string::npos) << out;
}

// The radio stops answering just before a key test: the read the key-up waits for gets no answer,
// so the station cannot tell whether the radio already transmits, and in that doubt keys nothing.
TEST(ZevradCatKeyup, NoAnswerToTheTransmitReadIsADoubtAndNothingKeys) {
    const TestEnv env{"ZEVRA_RIG_READ_MS", "150"};  // a read without an answer gives up soon
    CatStation st;
    ASSERT_TRUE(ready_to_key(st, {{"rig_poll_ms", "2000"}})) << st.why();
    ASSERT_TRUE(station_idle(st)) << st.why();
    const size_t keyups = st.radio.count("TX;");
    kill(st.radio.child.pid, SIGUSR2);  // silent from now on
    ASSERT_TRUE(st.radio.child.wait_for_output("silent=1")) << st.radio.output();
    const std::string taken = st.op.cmd("\"command\":\"key_test\"");
    ASSERT_NE(taken.find("Key test taken"), std::string::npos) << taken;
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"rig_keyup_unread\"", "could not tell"}, 30000))
        << st.op.all_seen();
    EXPECT_TRUE(st.z.wait_for_output("state=refused_transmit_unread", 10000)) << st.why();
    EXPECT_EQ(st.radio.count("TX;"), keyups) << st.why();
    kill(st.radio.child.pid, SIGUSR2);
    ASSERT_TRUE(st.radio.child.wait_for_output("silent=0")) << st.radio.output();
}
