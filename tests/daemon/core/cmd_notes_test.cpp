// The note commands in a real zevrad over UDP: notes are added to stations and APRS objects,
// changed, read one by one and by target (newest first), deleted; unknown ids and bad requests
// get their texts, and a long note is answered whole.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/core/command_station.h"

using CmdNotes = CommandStation;

// Ids read from the replies build every later request, so the steps depend on their order: both
// station notes must exist before the listing, and the change comes before the delete.
TEST_F(CmdNotes, NotesAreAddedChangedListedAndDeleted) {
    start();
    const std::string a = cmd("\"command\":\"add_note\",\"target_key\":\"N0BBB\",\"body\":\"first {note}\"");
    const int64_t first = number_after(a, "id");
    // An ASSERT, because every request about this note further down is built from this id.
    ASSERT_GT(first, 0) << a;
    const std::string fid = std::to_string(first);
    EXPECT_EQ(a, "{\"type\":\"note_added\",\"id\":" + fid +
                     ",\"target_kind\":\"station\",\"target_key\":\"N0BBB\"}");
    // The logged length is that of the body: "first {note}" is 12 bytes, 5 letters, a space and 6
    // for the braced word. The braces must pass through the JSON string as plain text.
    EXPECT_TRUE(wait_output("cmd_note_added id=" + fid + " kind=station target=N0BBB len=12")) << z.output();
    // "APRS" in capitals is not the APRS kind: the note is a station's.
    const std::string second = std::to_string(number_after(
        cmd("\"command\":\"add_note\",\"target_kind\":\"APRS\",\"target_key\":\"N0BBB\",\"body\":\"second\""),
        "id"));
    const std::string aprs = std::to_string(number_after(
        cmd("\"command\":\"add_note\",\"target_kind\":\"aprs\",\"target_key\":\"4711\",\"body\":\"tower\""),
        "id"));

    // No target_kind is given, so the station kind is assumed, as it was for the first note. A
    // count of 2 shows that the "APRS" note landed here and the "aprs" one did not.
    const std::string notes = cmd("\"command\":\"get_notes\",\"target_key\":\"N0BBB\"");
    // The expected text runs from the start of the reply into the first entry, so it also fixes
    // the order: the note added second must come first.
    EXPECT_TRUE(has(notes,
                    "{\"type\":\"notes\",\"target_kind\":\"station\",\"target_key\":\"N0BBB\",\"count\":2,"
                    "\"notes\":[{\"id\":" +
                        second +
                        ",\"target_kind\":\"station\",\"target_key\":\"N0BBB\","
                        "\"body\":\"second\""))
        << notes;
    // The match stops at created_ms because its value differs from run to run.
    EXPECT_TRUE(has(notes, "{\"id\":" + fid +
                               ",\"target_kind\":\"station\",\"target_key\":\"N0BBB\",\"body\":\"first "
                               "{note}\",\"created_ms\":"))
        << notes;
    EXPECT_TRUE(has(cmd("\"command\":\"get_notes\",\"target_kind\":\"aprs\",\"target_key\":\"4711\""),
                    "\"count\":1,\"notes\":[{\"id\":" + aprs +
                        ",\"target_kind\":\"aprs\",\"target_key\":\"4711\","
                        "\"body\":\"tower\""));

    EXPECT_EQ(cmd("\"command\":\"update_note\",\"id\":" + fid + ",\"body\":\"changed\""),
              "{\"type\":\"note_updated\",\"id\":" + fid + "}");
    // Only the body may change: the kind and the target still have to read as they did when the
    // note was added.
    EXPECT_TRUE(has(cmd("\"command\":\"get_note\",\"id\":" + fid),
                    "{\"type\":\"note\",\"note\":{\"id\":" + fid +
                        ",\"target_kind\":\"station\",\"target_key\":"
                        "\"N0BBB\",\"body\":\"changed\",\"created_ms\":"));
    EXPECT_EQ(cmd("\"command\":\"delete_note\",\"id\":" + fid),
              "{\"type\":\"note_deleted\",\"id\":" + fid + "}");
    // Of the two station notes only the second is left.
    EXPECT_TRUE(has(cmd("\"command\":\"get_notes\",\"target_key\":\"N0BBB\""), "\"count\":1"));

    // A note of the most a note holds, longer than one datagram, is answered whole by get_note
    // and get_notes.
    const std::string big = station_letters(65536, 7);
    // 65536 bytes are more than a UDP datagram can carry, so the request has to cross in pieces
    // just as the answers do.
    const std::string bid = std::to_string(number_after(
        cmd("\"command\":\"add_note\",\"target_key\":\"N0CCC\",\"body\":\"" + big + "\""), "id"));
    // Comparing the whole body catches a piece that was lost, repeated or put in the wrong place,
    // which a check of the length would not.
    EXPECT_TRUE(has(cmd("\"command\":\"get_note\",\"id\":" + bid), "\"body\":\"" + big + "\""));
    EXPECT_TRUE(has(cmd("\"command\":\"get_notes\",\"target_key\":\"N0CCC\""),
                    "\"count\":1,\"notes\":[{\"id\":" + bid));
    EXPECT_EQ(z.stop(), 0);
}

TEST_F(CmdNotes, UnknownIdsAndBadRequestsGetTheirTexts) {
    start();
    // The complete reply, shared by update_note, delete_note and get_note for an id that no note
    // has.
    const std::string not_found = "{\"type\":\"error\",\"error\":\"note not found\",\"code\":\"not_found\"}";
    // Ids 0 and -1 fail the check for a positive integer, while 999 passes it and fails in the
    // lookup. Changing id 5 to an empty body reports the body, though no note was added here, so
    // the fields are checked before the lookup. An empty target_key gets the command's own text,
    // an absent one the missing_required code. A target without notes is no error: it gives count
    // 0 and an empty list.
    run_cases(
        op,
        {
            {"\"command\":\"add_note\",\"target_key\":\"\",\"body\":\"x\"",
             {"add_note: 'target_key' required"}},
            {"\"command\":\"add_note\",\"target_key\":\"N0BBB\",\"body\":\"\"",
             {"add_note: 'body' required"}},
            {"\"command\":\"add_note\",\"body\":\"x\"", {"\"code\":\"missing_required\""}},
            {"\"command\":\"update_note\",\"id\":0,\"body\":\"x\"",
             {"update_note: 'id' (a positive integer) required"}},
            {"\"command\":\"update_note\",\"id\":5,\"body\":\"\"", {"update_note: 'body' required"}},
            {"\"command\":\"update_note\",\"id\":999,\"body\":\"x\"", {not_found}},
            {"\"command\":\"delete_note\",\"id\":-1", {"delete_note: 'id' (a positive integer) required"}},
            {"\"command\":\"delete_note\",\"id\":999", {not_found}},
            {"\"command\":\"get_note\",\"id\":0", {"get_note: 'id' (a positive integer) required"}},
            {"\"command\":\"get_note\",\"id\":999", {not_found}},
            {"\"command\":\"get_notes\",\"target_key\":\"\"", {"get_notes: 'target_key' required"}},
            {"\"command\":\"get_notes\",\"target_key\":\"NOBODY\"",
             {"{\"type\":\"notes\",\"target_kind\":\"station\",\"target_key\":\"NOBODY\",\"count\":0,"
              "\"notes\":[]}"}},
        });
    // Notes are an operator's: any signed-in session, none without one.
    split_roles();
    auto oper = session();
    run_cases(*oper, {{"\"command\":\"add_note\",\"target_key\":\"N0BBB\",\"body\":\"x\"",
                       {"\"type\":\"note_added\""}}});
    // Even reading is refused without a session, and by a code of its own, not by an empty list.
    EXPECT_TRUE(has(without_session("\"command\":\"get_notes\",\"target_key\":\"N0BBB\""),
                    "\"code\":\"unauthorized\""));
}

TEST_F(CmdNotes, EveryCommandKeepsItsRole) {
    start();
    // All five requests expect the same role number, so reading notes is held to the same role as
    // changing them. The delete names id 999 and so leaves note 1, which the update and the read
    // use.
    check_roles({
        {"\"command\":\"add_note\",\"target_key\":\"N0BBB\",\"body\":\"x\"", 1},
        {"\"command\":\"update_note\",\"id\":1,\"body\":\"y\"", 1},
        {"\"command\":\"get_note\",\"id\":1", 1},
        {"\"command\":\"get_notes\",\"target_key\":\"N0BBB\"", 1},
        {"\"command\":\"delete_note\",\"id\":999", 1},
    });
}

// A note holds at most 65536 bytes, and each operator keeps at most 4 MiB of drafts and notes
// together; one operator's full store does not stop another's.
TEST_F(CmdNotes, NotesAndDraftsAreCappedPerOperator) {
    start();
    // The fixture's own client makes the administrator, who then makes the two operators. Separate
    // accounts are needed because the cap is counted for each account.
    ASSERT_TRUE(has(cmd("\"command\":\"account_set\",\"name\":\"boss\",\"password\":\"pw-boss\",\"role\":"
                        "\"administrator\""),
                    "account_updated"));
    // The password comes first here, then the account name.
    auto boss = session("pw-boss", "boss");
    for (const char *account : {"\"name\":\"alice\",\"password\":\"pw-alice\",\"role\":\"operator\"",
                                "\"name\":\"bob\",\"password\":\"pw-bob\",\"role\":\"operator\""})
        ASSERT_TRUE(has(boss->cmd(std::string("\"command\":\"account_set\",") + account), "account_updated"));
    auto alice = session("pw-alice", "alice"), bob = session("pw-bob", "bob");
    // The body is pasted into the JSON without escaping, so it must hold no quotes, backslashes or
    // line breaks.
    auto note = [](const std::string &body) {
        return "\"command\":\"add_note\",\"target_key\":\"N0BBB\",\"body\":\"" + body + "\"";
    };
    const std::string most = station_letters(65536, 3);
    // One byte over the limit for a single note. The refused note must not count towards the
    // store: the total of 4188768 expected further down has no room for it.
    EXPECT_EQ(alice->cmd(note(most + "x")),
              "{\"type\":\"error\",\"error\":\"add_note: the note is 65537 bytes; a note holds at most 65536 "
              "bytes. Shorten it.\"}");
    // Zero means that no id has been kept yet; the loop stores only the first one, for the update
    // and the delete below.
    int64_t first = 0;
    // 64 such notes would fill the 4194304 bytes exactly. Stopping at 63 (4128768 bytes) leaves
    // 65536 for a draft and a smaller note, so the edge can be met with both kinds in the store.
    for (int i = 0; i < 63; i++) {
        const std::string r = alice->cmd(note(most));
        ASSERT_TRUE(has(r, "\"type\":\"note_added\"")) << i << ": " << r;
        if (!first) first = number_after(r, "id");
    }
    // A change is held to the same limit for one note: 65536 + 2 = 65538.
    EXPECT_EQ(alice->cmd("\"command\":\"update_note\",\"id\":" + std::to_string(first) + ",\"body\":\"" + most +
                         "yz\""),
              "{\"type\":\"error\",\"error\":\"update_note: the note is 65538 bytes; a note holds at most 65536 "
              "bytes. Shorten it.\"}");
    // 63 notes of 65536 bytes and a draft of 60000: 5536 bytes are left.
    ASSERT_TRUE(has(alice->cmd("\"command\":\"save_draft\",\"message\":\"" + station_letters(60000, 4) + "\""),
                    "\"type\":\"draft_saved\""));
    // 63 * 65536 + 60000 = 4188768. The command's name is left out because the caller of this text
    // puts it in front.
    const std::string full =
        "your drafts and notes already take 4188768 bytes, and each operator may keep at most 4194304. Delete "
        "drafts or notes you no longer need, then try again.";
    // 4188768 + 5537 = 4194305, one byte too many.
    EXPECT_EQ(alice->cmd(note(station_letters(5537, 5))), "{\"type\":\"error\",\"error\":\"add_note: " + full + "\"}");
    // 4188768 + 5536 = 4194304, exactly the cap, which is still allowed. From here on the store is
    // full.
    ASSERT_TRUE(has(alice->cmd(note(station_letters(5536, 5))), "\"type\":\"note_added\""));
    // A single byte is now refused, and the total given is the new one, so the refused 5537 bytes
    // were not counted.
    const std::string refused = alice->cmd("\"command\":\"save_draft\",\"message\":\"x\"");
    EXPECT_TRUE(has(refused, "save_draft: your drafts and notes already take 4194304 bytes")) << refused;
    // Mail drafts draw on the same store as the other drafts and the notes.
    const std::string mail = alice->cmd("\"command\":\"save_mail_draft\",\"dst\":\"N0BBB\",\"body\":\"x\"");
    EXPECT_TRUE(has(mail, "save_mail_draft: your drafts and notes already take 4194304 bytes")) << mail;
    // The log gives the bytes kept before the refused request and the bytes it wanted to add, not
    // their sum.
    EXPECT_TRUE(wait_output("cmd_keep_full command=add_note account=alice kept=4188768 adding=5537")) << z.output();
    // Replacing a note with one of the same size fits: the old body is not counted.
    EXPECT_EQ(alice->cmd("\"command\":\"update_note\",\"id\":" + std::to_string(first) + ",\"body\":\"" +
                         station_letters(65536, 6) + "\""),
              "{\"type\":\"note_updated\",\"id\":" + std::to_string(first) + "}");

    // Bob keeps his own.
    EXPECT_TRUE(has(bob->cmd(note(most)), "\"type\":\"note_added\""));
    // Room again once alice deletes a note.
    ASSERT_TRUE(has(alice->cmd("\"command\":\"delete_note\",\"id\":" + std::to_string(first)), "note_deleted"));
    // The delete frees 65536 bytes, so the draft refused above as one byte too many now fits.
    EXPECT_TRUE(has(alice->cmd("\"command\":\"save_draft\",\"message\":\"x\""), "\"type\":\"draft_saved\""));
    EXPECT_EQ(z.stop(), 0);
}
