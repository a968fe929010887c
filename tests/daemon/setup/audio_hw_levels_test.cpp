// The sound card levels kept in interface files, over fake cards' mixer tables and real files in
// temporary rig folders: the levels a card's file asks for set again at an open (made, already
// right, clamped, switched, deferred during a transmission, refused by the mixer), and the
// operator's levels saved into the card's file (a new file named after the card, both sides of
// one card saved once, at most four levels) and taken out again.
#include "daemon/setup/audio_hw_levels.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "daemon/audio/card_mixer.h"
#include "tests/daemon/audio/fake_card.h"
#include "tests/support/log_events.h"
#include "tests/support/test_temp.h"

namespace {

// Sound cards for the code under test, reached through the callbacks of audio_hw_env. Mixers and
// USB ids sit in separate maps keyed by device name, so a test can take away the id and keep the
// mixer, or the reverse.
struct UsbCards {
    std::map<std::string, FakeCard> cards;  // by device name
    std::map<std::string, std::pair<uint16_t, uint16_t>> usb;
    std::string card_name = "CODEC";

    static UsbCards *of(void *ctx) { return static_cast<UsbCards *>(ctx); }
    // The environment carries a plain pointer to this object, so take it from the object in its
    // final place and keep that object alive; changes made to the cards afterwards are seen
    // through it.
    audio_hw_env env() {
        audio_hw_env e;
        e.ctx = this;
        // An unknown device gives a view that is not settable, with the reason "no such card",
        // which the refusal test finds again in the save message. The card name shown to the
        // operator comes from card_name, not from the device name.
        e.view = [](void *ctx, int side, const char *device, card_level_view *out) {
            *out = card_level_view{};
            auto it = of(ctx)->cards.find(device);
            if (it == of(ctx)->cards.end()) return am_not_settable(out, "no such card", "");
            snprintf(out->card, sizeof out->card, "%s", of(ctx)->card_name.c_str());
            am_build(&it->second.ops, &it->second, side, out);
            out->settable = out->count > 0;
        };
        // Unlike view, this uses at(), which throws for an unknown device, so a level may be set
        // only on a device present in cards.
        e.set = [](void *ctx, int side, const char *device, const char *id, const mixer_request *req,
                   char *why, size_t size) {
            FakeCard &c = of(ctx)->cards.at(device);
            return am_apply(&c.ops, &c, side, id, req, why, size);
        };
        e.usb_id = [](void *ctx, const char *device, uint16_t *vid, uint16_t *pid) {
            auto it = of(ctx)->usb.find(device);
            if (it == of(ctx)->usb.end()) return false;
            *vid = it->second.first;
            *pid = it->second.second;
            return true;
        };
        return e;
    }
};

// One USB card (0d8c:0013) that is both sides: "hw:CODEC" with a speaker and a capture side.
UsbCards one_card(int pcm_now = 10, int mic_now = 40, bool agc_on = true) {
    UsbCards u;
    FakeCard c;
    const mixer_side none{};
    // The order of the add calls numbers the controls: PCM 0, Mic 1, Auto Gain Control 2. The
    // expected calls such as "raw 0 playback 37" and "switch 2 capture off" depend on it, so a new
    // control belongs at the end.
    c.add("PCM", level(0, 37, pcm_now), none);
    c.add("Mic", none, level(0, 100, mic_now));
    c.add("Auto Gain Control", none, with_switch(none, agc_on));
    u.cards.emplace("hw:CODEC", c);
    u.usb["hw:CODEC"] = {0x0d8c, 0x0013};
    return u;
}

// Two rig folders, the operator's own first and the shipped one second. Only the shipped one gets
// an interfaces subfolder, so a save into the own folder has to make that subfolder itself. The
// folders vector points into the strings own and shipped, which must not change after SetUp.
class HwLevels : public ::testing::Test {
protected:
    TestTempDir root{"zevra-hwlevels"};
    std::string own, shipped;
    std::vector<const char *> folders;
    void SetUp() override {
        log_events_start();
        own = root.path + "/rigs";
        shipped = root.path + "/shipped";
        // The parent has to come before its subfolder in this list, as mkdir makes one level only.
        for (const std::string &d : {own, shipped, shipped + "/interfaces"})
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        folders = {own.c_str(), shipped.c_str()};
    }
    // The file names the card by 0d8c:0013, the id one_card gives its device; that is what ties
    // the two together.
    void ship(const std::string &name, const std::string &levels) {
        ASSERT_TRUE(
            test_write_file(shipped + "/interfaces/" + name,
                            ";zevra: name=Shipped CODEC\n;zevra: interface=audio|audio|audio-in,audio-out|-|"
                            "usb=0d8c:0013|the card|maker|inferred\n" +
                                levels));
    }
    // The vector is sized to 24 entries whatever is found; only the returned count says how many
    // are filled, so callers pass that count on and not the vector's size.
    int list(std::vector<iface_file> *out) {
        out->resize(24);
        return iface_files_list_in(folders.data(), int(folders.size()), out->data(), 24);
    }
};

}  // namespace

TEST_F(HwLevels, ReapplySetsWhatTheFileAsks) {
    // Against one_card, pcm finds PCM despite the case and 500 is clamped to the control's top,
    // 37; Mic already stands at 40; Auto Gain Control goes from on to off. That makes two applied
    // and one already right.
    ship(
        "codec.ini",
        ";zevra: sound_level=playback|pcm|500|t|s|inferred\n;zevra: sound_level=capture|Mic|40|t|s|inferred\n"
        ";zevra: sound_level=capture|Auto Gain Control|0|t|s|inferred\n");
    std::vector<iface_file> files;
    const int n = list(&files);
    ASSERT_EQ(n, 1);
    struct Row {
        const char *name;
        bool refused, mixer_refuses;
        int applied, already, deferred, failed;
        const char *applied_text, *failed_text;
        std::vector<std::string> calls;
    } rows[] = {
        {"made, clamped and switched",
         false,
         false,
         2,
         1,
         0,
         0,
         "PCM 37, Auto Gain Control off",
         "",
         {"raw 0 playback 37", "switch 2 capture off"}},
        {"playback deferred during a transmission",
         true,
         false,
         1,
         1,
         1,
         0,
         "Auto Gain Control off",
         "",
         {"switch 2 capture off"}},
        {"refused by the mixer",
         false,
         true,
         0,
         1,
         0,
         2,
         "",
         "PCM, Auto Gain Control",
         {"raw 0 playback 37", "switch 2 capture off"}},
    };
    // In each row the four counts add up to 3, one per level in the file, although the card is
    // given for both sides. A transmission holds back the playback level only, so the capture
    // switch still goes through. A refusing mixer is still asked for both changes: the first
    // failure does not stop the second.
    for (const Row &r : rows) {
        // A new card for each row, since the fake keeps both its levels and its list of calls.
        UsbCards u = one_card();
        u.cards["hw:CODEC"].refuse = r.mixer_refuses;
        const audio_hw_env env = u.env();
        const char *devices[2] = {"hw:CODEC", "hw:CODEC"};
        audio_hw_reapply_result got;
        audio_hw_reapply_sides(&env, files.data(), n, devices, nullptr, r.refused, &got);
        EXPECT_EQ(got.applied, r.applied) << r.name;
        EXPECT_EQ(got.already, r.already) << r.name;
        EXPECT_EQ(got.deferred, r.deferred) << r.name;
        EXPECT_EQ(got.failed, r.failed) << r.name;
        EXPECT_STREQ(got.applied_text, r.applied_text) << r.name;
        EXPECT_STREQ(got.failed_text, r.failed_text) << r.name;
        EXPECT_STREQ(got.card, "CODEC") << r.name;
        EXPECT_STREQ(got.file, "codec.ini") << r.name;
        EXPECT_EQ(u.cards["hw:CODEC"].calls, r.calls) << r.name;
    }
}

TEST_F(HwLevels, ReapplyFindsNothingWithoutTheCardsFile) {
    ship("codec.ini", ";zevra: sound_level=playback|PCM|10|t|s|inferred\n");
    std::vector<iface_file> files;
    const int n = list(&files);
    const char *devices[2] = {"hw:CODEC", "hw:CODEC"};
    audio_hw_reapply_result got;
    // In the first row PCM stands at the 10 the file asks for. The others start at 3, so a wrongly
    // matched card would show up as a mixer call.
    struct Row {
        const char *name;
        UsbCards cards;
        const char *filter;
    } rows[] = {
        {"every level already right", one_card(10), nullptr},
        {"another USB id",
         [] {
             UsbCards u = one_card(3);
             u.usb["hw:CODEC"] = {0x1111, 0x2222};
             return u;
         }(),
         nullptr},
        {"no USB id",
         [] {
             UsbCards u = one_card(3);
             u.usb.clear();
             return u;
         }(),
         nullptr},
        {"filtered out", one_card(3), "hw:OTHER"},
    };
    for (Row &r : rows) {
        // The callbacks point at the cards inside this row, which is why the loop takes the rows
        // by reference and not as const.
        const audio_hw_env env = r.cards.env();
        audio_hw_reapply_sides(&env, files.data(), n, devices, r.filter, false, &got);
        EXPECT_EQ(got.applied + got.deferred + got.failed, 0) << r.name;
        EXPECT_TRUE(r.cards.cards["hw:CODEC"].calls.empty()) << r.name;
    }
}

TEST_F(HwLevels, SaveMakesTheCardsFileAndClearRemovesIt) {
    UsbCards u = one_card(20, 12, true);
    // This brings the levels to five: PCM, Headphone playback, Mic, Auto Gain Control and
    // Headphone capture. Playback is saved before capture and a file holds four, so Headphone
    // capture, at 4, is the one left out.
    u.cards["hw:CODEC"].add("Headphone", level(0, 10, 3), level(0, 10, 4));
    // A slash cannot stand in a file name and the bar separates fields in the interface lines, so
    // +x/y| becomes +xy in the path, while the message keeps the name as it is. The colon of the
    // USB id becomes a hyphen.
    u.card_name = "USB Audio (CODEC)+x/y|";
    const audio_hw_env env = u.env();
    const char *devices[2] = {"hw:CODEC", "hw:CODEC"};
    char message[2600];
    ASSERT_EQ(audio_hw_save(&env, folders.data(), 2, devices, message, sizeof message), nullptr) << message;
    const std::string path = own + "/interfaces/USB Audio (CODEC)+xy 0d8c-0013.ini";
    EXPECT_EQ(std::string(message),
              "Saved PCM 20, Headphone 3, Mic 12, Auto Gain Control 1 for USB Audio (CODEC)+x/y| into " +
                  path +
                  " (a new interface file that names this card). A control the file cannot hold was left "
                  "out. Zevra "
                  "sets them each time it opens the card.");
    iface_file f{};
    ASSERT_TRUE(iface_file_load(path.c_str(), &f));
    EXPECT_EQ(f.level_count, 4);
    ASSERT_EQ(log_events_named("audio_hw_default_saved").size(), 1u);

    // The saved levels come back at the next open, and a second save replaces them.
    UsbCards moved = one_card(5, 12, true);
    std::vector<iface_file> files;
    const int n = list(&files);
    const audio_hw_env moved_env = moved.env();
    audio_hw_reapply_result got;
    // Only PCM differs on this card (5 against the saved 20). Mic 12 and the gain switch are
    // already right, and the saved Headphone level has no control here, so it does not appear
    // among the applied ones.
    audio_hw_reapply_sides(&moved_env, files.data(), n, devices, nullptr, false, &got);
    EXPECT_STREQ(got.applied_text, "PCM 20");
    ASSERT_EQ(audio_hw_save(&env, folders.data(), 2, devices, message, sizeof message), nullptr) << message;
    ASSERT_TRUE(iface_file_load(path.c_str(), &f));
    // Still four and not eight: the second save replaced the level lines instead of adding to
    // them.
    EXPECT_EQ(f.level_count, 4);

    ASSERT_EQ(audio_hw_clear(&env, folders.data(), 2, devices, message, sizeof message), nullptr) << message;
    EXPECT_EQ(std::string(message),
              "Removed " + path +
                  ", which held only your levels: the levels of the interface file Zevra came "
                  "with (if one names the card) apply from the next time Zevra opens the card.");
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(log_events_named("audio_hw_default_cleared").size(), 1u) << "one card, cleared once";
    // Clearing when nothing is saved is no error: the result is null again and only the message
    // says so.
    ASSERT_EQ(audio_hw_clear(&env, folders.data(), 2, devices, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "No levels of yours are saved for the card 0d8c:0013.");
}

TEST_F(HwLevels, SaveOverTheShippedFileKeepsACopy) {
    ship("codec.ini", ";zevra: sound_level=capture|Mic|40|t|s|inferred\n");
    UsbCards u = one_card(20, 12, true);
    const audio_hw_env env = u.env();
    const char *devices[2] = {"hw:CODEC", "hw:CODEC"};
    char message[2600];
    ASSERT_EQ(audio_hw_save(&env, folders.data(), 2, devices, message, sizeof message), nullptr) << message;
    EXPECT_NE(std::string(message).find("(your own copy, made from the interface file Zevra came with)"),
              std::string::npos)
        << message;
    // Clearing takes away the operator's copy and leaves the shipped file of the same name, whose
    // levels then count again.
    ASSERT_EQ(audio_hw_clear(&env, folders.data(), 2, devices, message, sizeof message), nullptr);
    EXPECT_EQ(access((own + "/interfaces/codec.ini").c_str(), F_OK), -1) << message;
    EXPECT_EQ(access((shipped + "/interfaces/codec.ini").c_str(), F_OK), 0);
}

TEST_F(HwLevels, SaveAndClearRefusals) {
    UsbCards no_usb = one_card();
    no_usb.usb.clear();
    UsbCards unreadable = one_card();
    // The USB id stays while the mixer goes. Saving needs the levels and is refused; clearing
    // needs only the id, so it succeeds with nothing to remove.
    unreadable.cards.clear();
    const char *devices[2] = {"hw:CODEC", "hw:CODEC"};
    char message[2600];
    struct Row {
        const char *name;
        UsbCards *cards;
        const char *const *folders;
        int nfolders;
        const char *save_code, *save_text, *clear_code, *clear_text;
    };
    // A plain file stands where the folder should be, so nothing can be created below it even when
    // the test runs as root, whom permission bits would not stop.
    const std::string blocked = root.path + "/a-file";
    ASSERT_TRUE(test_write_file(blocked, "x"));
    const char *blocked_folders[] = {blocked.c_str()};
    UsbCards ok = one_card();
    const Row rows[] = {
        {"no USB id", &no_usb, folders.data(), 2, "hw_default_refused",
         "Nothing was saved: Zevra saves levels only for a USB sound card it can recognize by its USB id, "
         "and the "
         "open sound devices give none.",
         "hw_default_refused",
         "Nothing to take out: the open sound devices are not USB cards Zevra can recognize by their USB "
         "id."},
        {"levels not readable", &unreadable, folders.data(), 2, "hw_default_refused",
         "Nothing was saved: no such card.", nullptr, "No levels of yours are saved for the card 0d8c:0013."},
        {"folder not writable", &ok, blocked_folders, 1, "hw_default_failed",
         "The levels of CODEC were not saved: cannot write ", nullptr,
         "No levels of yours are saved for the card 0d8c:0013."},
    };
    for (const Row &r : rows) {
        const audio_hw_env env = r.cards->env();
        const char *code = audio_hw_save(&env, r.folders, r.nfolders, devices, message, sizeof message);
        // EXPECT_STREQ takes null pointers, and null equals only null, so a null code in a row
        // demands success.
        EXPECT_STREQ(code, r.save_code) << r.name;
        // The save text is compared as a prefix, because the message of the last row goes on after
        // "cannot write "; the clear text must match whole.
        EXPECT_EQ(std::string(message).rfind(r.save_text, 0), 0u) << r.name << ": " << message;
        code = audio_hw_clear(&env, r.folders, r.nfolders, devices, message, sizeof message);
        EXPECT_STREQ(code, r.clear_code) << r.name;
        EXPECT_STREQ(message, r.clear_text) << r.name;
    }
}
