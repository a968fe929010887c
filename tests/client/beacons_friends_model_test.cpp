// The beacon slots and friends models against the scripted daemon: the limits of 16 slots and 32
// friends, the rendered beacon text, rows loaded through the real list answers (alert level,
// selection kept or dropped, an answer older than a save), friends the operator types stored upper-cased and found by the
// traffic models' look-up, and the saved texts escaped so quotes and backslashes read back as typed.
#include <gtest/gtest.h>

#include "client/actions/act_documents.h"
#include "client/models/beacons_model.h"
#include "client/models/friends_model.h"
#include "client/models/notify.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/text.h"
#include "tests/client/actions/action_fixture.h"

namespace {

class BeaconsFriends : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        // The models' own rows take the list answers.
        cr_reset();
        ASSERT_TRUE(client_models_register());
    }
    void load(int (*get)(client_state *), const char *command, const std::string &answer) {
        ASSERT_EQ(get(cs), 0);
        const std::string cmd = next_named(command);
        ASSERT_EQ(fake_command_name(cmd), command);
        reply(cmd, answer);
    }
};

std::string slots(int n) {
    std::string s = "{\"type\":\"beacons_list\",\"count\":" + std::to_string(n) + ",\"beacons\":[";
    for (int i = 0; i < n; i++)
        s += std::string(i ? "," : "") + "{\"label\":\"B" + std::to_string(i) + "\",\"dst\":\"N0X\",\"body\":\"hi\"}";
    return s + "]}";
}

TEST_F(BeaconsFriends, TheSeventeenthSlotAndTheThirtyThirdFriendAreRefused) {
    for (int i = 0; i < BEACONS_MAX; i++) ASSERT_EQ(beacons_add(cs->beacons), i);
    EXPECT_STREQ(cs->beacons->rows[15].label, "Slot 16");
    EXPECT_STREQ(cs->beacons->rows[15].dst, "0CQCQCQ");
    cs->beacons->unsaved = false;
    EXPECT_EQ(beacons_add(cs->beacons), -1);
    EXPECT_EQ(cs->beacons->rows.size(), size_t(BEACONS_MAX));
    EXPECT_FALSE(cs->beacons->unsaved);
    EXPECT_EQ(cs->beacons->selected, 15);

    for (int i = 0; i < FRIENDS_MAX; i++) ASSERT_EQ(friends_add(cs->friends, ("n" + std::to_string(i) + "f").c_str()), i);
    cs->friends->unsaved = false;
    EXPECT_EQ(friends_add(cs->friends, "N0NEW"), -1);
    EXPECT_EQ(friends_add(cs->friends, ""), -1);
    EXPECT_EQ(cs->friends->rows.size(), size_t(FRIENDS_MAX));
    // One already listed (typed in lower case, stored upper-cased) is selected, nothing changes.
    EXPECT_EQ(friends_add(cs->friends, "n3f"), 3);
    EXPECT_EQ(cs->friends->selected, 3);
    EXPECT_FALSE(cs->friends->unsaved);
    EXPECT_EQ(cs_friend_find(cs, "N3F"), 3);
    EXPECT_EQ(cs_friend_find(cs, "n3f"), -1);
    EXPECT_EQ(cs_friend_find(cs, ""), -1);
}

TEST_F(BeaconsFriends, ACallsignMarkRendersEveryTime) {
    struct Case {
        const char *callsign, *text;
        size_t cap;
        const char *out;
    } cases[] = {
        {"N0ZEV", "de %CALLSIGN% / %CALLSIGN% k", 64, "de N0ZEV / N0ZEV k"},
        {"", "de %CALLSIGN% / %CALLSIGN% k", 64, "de (no-call) / (no-call) k"},
        {"N0ZEV", "de %CALLSIGN%", 7, "de N0Z"},
        {"N0ZEV", "%CALLSIG", 64, "%CALLSIG"},
        {"N0ZEV", "x", 1, ""},
    };
    for (const Case &c : cases) {
        text_copy(cs->station_callsign, sizeof cs->station_callsign, c.callsign);
        char out[64] = "junk";
        EXPECT_EQ(beacons_render(cs, c.text, out, c.cap), std::strlen(c.out)) << c.text;
        EXPECT_STREQ(out, c.out) << c.text;
    }
}

TEST_F(BeaconsFriends, ListsLoadThroughTheStationsAnswers) {
    load(act_get_friends, "list_friends",
         "{\"type\":\"friends_list\",\"count\":4,\"friends\":["
         "{\"callsign\":\"N0AAA\",\"note\":\"x\",\"alert\":0,\"alert_level\":2},"
         "{\"callsign\":\"N0BBB\",\"note\":\"{\\\"]\"},"
         "{\"callsign\":\"n0bbb\",\"alert\":0},"
         "{\"callsign\":\"N0CCC\",\"alert_level\":1}, 7, {\"callsign\":\"N0DDD\"}]}");
    const cs_friends *f = cs->friends;
    ASSERT_EQ(f->rows.size(), 4u);  // the walk stops at the number
    EXPECT_EQ(f->rows[0].alert, 2);
    EXPECT_EQ(f->rows[1].alert, 1);
    EXPECT_STREQ(f->rows[1].note, "{\"]");
    EXPECT_EQ(f->rows[2].alert, 0);
    EXPECT_STREQ(f->rows[2].callsign, "n0bbb");  // the station's spelling stays
    EXPECT_EQ(cs_friend_find(cs, "N0BBB"), 1);
    EXPECT_EQ(cs_friend_find(cs, "n0bbb"), 2);

    // A refused list changes nothing.
    load(act_get_friends, "list_friends", "{\"type\":\"error\",\"error\":\"busy\"}");
    EXPECT_EQ(f->rows.size(), 4u);

    // The selected slot 5 of 6 stays through a reload of 6 and goes with a reload of 4.
    load(act_get_beacons, "list_beacons", slots(6));
    cs->beacons->selected = 4;
    load(act_get_beacons, "list_beacons", slots(6));
    EXPECT_EQ(cs->beacons->selected, 4);
    load(act_get_beacons, "list_beacons", slots(4));
    EXPECT_EQ(cs->beacons->selected, -1);
    EXPECT_STREQ(cs->beacons->rows[3].label, "B3");
    load(act_get_beacons, "list_beacons", slots(20));
    EXPECT_EQ(cs->beacons->rows.size(), size_t(BEACONS_MAX));
}

// The timed save goes, the station's event asks for the list again, and the operator types on
// before the answer comes: the answer holds the slots as saved, older than the field's text.
TEST_F(BeaconsFriends, AListAnsweredWhileAnEditWaitsKeepsTheEdit) {
    load(act_get_beacons, "list_beacons", slots(3));
    const int k = beacons_add(cs->beacons);
    ASSERT_EQ(k, 3);
    text_copy(cs->beacons->rows[3].body, sizeof cs->beacons->rows[3].body, "HELLO");
    ASSERT_EQ(act_save_beacons(cs), 0);
    ASSERT_FALSE(cs->beacons->unsaved);
    const std::string saved = next_named("set_beacons");
    ASSERT_EQ(fake_command_name(saved), "set_beacons");
    reply(saved, "{\"type\":\"beacons_set\"}");
    ASSERT_EQ(act_get_beacons(cs), 0);
    const std::string asked = next_named("list_beacons");
    text_copy(cs->beacons->rows[3].body, sizeof cs->beacons->rows[3].body, "HELLO WORLD");
    beacons_touch(cs->beacons);
    reply(asked, slots(3));
    ASSERT_EQ(cs->beacons->rows.size(), 4u);
    EXPECT_STREQ(cs->beacons->rows[3].body, "HELLO WORLD");
    EXPECT_EQ(cs->beacons->selected, 3);
    EXPECT_TRUE(cs->beacons->unsaved) << "the edit still waits for its save";
    // Once saved, the next list is the station's again.
    ASSERT_EQ(act_save_beacons(cs), 0);
    load(act_get_beacons, "list_beacons", slots(2));
    EXPECT_EQ(cs->beacons->rows.size(), 2u);
    EXPECT_EQ(cs->beacons->selected, -1);
}

// A slow station: the list asked when the window opened is still unanswered when the new slot's
// timed save goes. Its answer (no slots) is older than the save: the new slot stays, selected,
// and the list read after the save is the station's again.
TEST_F(BeaconsFriends, AListAnsweredBeforeTheSaveKeepsTheNewSlot) {
    ASSERT_EQ(act_get_beacons(cs), 0);
    const std::string asked = next_named("list_beacons");
    ASSERT_EQ(fake_command_name(asked), "list_beacons");
    ASSERT_EQ(beacons_add(cs->beacons), 0);
    ASSERT_EQ(act_save_beacons(cs), 0);
    reply(asked, slots(0));
    ASSERT_EQ(cs->beacons->rows.size(), 1u);
    EXPECT_STREQ(cs->beacons->rows[0].label, "Slot 1");
    EXPECT_EQ(cs->beacons->selected, 0);
    const std::string saved = next_named("set_beacons");
    ASSERT_EQ(fake_command_name(saved), "set_beacons");
    reply(saved, "{\"type\":\"beacons_set\"}");
    load(act_get_beacons, "list_beacons", slots(2));
    EXPECT_EQ(cs->beacons->rows.size(), 2u);
    EXPECT_EQ(cs->beacons->selected, 0);
}

// The same for friends, on a slow station: a list asked before the friend was typed comes while
// the friend waits for its save, and another asked before the save went comes while the save is
// on its way (commands are answered in turn); both are older than the friend, who stays
// selected. The list read after the save's answer is the station's again.
TEST_F(BeaconsFriends, AFriendsListOlderThanTheEditOrTheSaveKeepsTheNewFriend) {
    const std::string none = "{\"type\":\"friends_list\",\"count\":0,\"friends\":[]}";
    ASSERT_EQ(act_get_friends(cs), 0);
    const std::string asked = next_named("list_friends");
    ASSERT_EQ(friends_add(cs->friends, "n0new"), 0);
    reply(asked, none);
    ASSERT_EQ(cs->friends->rows.size(), 1u);
    EXPECT_TRUE(cs->friends->unsaved);
    ASSERT_EQ(act_get_friends(cs), 0);
    const std::string asked_again = next_named("list_friends");
    ASSERT_EQ(act_save_friends(cs), 0);
    reply(asked_again, none);
    ASSERT_EQ(cs->friends->rows.size(), 1u);
    EXPECT_STREQ(cs->friends->rows[0].callsign, "N0NEW");
    EXPECT_EQ(cs->friends->selected, 0);
    const std::string saved = next_named("set_friends");
    ASSERT_EQ(fake_command_name(saved), "set_friends");
    reply(saved, "{\"type\":\"friends_set\"}");
    load(act_get_friends, "list_friends", none);
    EXPECT_TRUE(cs->friends->rows.empty());
    EXPECT_EQ(cs->friends->selected, -1);
}

TEST_F(BeaconsFriends, SavedTextsEscapeQuotesAndKeepWholeRows) {
    const int k = friends_add(cs->friends, "N0AAA");
    text_copy(cs->friends->rows[size_t(k)].note, sizeof cs->friends->rows[0].note, "back\\slash \"q\"\tend");
    cs->friends->rows[size_t(k)].alert = 2;
    const std::string first =
        "{\"v\":1,\"friends\":[{\"callsign\":\"N0AAA\",\"note\":\"back\\\\slash \\\"q\\\"\\tend\",\"alert\":2}]}";
    EXPECT_EQ(friends_serialize(cs->friends, 4096), first);
    friends_add(cs->friends, "N0BBB");
    // A buffer too small for the second row keeps the first whole and closes the list.
    const std::string one = friends_serialize(cs->friends, 4096);
    const std::string cut = friends_serialize(cs->friends, one.size());
    EXPECT_EQ(cut, first);
    // The saved text reads back as typed, and a beacon's body keeps its quotes too.
    cs_friends *back = friends_model_create();
    friends_apply(back, one.c_str());
    ASSERT_EQ(back->rows.size(), 2u);
    EXPECT_STREQ(back->rows[0].note, "back\\slash \"q\"\tend");
    friends_model_destroy(back);
    const int b = beacons_add(cs->beacons);
    text_copy(cs->beacons->rows[size_t(b)].body, sizeof cs->beacons->rows[0].body, "say \"73\" \\o/");
    const std::string slots_text = beacons_serialize(cs->beacons, 4096);
    EXPECT_NE(slots_text.find("\"body\":\"say \\\"73\\\" \\\\o/\""), std::string::npos) << slots_text;
    EXPECT_EQ(friends_serialize(cs->friends, 15), "");

    // Deleting the selected row unselects; deleting another while the last is selected follows it.
    friends_add(cs->friends, "N0CCC");
    friends_delete(cs->friends, 0);
    EXPECT_EQ(cs->friends->selected, 0);
    EXPECT_STREQ(cs->friends->rows[0].callsign, "N0CCC");
    friends_delete(cs->friends, 0);
    EXPECT_EQ(cs->friends->selected, -1);
}

int objects_in(const std::string &text, const char *key) {
    json_walk w;
    json_value el;
    int n = 0;
    if (json_array_open(&w, json_member(text.c_str(), key)))
        while (json_array_next(&w, &el)) n++;
    return n;
}

// Full lists whose every text is as long as its field and made of characters the saved text
// escapes (quotes, tabs, control characters) go whole: the station replaces its list with the save,
// so a row left out of it would be gone. A refused save is told with the station's reason.
TEST_F(BeaconsFriends, FullListsOfLongEscapedTextsAreSavedWhole) {
    for (int i = 0; i < BEACONS_MAX; i++) {
        cs_beacon_slot &b = cs->beacons->rows[size_t(beacons_add(cs->beacons))];
        text_copy(b.label, sizeof b.label, std::string(sizeof b.label - 1, '"').c_str());
        text_copy(b.body, sizeof b.body, std::string(sizeof b.body - 1, '\x01').c_str());
    }
    for (int i = 0; i < FRIENDS_MAX; i++) {
        cs_friend &f =
            cs->friends->rows[size_t(friends_add(cs->friends, ("N" + std::to_string(i) + "F").c_str()))];
        text_copy(f.note, sizeof f.note, std::string(sizeof f.note - 1, '\t').c_str());
    }
    ASSERT_EQ(act_save_beacons(cs), 0);
    const std::string saved = next_named("set_beacons");
    const std::string beacons = decode_member(saved, "beacons");
    EXPECT_EQ(objects_in(beacons, "beacons"), BEACONS_MAX) << beacons.size();
    reply(saved, "{\"type\":\"beacons_set\"}");
    ASSERT_EQ(act_save_friends(cs), 0);
    const std::string saved_friends = next_named("set_friends");
    const std::string friends = decode_member(saved_friends, "friends");
    EXPECT_EQ(objects_in(friends, "friends"), FRIENDS_MAX) << friends.size();
    // A refusal is told with its reason, and the friends stay.
    reply(saved_friends, "{\"type\":\"error\",\"error\":\"The station could not save that.\"}");
    ASSERT_FALSE(g_seen_toasts.empty());
    EXPECT_EQ(g_seen_toasts.back().text,
              "The station did not keep your friends list. The station could not save that. "
              "They are still here; the next change saves them again.");
    EXPECT_EQ(g_seen_toasts.back().tag, "stations:friends");
    EXPECT_EQ(cs->friends->rows.size(), size_t(FRIENDS_MAX));
    // Read back, the last of each is as it was typed.
    cs_friends *back = friends_model_create();
    friends_apply(back, friends.c_str());
    ASSERT_EQ(back->rows.size(), size_t(FRIENDS_MAX));
    EXPECT_STREQ(back->rows.back().note, cs->friends->rows.back().note);
    friends_model_destroy(back);
}

}  // namespace
