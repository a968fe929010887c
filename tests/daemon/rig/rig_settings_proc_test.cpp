// The radio settings procedure on the scripted radio, in real time: the first connect reads and
// proposes without writing; an apply records the prior value in the saved-settings file before
// the setting goes out and reads it back; a restore writes the prior value back, empties the file
// and turns the standing apply into ask; without a settings file nothing is read; a radio of
// another model gets none of its settings (only the data mode); a file that cannot be written
// stops every setting write. The data-input fixture wants data input 1 ("DI;") and auto
// information off ("AI;") where the radio has 0 and on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_settings.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_env.h"

namespace {

// The consent records as the daemon keeps them: text per radio and group.
struct ConsentStore {
    std::mutex lock;
    std::map<std::string, std::string> kept;
    static bool load(void *u, const char *name, char *buf, size_t size) {
        auto *c = static_cast<ConsentStore *>(u);
        std::lock_guard<std::mutex> hold(c->lock);
        auto it = c->kept.find(name);
        if (it == c->kept.end()) return false;
        snprintf(buf, size, "%s", it->second.c_str());
        return true;
    }
    static bool save(void *u, const char *name, const char *text) {
        auto *c = static_cast<ConsentStore *>(u);
        std::lock_guard<std::mutex> hold(c->lock);
        c->kept[name] = text;
        return true;
    }
    std::string get(const std::string &name) {
        std::lock_guard<std::mutex> hold(lock);
        return kept.count(name) ? kept[name] : "";
    }
};

class RigSettingsProc : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-settings"};
    ScriptedRadio radio;
    ConsentStore consent;
    rig_thread *t = nullptr;
    std::string saved_path;
    std::optional<TestEnv> env;  // outlives the rig thread

    // The fixture's rig file, wanting the wide DSP filter (9) where the radio has the normal one (5).
    void SetUp() override {
        log_events_start();
        std::string fixture = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
        const std::string from = "auto=dsp_width|DSP filter width|5|";
        ASSERT_NE(fixture.find(from), std::string::npos);
        fixture.replace(fixture.find(from), from.size(), "auto=dsp_width|DSP filter width|9|");
        ASSERT_TRUE(test_write_file(dir.path + "/scripted.ini", fixture));
        const char *dirs[] = {dir.path.c_str()};
        rig_files_set_dirs(dirs, 1);
        saved_path = dir.path + "/rig_settings_saved.txt";
        ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR)) << radio.output();
    }
    void start(bool with_store = true) {
        t = scripted_rig_thread(radio.port);
        ASSERT_NE(t, nullptr);
        rig_thread_set_consent_store(t, ConsentStore::load, ConsentStore::save, &consent);
        if (with_store) rig_thread_set_settings_store(t, saved_path.c_str());
    }
    void TearDown() override {
        rig_thread_destroy(t);
        radio.stop();
        rig_files_set_dirs(nullptr, 0);
    }
    // Waits (real time) for the view to satisfy ok.
    template <class F>
    bool view_until(F ok, rig_settings_view *v) {
        for (int i = 0; i < 20000; i++) {
            rig_thread_settings_view(t, v);
            if (ok(*v)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::string radio_id() const { return "scripted.ini@" + radio.port; }
};

TEST_F(RigSettingsProc, ProposeApplyRestore) {
    start();
    auto v = std::make_unique<rig_settings_view>();
    ASSERT_TRUE(view_until([](const rig_settings_view &x) { return x.settings_state == 10; }, v.get()))
        << rig_settings_state_name(v->settings_state);
    EXPECT_EQ(v->ask_reason, 1) << rig_ask_reason_name(v->ask_reason);  // first
    EXPECT_EQ(v->setup_state, 12) << rig_settings_state_name(v->setup_state);  // in place: the radio has usb input
    ASSERT_EQ(v->n_auto, 1);
    EXPECT_EQ(v->auto_settings[0].status, 7);  // proposed
    EXPECT_EQ(v->auto_settings[0].radio_now, 5.0);
    EXPECT_TRUE(v->mode_differs);  // usb, not data-usb
    EXPECT_EQ(v->proposal_n, 2);
    EXPECT_EQ(radio.count("SH09;"), 0u);
    EXPECT_EQ(radio.count("MD9;"), 0u);
    EXPECT_NE(access(saved_path.c_str(), F_OK), 0) << "nothing is saved before the operator agrees";
    EXPECT_EQ(consent.get(radio_id()), "") << "asking stores no answer";
    const std::string signature = v->auto_settings[0].decl.signature;

    rig_thread_post_settings_consent(t, 1);  // apply
    ASSERT_TRUE(view_until([](const rig_settings_view &x) { return x.settings_state == 4; }, v.get()))
        << rig_settings_state_name(v->settings_state);
    EXPECT_EQ(v->auto_settings[0].status, 1);  // set, read back
    EXPECT_EQ(v->mode_status, 1);
    EXPECT_TRUE(v->record);
    EXPECT_EQ(radio.count("MD9;"), 1u);
    EXPECT_EQ(radio.count("SH09;"), 1u);
    const std::string file = test_read_file(saved_path);
    EXPECT_NE(file.find("[scripted.ini] "), std::string::npos) << file;
    EXPECT_NE(file.find(signature + "\t5\tdsp_width\n"), std::string::npos) << file;
    // The prior value was recorded before the write went out.
    const auto saved = log_events_named("rig_setting_saved");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(consent.get(radio_id()).rfind("answer=apply\n", 0), 0u);

    rig_thread_post_settings_restore(t);
    ASSERT_TRUE(view_until([](const rig_settings_view &x) { return x.settings_state == 7; }, v.get()))
        << rig_settings_state_name(v->settings_state);
    EXPECT_EQ(radio.count("SH05;"), 1u);
    const auto restored = log_events_named("rig_setting_restored");
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(log_event_field(restored[0], "ok"), "true");
    EXPECT_NE(access(saved_path.c_str(), F_OK), 0) << "the restored value left the file";
    EXPECT_EQ(consent.get(radio_id()).rfind("answer=ask\n", 0), 0u) << "a restore turns apply into ask";
    EXPECT_EQ(radio.count("MD2;"), 0u) << "the mode is not put back";
}

// The fixture's rig file with the data input and auto information settings (and extra lines).
std::string data_input_fixture(const std::string &extra = "") {
    std::string fixture = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
    const std::string after = ";zevra: values=dsp_width|enum:0=narrow,5=normal,9=wide|inferred\n";
    const size_t at = fixture.find(after);
    if (at == std::string::npos) return "";
    fixture.insert(at + after.size(),
                   ";zevra: auto=data_input|Data input|1|(DI;)|(;)|2|1|vfText|(DI0;)|2|1|vfText|inferred\n"
                   ";zevra: values=data_input|enum:0=microphone,1=data|inferred\n"
                   ";zevra: auto=auto_info|Auto information|0|(AI;)|(;)|2|1|vfText|(AI0;)|2|1|vfText|inferred\n" +
                       extra);
    return fixture;
}

TEST_F(RigSettingsProc, DataInputIsRecordedThenWrittenAndPutBack) {
    const std::string fixture = data_input_fixture();
    ASSERT_FALSE(fixture.empty());
    ASSERT_TRUE(test_write_file(dir.path + "/scripted.ini", fixture));
    start();
    auto v = std::make_unique<rig_settings_view>();
    ASSERT_TRUE(view_until([](const rig_settings_view &x) { return x.settings_state == 10; }, v.get()))
        << rig_settings_state_name(v->settings_state);
    EXPECT_STREQ(rig_ask_reason_name(v->ask_reason), "first");
    ASSERT_EQ(v->n_auto, 3);
    int di = -1;
    for (int i = 0; i < v->n_auto; i++)
        if (std::string(v->auto_settings[i].decl.name) == "data_input") di = i;
    ASSERT_GE(di, 0);
    EXPECT_STREQ(v->auto_settings[di].decl.signature, "DI;@2.1.text");
    EXPECT_EQ(v->auto_settings[di].radio_now, 0.0);
    EXPECT_EQ(radio.count("DI1;") + radio.count("AI0;") + radio.count("SH09;"), 0u) << radio.joined();
    EXPECT_NE(access(saved_path.c_str(), F_OK), 0);

    rig_thread_post_settings_consent(t, 1);
    ASSERT_TRUE(view_until([](const rig_settings_view &x) { return x.settings_state == 4; }, v.get()))
        << rig_settings_state_name(v->settings_state);
    EXPECT_STREQ(rig_settings_state_name(v->settings_state), "applied");
    EXPECT_EQ(v->auto_settings[di].status, 1) << rig_setting_status_name(v->auto_settings[di].status);
    EXPECT_EQ(radio.count("DI1;"), 1u);
    EXPECT_EQ(radio.count("AI0;"), 1u);
    const std::string file = test_read_file(saved_path);
    EXPECT_NE(file.find("\n[scripted.ini] "), std::string::npos) << file;
    EXPECT_NE(file.find("\nDI;@2.1.text\t0\tdata_input\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\nAI;@2.1.text\t1\tauto_info\n"), std::string::npos) << file;

    rig_thread_post_settings_restore(t);
    ASSERT_TRUE(view_until([](const rig_settings_view &x) { return x.settings_state == 7; }, v.get()))
        << rig_settings_state_name(v->settings_state);
    EXPECT_EQ(radio.count("DI0;"), 1u);
    EXPECT_EQ(radio.count("AI1;"), 1u);
    const auto restored = log_events_named("rig_setting_restored");
    ASSERT_EQ(restored.size(), 2u);  // the filter width was already as wanted
    for (const std::string &r : restored) EXPECT_EQ(log_event_field(r, "ok"), "true") << r;
    EXPECT_NE(access(saved_path.c_str(), F_OK), 0);
    EXPECT_EQ(consent.get(radio_id()).rfind("answer=ask\n", 0), 0u);
}

TEST_F(RigSettingsProc, AFileThatCannotBeWrittenStopsEveryWrite) {
    ASSERT_TRUE(test_write_file(dir.path + "/scripted.ini", data_input_fixture()));
    saved_path = dir.path + "/missing/rig_settings_saved.txt";
    env.emplace("ZEVRA_RIG_STATUS_EVERY_POLLS", "2");  // the dial is read every other poll
    start();
    auto v = std::make_unique<rig_settings_view>();
    ASSERT_TRUE(view_until([](const rig_settings_view &x) { return x.settings_state == 10; }, v.get()));
    const size_t polls = radio.count("FA;");
    rig_thread_post_settings_consent(t, 1);
    ASSERT_TRUE(view_until([](const rig_settings_view &x) { return x.settings_state == 5; }, v.get()))
        << rig_settings_state_name(v->settings_state);
    EXPECT_STREQ(rig_settings_state_name(v->settings_state), "not_saved");
    EXPECT_EQ(log_events_named("rig_settings_not_saved").size(), 1u);
    ASSERT_TRUE(radio.wait_command("FA;", polls + 5, 20000));  // the thread went on polling
    // The data mode has no prior value to keep; no setting went out.
    EXPECT_EQ(radio.count("DI1;") + radio.count("AI0;") + radio.count("SH09;"), 0u) << radio.joined();
}

TEST_F(RigSettingsProc, AnotherModelGetsNothing) {
    ASSERT_TRUE(test_write_file(dir.path + "/scripted.ini",
                                data_input_fixture(";zevra: settings_if=(ID;)|(ID0123;)|Other Radio 123\n")));
    env.emplace("ZEVRA_RIG_STATUS_EVERY_POLLS", "2");  // the dial is read every other poll
    start();
    auto v = std::make_unique<rig_settings_view>();
    // Only the data mode is left to propose.
    ASSERT_TRUE(view_until([](const rig_settings_view &x) { return x.settings_state == 10; }, v.get()))
        << rig_settings_state_name(v->settings_state);
    EXPECT_TRUE(v->settings_other_model);
    EXPECT_EQ(v->proposal_n, 1);
    EXPECT_EQ(log_events_named("rig_settings_other_model").size(), 1u);
    rig_thread_post_settings_consent(t, 1);
    ASSERT_TRUE(radio.wait_command("MD9;", 1, 20000)) << radio.joined();
    const size_t polls = radio.count("FA;");
    ASSERT_TRUE(radio.wait_command("FA;", polls + 3, 20000));
    EXPECT_EQ(radio.count("DI1;") + radio.count("AI0;") + radio.count("SH09;"), 0u) << radio.joined();
    EXPECT_EQ(radio.count("DI;"), 0u) << "another model's settings are not even read";
    EXPECT_NE(access(saved_path.c_str(), F_OK), 0);
}

TEST_F(RigSettingsProc, WithoutAFileNothingIsReadOrWritten) {
    env.emplace("ZEVRA_RIG_STATUS_EVERY_POLLS", "2");  // the dial is read every other poll
    start(false);
    auto v = std::make_unique<rig_settings_view>();
    ASSERT_TRUE(view_until([](const rig_settings_view &x) { return x.settings_state == 2; }, v.get()))
        << rig_settings_state_name(v->settings_state);
    rig_thread_post_settings_consent(t, 1);
    ASSERT_TRUE(radio.wait_command("FA;", 5, 20000));
    EXPECT_EQ(radio.count("SH;"), 0u);
    EXPECT_EQ(radio.count("SH09;"), 0u);
    // The operator's own changes are not held back by a procedure waiting for its file.
    rig_thread_post_set_freq(t, 14075000);
    ASSERT_TRUE(radio.wait_command("FA00014075000;", 1, 20000)) << radio.joined();
}


// A write the transmitter interrupts (a key asked for right after it goes out) is made again once
// the radio is back on receive, never skipped, and no read-back overlaps the transmission.
TEST_F(RigSettingsProc, AWriteTheTransmitterInterruptsIsMadeAgain) {
    // Each command holds the port for 250 ms, so a key asked for when the width goes out lands
    // between the write and its read-back.
    rig_config c;
    c.kind = RIG_KIND_OMNIRIG;
    c.device = radio.port.c_str();
    c.ini = "scripted.ini";
    c.baud = 9600;
    c.cat_pause_ms = 250;
    rig_control *rig = rig_control_open_ex(&c, nullptr);
    ASSERT_NE(rig, nullptr);
    t = rig_thread_create_poll(rig, 50);
    ASSERT_NE(t, nullptr);
    rig_thread_set_consent_store(t, ConsentStore::load, ConsentStore::save, &consent);
    rig_thread_set_settings_store(t, saved_path.c_str());
    auto v = std::make_unique<rig_settings_view>();
    ASSERT_TRUE(view_until([](const rig_settings_view &x) { return x.settings_state == 10; }, v.get()))
        << rig_settings_state_name(v->settings_state);

    rig_thread_post_settings_consent(t, 1);
    ASSERT_TRUE(radio.wait_command("SH09;", 1, 60000)) << radio.joined();
    rig_thread_post_key(t, true);
    ASSERT_TRUE(radio.wait_command("TX;", 1, 20000)) << radio.joined();
    rig_thread_post_key(t, false);
    ASSERT_TRUE(radio.wait_command("RX;", 1, 20000)) << radio.joined();
    ASSERT_TRUE(view_until([](const rig_settings_view &x) { return x.settings_state == 4; }, v.get()))
        << rig_settings_state_name(v->settings_state);

    EXPECT_EQ(radio.count("SH09;"), 2u) << radio.joined();
    EXPECT_EQ(v->auto_settings[0].status, 1) << rig_setting_status_name(v->auto_settings[0].status);
    // The interrupted write was neither read back nor logged; the second one was both.
    std::vector<std::string> after_first;
    bool seen = false;
    for (const ScriptedRadioCommand &cmd : radio.commands()) {
        if (seen && cmd.text == "TX;") break;
        if (seen) after_first.push_back(cmd.text);
        if (cmd.text == "SH09;") seen = true;
    }
    for (const std::string &cmd : after_first) EXPECT_NE(cmd, "SH;") << radio.joined();
    std::vector<std::string> width_written;
    for (const std::string &e : log_events_named("rig_settings_written"))
        if (log_event_field(e, "setting") == "dsp_width") width_written.push_back(e);
    ASSERT_EQ(width_written.size(), 1u);
    EXPECT_EQ(log_event_field(width_written[0], "status"), "set");
}

// A radio whose CAT port stays silent gets its setup sent at each speed: with no answer at all
// every setup setting counts as sent and "rig_cat_no_response" says so; a radio that answers at
// one speed is read back there.
TEST_F(RigSettingsProc, ASilentPortGetsTheSetupAtEachSpeed) {
    struct Case {
        const char *name;
        std::vector<std::string> switches;
        bool wakes;  // the radio starts answering (at its own speed) once the setup is proposed
        int status;  // of the setup setting at the end
        // Every unanswered read waits out the read time: a short one, long enough for an answer.
        const char *read_ms;
    } cases[] = {{"never answers", {"--silent"}, false, 9, "40"},
                 {"answers at 4800", {"--silent", "--baud", "4800"}, true, 1, "100"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        log_events_start();
        rig_thread_destroy(t);
        t = nullptr;
        radio.stop();
        env.reset();
        env.emplace("ZEVRA_RIG_READ_MS", k.read_ms);
        ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR, k.switches)) << radio.output();
        consent.kept.clear();
        unlink(saved_path.c_str());
        start();
        auto v = std::make_unique<rig_settings_view>();
        ASSERT_TRUE(view_until([](const rig_settings_view &x) { return x.setup_state == 10; }, v.get()))
            << rig_settings_state_name(v->setup_state);
        ASSERT_EQ(v->n_setup, 1);
        EXPECT_FALSE(v->setup_settings[0].radio_now_read);
        if (k.wakes) {
            kill(radio.child.pid, SIGUSR2);  // answers from now on, at 4800 only
            ASSERT_TRUE(radio.child.wait_for_output("silent=0"));
        }
        rig_thread_post_setup_consent(t, 1);
        ASSERT_TRUE(view_until([](const rig_settings_view &x) { return x.setup_state == 4; }, v.get()))
            << rig_settings_state_name(v->setup_state);
        EXPECT_EQ(v->setup_settings[0].status, k.status) << rig_setting_status_name(v->setup_settings[0].status);
        const auto tries = log_events_named("rig_setup_baud");
        ASSERT_FALSE(tries.empty());
        EXPECT_GE(radio.count("EX0641;"), tries.size()) << "the setup goes out at every speed tried";
        if (k.wakes) {
            EXPECT_EQ(log_event_field(tries.back(), "baud"), "4800");
            EXPECT_EQ(log_event_field(tries.back(), "answered"), "true");
            for (size_t i = 0; i + 1 < tries.size(); i++) EXPECT_EQ(log_event_field(tries[i], "answered"), "false");
        } else {
            for (const std::string &e : tries) EXPECT_EQ(log_event_field(e, "answered"), "false") << e;
            bool noted = false;
            for (const std::string &e : log_events_named("rig_cat_no_response"))
                noted |= log_event_field(e, "note") == "the setup was sent at every speed; the radio still does not answer";
            EXPECT_TRUE(noted);
        }
    }
}

}  // namespace
