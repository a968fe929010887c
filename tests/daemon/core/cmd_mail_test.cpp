// The mail commands in a real zevrad over UDP, held at launch so that every mail waits in the send
// queue: the builder's limits as one table through send_mail, estimate_mail and save_mail_draft;
// attachment types, the size after compression, the link the estimate judges by; placement of a
// mail to everyone; drafts re-sealed when promoted; and the mail store commands over seeded mail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "common/platform.h"
#include "daemon/core/cmd_body.h"
#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/payload_mail.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/core/command_station.h"
#include "tests/daemon/core/mail_seed.h"

namespace {

using CmdMail = CommandStation;

// The items go in unescaped, so they must hold no quote or backslash. Two items A and B give
// ["A","B"], and an empty vector gives [].
std::string list_of(const std::vector<std::string> &items) {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); i++) s += (i ? ",\"" : "\"") + items[i] + "\"";
    return s + "]";
}

// Numbers run from 0, so K1T with 16 gives K1T0 to K1T15. The names are all different, so a list's
// length is also its number of distinct recipients.
std::vector<std::string> callsigns(const char *prefix, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.push_back(prefix + std::to_string(i));
    return out;
}

std::vector<std::string> addresses(int n, size_t length = 12) {
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) {
        std::string a = "op" + std::to_string(i) + "@example.org";
        a.insert(0, length > a.size() ? length - a.size() : 0, 'x');
        out.push_back(a);
    }
    return out;
}

// The default data is valid base64 for three bytes, which is the data length checked further down.
// The data goes into the JSON as given, so a test can also pass text that is not base64.
std::string attachments(int n, const std::string &data = "AAEC") {
    std::string s = "[";
    for (int i = 0; i < n; i++)
        s += std::string(i ? "," : "") + "{\"name\":\"a" + std::to_string(i) + ".bin\",\"data_b64\":\"" +
             data + "\"}";
    return s + "]";
}

// The mail payload stored on an outbox row, decoded into m (its texts point into bytes).
bool row_mail(StationOperator &op, int64_t id, std::vector<uint8_t> *bytes, payload_mail_record *m) {
    const std::string r = op.cmd("\"command\":\"get_outbox_item\",\"id\":" + std::to_string(id));
    // The key with its colon and opening quote is 12 characters long, hence the at + 12 below.
    // Base64 holds no quote, so the next quote ends the value.
    const size_t at = r.find("\"body_b64\":\"");
    // The search result is tested first: an error answer has no body_b64, and the && then stops
    // before substr is called with a meaningless position. The decoded record borrows from bytes,
    // so the caller must keep that vector alive and unchanged while it reads m.
    return at != std::string::npos &&
           cmd_body_from_base64(r.substr(at + 12, r.find('"', at + 12) - at - 12), bytes) &&
           payload_mail_decode(bytes->data(), bytes->size(), m) == 0;
}

}  // namespace

// Every row is sent through all three commands, and a refusal must have the same wording apart
// from the command name in front. A limit kept by one command but not by another therefore fails
// here.
TEST_F(CmdMail, TheBuilderChecksEveryLimitForEachCommand) {
    start();
    struct Case {
        std::string members;  // beyond dst and body
        std::string error;    // "" when the mail is built
    };
    // Both lists are full at once, 32 recipients in all, which shows that the limit of 16 holds
    // for each list by itself.
    const std::string sixteen =
        ",\"to\":" + list_of(callsigns("K1T", 16)) + ",\"cc\":" + list_of(callsigns("K2C", 16));
    // Most limits come as a pair, the largest value that passes and the first that fails. External
    // addresses are counted over To and Cc together: 5 + 3 = 8 passes and 5 + 4 = 9 does not. The
    // Cc addresses repeat those in To, so repeats count too. An attachment name that is too long
    // is cut to 80 characters in the error text.
    const std::vector<Case> cases = {
        {sixteen, ""},
        {",\"to\":" + list_of(callsigns("K1T", 17)), "recipient list exceeds MAIL_MAX_TO/CC (16 each)"},
        {",\"cc\":" + list_of(callsigns("K2C", 17)), "recipient list exceeds MAIL_MAX_TO/CC (16 each)"},
        {",\"to\":" + list_of(addresses(5)) + ",\"cc\":" + list_of(addresses(3)), ""},
        {",\"to\":" + list_of(addresses(5)) + ",\"cc\":" + list_of(addresses(4)),
         "external addresses exceed MAIL_MAX_EXT_TO (8)"},
        {",\"to\":" + list_of(addresses(1, 63)), ""},
        {",\"cc\":" + list_of(addresses(1, 64)), "external address exceeds 63 bytes"},
        {",\"in_reply_to_crc16\":65535", ""},
        {",\"in_reply_to_crc16\":-1", ""},
        {",\"in_reply_to_crc16\":65536", "in_reply_to_crc16 out of range"},
        {",\"subject\":\"" + std::string(255, 's') + "\"", ""},
        {",\"subject\":\"" + std::string(256, 's') + "\"", "subject exceeds 255 bytes"},
        {",\"author\":\"" + std::string(32, 'a') + "\"", "author exceeds 31 bytes"},
        {",\"from_display\":\"" + std::string(32, 'f') + "\"", "from_display exceeds 31 bytes"},
        {",\"position\":\"" + std::string(32, 'p') + "\"", "position exceeds 31 bytes"},
        {",\"attachments\":" + attachments(16), ""},
        {",\"attachments\":" + attachments(17), "attachments exceed MAIL_MAX_ATTACHMENTS (16)"},
        {",\"attachments\":" + attachments(1, "@@@@"), "attachment 'a0.bin': invalid base64 in data_b64"},
        {",\"attachments\":[{\"data_b64\":\"AAEC\"}]", "attachment missing 'name' field"},
        {",\"attachments\":[{\"name\":\"" + std::string(256, 'n') + "\"}]",
         "attachment name '" + std::string(80, 'n') + "' exceeds 255 bytes"},
    };
    for (const char *command : {"send_mail", "estimate_mail", "save_mail_draft"}) {
        // Only the start of a good answer is compared, because the rest holds ids and sizes that
        // differ from row to row. Errors are compared whole.
        const std::string ok = std::string(command) == "send_mail"       ? "{\"type\":\"mail_queued\""
                               : std::string(command) == "estimate_mail" ? "{\"type\":\"send_estimate\""
                                                                         : "{\"type\":\"draft_saved\"";
        for (const Case &c : cases) {
            // The members begin with their own comma, so an empty string would also leave valid
            // JSON.
            const std::string r = cmd(std::string("\"command\":\"") + command +
                                      "\",\"dst\":\"N0BBB\",\"body\":\"hi\"" + c.members);
            if (c.error.empty())
                EXPECT_TRUE(has(r, ok)) << command << c.members.substr(0, 120) << " -> " << r;
            else
                EXPECT_EQ(r,
                          "{\"type\":\"error\",\"error\":\"" + std::string(command) + ": " + c.error + "\"}")
                    << c.members.substr(0, 120);
        }
    }
    // A recipient that packs neither as a callsign nor as a token: refused by send_mail and the
    // draft (never dropped from what the operator wrote), left out by the estimate.
    const std::string ten = ",\"to\":[\"ABCDEFGHIJ\",\"N0CCC\"]";
    // The second recipient, N0CCC, is a good one: a single bad name refuses the whole mail instead
    // of sending it to the others.
    EXPECT_EQ(cmd("\"command\":\"send_mail\",\"dst\":\"N0BBB\",\"body\":\"hi\"" + ten),
              "{\"type\":\"error\",\"error\":\"send_mail: recipient 'ABCDEFGHIJ' cannot be addressed: use a "
              "callsign, "
              "a short mailbox name (letters and digits), 0CQCQCQ for everyone, 0 + a net name, or an e-mail "
              "address. Nothing was sent.\"}");
    // The estimate with the bad recipient must equal one that does not name it at all.
    const std::string without =
        cmd("\"command\":\"estimate_mail\",\"dst\":\"N0BBB\",\"body\":\"hi\",\"to\":[\"N0CCC\"]");
    const std::string with = cmd("\"command\":\"estimate_mail\",\"dst\":\"N0BBB\",\"body\":\"hi\"" + ten);
    // The two defaults differ, 0 and -1, so the check cannot pass when raw_bytes is missing from
    // both answers.
    EXPECT_EQ(json_get_int64(with.c_str(), "raw_bytes", 0), json_get_int64(without.c_str(), "raw_bytes", -1))
        << with;
    // The log line reaches the test through the daemon's output and not in the answer, so it has
    // to be waited for.
    EXPECT_TRUE(wait_output("cmd_send_mail_bad_recipient cs=ABCDEFGHIJ")) << z.output();
    EXPECT_EQ(
        cmd("\"command\":\"save_mail_draft\",\"dst\":\"N0BBB\",\"body\":\"hi\"" + ten),
        "{\"type\":\"error\",\"error\":\"save_mail_draft: recipient 'ABCDEFGHIJ' cannot be addressed: use a "
        "callsign, a short mailbox name (letters and digits), 0CQCQCQ for everyone, 0 + a net name, or an "
        "e-mail address. The draft was not saved.\"}");
    // An empty body is a valid mail, while a body member left out is an error; the first two rows
    // keep these apart. An unknown transport is refused as a bad value, and a known one that is
    // not set up gets a text saying what to do.
    run_cases(
        op,
        {
            {"\"command\":\"send_mail\",\"dst\":\"N0BBB\",\"body\":\"\"", {"\"type\":\"mail_queued\""}},
            {"\"command\":\"send_mail\",\"dst\":\"N0BBB\"", {"\"code\":\"missing_required\""}},
            {"\"command\":\"send_mail\",\"dst\":\"CQCQCQ!\",\"body\":\"x\"",
             {"send_mail: 'CQCQCQ!' is not a callsign."}},
            {"\"command\":\"send_mail\",\"dst\":\"N0BBB\",\"body\":\"x\",\"encrypt\":\"aes\"",
             {"\"code\":\"encryption_unavailable\""}},
            {"\"command\":\"send_mail\",\"dst\":\"N0BBB\",\"body\":\"x\",\"transport\":\"inet\"",
             {"send_mail: internet transport needs the mailserver set up (an address set and this station "
              "registered — Mail, folder Mailbox (net))"}},
            {"\"command\":\"send_mail\",\"dst\":\"N0BBB\",\"body\":\"x\",\"transport\":\"fax\"",
             {"\"code\":\"bad_enum_value\""}},
        });
    // The request is otherwise valid, so the refusal can only come from the missing session.
    EXPECT_TRUE(has(without_session("\"command\":\"estimate_mail\",\"dst\":\"N0BBB\",\"body\":\"x\""),
                    "unauthorized"));
}

// Follows attachments into the stored record, then tries mails that are too large at each stage,
// and last checks where a mail with several recipients ends up in the queue.
TEST_F(CmdMail, AttachmentTypesSizesAndWhereTheMailGoes) {
    start();
    // mime_code 300 is no code: the name decides.
    const std::string draft =
        cmd("\"command\":\"save_mail_draft\",\"dst\":\"N0BBB\",\"body\":\"pics\",\"subject\":\"s\","
            "\"attachments\":["
            "{\"name\":\"p.png\",\"mime_code\":300,\"mime_name\":\"image/png\",\"data_b64\":\"AAEC\"},"
            "{\"name\":\"x\",\"mime_name\":\"image/"
            "unknown\"},{\"name\":\"o.zvov\",\"mime_code\":10,\"mime_name\":\"text/plain\"}]");
    EXPECT_TRUE(has(draft, ",\"attachment_count\":3}")) << draft;
    std::vector<uint8_t> bytes;
    payload_mail_record m{};
    // The row is read back and decoded, because the answer to the save gives only the number of
    // attachments and not the type chosen for each.
    ASSERT_TRUE(row_mail(op, number_after(draft, "id"), &bytes, &m)) << draft;
    // This must stop the test when it fails, since the lines below index three attachments.
    ASSERT_EQ(m.attachment_count, 3);
    // A valid code wins over the name: the third attachment keeps 10 although its name says
    // text/plain, which is code 1 elsewhere in these tests. The first falls back to its name and
    // gets 3. An unknown name without a code gives 0 and is not an error.
    EXPECT_EQ(m.attachments[0].mime_code, 3u);
    EXPECT_EQ(m.attachments[0].data_len, 3u);
    EXPECT_EQ(m.attachments[1].mime_code, 0u);
    EXPECT_EQ(m.attachments[2].mime_code, 10u);
    EXPECT_EQ(m.flags & MAIL_F_TAG, 0);

    // A mail that does not fit one transmission after compression.
    const std::string big = station_letters(100000, 11);
    // The body of 100000 letters is well inside the body limit, so it is the limit on one
    // transmission, checked after compression, that refuses it.
    const std::string too_big = cmd("\"command\":\"send_mail\",\"dst\":\"N0BBB\",\"body\":\"" + big + "\"");
    EXPECT_TRUE(has(too_big, "{\"type\":\"error\",\"error\":\"send_mail: the mail is ")) << too_big;
    EXPECT_TRUE(has(too_big, " bytes after compression; one transmission carries at most 64006 ("))
        << too_big;
    // The same body gives an answer and not an error here: the estimate reports fits as false,
    // with an airtime of zero and words that say why, so that a client can show it while the mail
    // is being written.
    const std::string est = cmd("\"command\":\"estimate_mail\",\"dst\":\"0CQCQCQ\",\"body\":\"" + big + "\"");
    EXPECT_TRUE(has(
        est,
        "\"max_bulk_bytes\":64006,\"achievable_bytes\":64006,\"achievable_rate\":\"5/6\",\"airtime_s\":0.000,"
        "\"fits\":false,\"fits_link\":false,\"fit_words\":\"the mail is "))
        << est;
    // A whole mail above 1 MiB with its attachment; a body above the limit.
    EXPECT_TRUE(
        has(cmd("\"command\":\"save_mail_draft\",\"dst\":\"N0BBB\",\"body\":\"" + std::string(1048000, 'b') +
                "\",\"attachments\":" + attachments(1, std::string(1000, 'A')) + ""),
            "save_mail_draft: the mail is 1048"));
    // This body is one byte over its own limit of 1048575. In the case before, the body of 1048000
    // bytes is within that limit, but 1000 base64 characters add 750 bytes of attachment, and
    // 1048750 is more than the 1048576 bytes of 1 MiB.
    EXPECT_TRUE(has(
        cmd("\"command\":\"estimate_mail\",\"dst\":\"N0BBB\",\"body\":\"" + std::string(1048576, 'b') + "\""),
        "\"error\":\"estimate_mail: body exceeds 1048575 bytes\""));

    // Addressed to one station but naming others too: it goes to everyone.
    const std::string everyone =
        cmd("\"command\":\"send_mail\",\"dst\":\"N0BBB\",\"body\":\"all\",\"to\":[\"N0BBB\",\"N0CCC\"],"
            "\"attachments\":" +
            attachments(1));
    // The encoded size is taken from the answer itself, so everything but that number is compared
    // exactly. If the member were missing, the expected text would still hold a 0 and the
    // comparison would fail.
    EXPECT_EQ(everyone,
              "{\"type\":\"mail_queued\",\"message\":\"Mail held: transmit is inhibited; it goes when "
              "Inhibit is lifted\",\"encoded_bytes\":" +
                  std::to_string(json_get_int64(everyone.c_str(), "encoded_bytes", 0)) +
                  ",\"attachment_count\":1}");
    // The log keeps both facts: the station that was asked for, and in the next line the opener
    // that was used in its place.
    EXPECT_TRUE(wait_output("cmd_send_mail_to_everyone asked=N0BBB")) << z.output();
    EXPECT_TRUE(wait_output("cmd_send_mail to_opener=0CQCQCQ att_n=1 encoded=")) << z.output();
    std::string q;
    // The queue may show the mail only some time after the answer, so it is asked again until the
    // row appears, at most 500 times. The last answer is then checked and printed on failure.
    for (int i = 0; i < 500 && !has(q, "\"dst\":\"0CQCQCQ\""); i++) q = cmd("\"command\":\"get_send_queue\"");
    EXPECT_TRUE(has(q, "\"dst\":\"0CQCQCQ\"")) << q;
}

// Each station is seeded with one reading, so the signal value alone decides which rate its row
// expects. Values are spread over every kind of answer, from the top bulk rate down to the relay.
TEST_F(CmdMail, TheEstimateJudgesTheLinkToTheAddressee) {
    start([](station_manager *sm) {
        station_manager_update(sm, "N1HI", "FN31", 7.0f, true);
        station_manager_update(sm, "N1MID", "FN31", 5.0f, true);
        station_manager_update(sm, "N2MID", "FN31", 2.9f, true);
        station_manager_update(sm, "N2LOW", "FN31", 0.4f, true);
        station_manager_update(sm, "N2WEAK", "FN31", -2.5f, true);
        station_manager_update(sm, "N3LOW", "FN31", -9.0f, true);
        station_manager_update(sm, "N4RLY", "FN31", -10.3f, true);
    });
    // One addressee with the answer it should get. The station names must match those seeded
    // above, or the estimate would take the addressee for one not heard.
    struct Case {
        const char *dst;
        const char *rate;
        // Bytes the link can carry. It is compared with the compressed size to give fits_link, so
        // the 0 of the relay row means that no mail fits.
        int64_t achievable;
        // The highest rung the planner may use for the expected airtime: 2 goes with 5/6, 1 with
        // 3/4 and 0 with 1/2. The long-burst and relay rows also use 0, as their airtime is still
        // that of a bulk burst.
        int32_t top_rung;
        // Kept as text with one decimal, because it is matched against the JSON as it is printed.
        const char *snr;
    };
    // The rate the link table gives the estimate, as the send itself would choose it: bulk (asked
    // for) for a message of several frames down to the whole message's 10% point less the spread of
    // an estimate resting on one reading, a long-burst series under it, a relay under the announce
    // frames' floor.
    const Case cases[] = {
        {"N1HI", "5/6", 64006, 2, "7.0"},
        {"N1MID", "3/4", int64_t(bulk_burst_capacity(1)), 1, "5.0"},
        {"N2MID", "1/2", int64_t(bulk_burst_capacity(0)), 0, "2.9"},
        {"N2LOW", "1/2", int64_t(bulk_burst_capacity(0)), 0, "0.4"},
        {"N2WEAK", "longburst", 601, 0, "-2.5"},
        {"N3LOW", "longburst", 601, 0, "-9.0"},
        {"N4RLY", "relay", 0, 0, "-10.3"},
    };
    // The body is the same for all rows, so differences between the answers come from the link. It
    // stays under the limit of one transmission, which is why fits is true even where fits_link is
    // not.
    const std::string body = station_letters(3000, 5);
    for (const Case &c : cases) {
        const std::string r = cmd(std::string("\"command\":\"estimate_mail\",\"dst\":\"") + c.dst +
                                  "\",\"body\":\"" + body + "\"");
        // The compressed size is read from the answer and not fixed here; the airtime and
        // fits_link expected below are both worked out from it.
        const int64_t compressed = json_get_int64(r.c_str(), "compressed_bytes", 0);
        bulk_plan plan{};
        // A plan must exist before its frame count is used. An answer without compressed_bytes
        // would give a size of 0 here.
        ASSERT_EQ(bulk_plan_burst(uint32_t(compressed), c.top_rung, &plan), 0) << r;
        char airtime[32];
        // Each frame takes 5.984 seconds, so a plan of two frames gives "11.968". Three decimals
        // are needed to match the text of the answer.
        std::snprintf(airtime, sizeof airtime, "%.3f", plan.frame_count * 5.984);
        EXPECT_TRUE(
            has(r, "\"achievable_bytes\":" + std::to_string(c.achievable) + ",\"achievable_rate\":\"" +
                       c.rate + "\",\"airtime_s\":" + airtime +
                       ",\"fits\":true,\"fits_link\":" + (c.achievable >= compressed ? "true" : "false")))
            << r;
        // The closing brace is part of the match: the signal value must be the last member and
        // have no further digits.
        EXPECT_TRUE(has(r, std::string("\"link_known\":true,\"link_snr_db\":") + c.snr + "}")) << r;
        EXPECT_TRUE(has(r, "{\"type\":\"send_estimate\",\"raw_bytes\":")) << r;
    }
    // Nobody heard, or everyone: the link is not known and the burst may use the top rate.
    for (const char *dst : {"N9NONE", "0CQCQCQ"}) {
        const std::string r =
            cmd(std::string("\"command\":\"estimate_mail\",\"dst\":\"") + dst + "\",\"body\":\"x\"");
        EXPECT_TRUE(has(r, "\"achievable_rate\":\"5/6\"")) << r;
        // With no known link the answer ends here, without a link_snr_db member that a client
        // could mistake for a reading.
        EXPECT_TRUE(has(r, "\"link_known\":false}")) << r;
    }
}

// Compares the stored record before and after promotion, which shows that the mail is built again
// at that moment and not just moved to another state.
TEST_F(CmdMail, DraftsAreSealedAfreshWhenPromoted) {
    start();
    // This draft names only its own destination, so it keeps N0BBB when it is promoted. The rate
    // cap is there to show that it survives as well.
    const int64_t one =
        number_after(cmd("\"command\":\"save_mail_draft\",\"dst\":\"N0BBB\",\"body\":\"to you\","
                         "\"to\":[\"N0BBB\"],\"cap_rate\":1"),
                     "id");
    // Two different stations are named and one of them twice, so this draft tests both the change
    // to everyone and the removal of repeats.
    const int64_t all =
        number_after(cmd("\"command\":\"save_mail_draft\",\"dst\":\"N0BBB\",\"body\":\"to all\","
                         "\"to\":[\"N0BBB\",\"N0CCC\",\"N0BBB\"]"),
                     "id");
    ASSERT_GT(one, 0);
    ASSERT_GT(all, 0);
    std::vector<uint8_t> saved;
    payload_mail_record before{};
    ASSERT_TRUE(row_mail(op, all, &saved, &before));
    EXPECT_EQ(before.to_count, 3);  // kept as written until it is sent
    EXPECT_EQ(cmd("\"command\":\"promote_draft\",\"id\":" + std::to_string(one)),
              "{\"type\":\"draft_promoted\",\"id\":" + std::to_string(one) + "}");
    EXPECT_EQ(cmd("\"command\":\"promote_draft\",\"id\":" + std::to_string(all)),
              "{\"type\":\"draft_promoted\",\"id\":" + std::to_string(all) + "}");
    // The mail to several goes to everyone: its row loses its destination; the repeat is gone.
    std::vector<uint8_t> sealed;
    // The second record gets its own byte vector, because the first one still points into saved.
    payload_mail_record after{};
    ASSERT_TRUE(row_mail(op, all, &sealed, &after));
    // Three entries became two: N0BBB is kept once, and N0CCC.
    EXPECT_EQ(after.to_count, 2);
    // State 1 is pending. The destination must be empty, since a row still showing N0BBB would
    // suggest a mail for that station alone.
    EXPECT_TRUE(has(cmd("\"command\":\"get_outbox_item\",\"id\":" + std::to_string(all)),
                    "\"dst\":\"\",\"cap_rate\":0,"
                    "\"state\":1"));
    EXPECT_TRUE(has(cmd("\"command\":\"get_outbox_item\",\"id\":" + std::to_string(one)),
                    "\"dst\":\"N0BBB\",\"cap_rate\":1,\"state\":1"));
    std::string q;
    // A depth of 2 means that both promoted rows have arrived. The queue is polled because
    // promotion answers without waiting for this.
    for (int i = 0; i < 500 && !has(q, "\"depth\":2"); i++) q = cmd("\"command\":\"get_send_queue\"");
    EXPECT_TRUE(has(q, "{\"id\":" + std::to_string(one) + ",\"dst\":\"N0BBB\"")) << q;
    // A row can be promoted once only; the second try reports the state it is in and does not
    // queue the mail again.
    EXPECT_TRUE(
        has(cmd("\"command\":\"promote_draft\",\"id\":" + std::to_string(one)), "row is pending, not draft"));
    // A mail draft whose bytes were replaced by something else is refused and stays a draft.
    const std::string broken = std::to_string(
        number_after(cmd("\"command\":\"save_mail_draft\",\"dst\":\"N0BBB\",\"body\":\"x\""), "id"));
    // The edit takes any bytes that are valid base64 and does not ask whether they form a mail, so
    // the check has to be made on promotion.
    EXPECT_EQ(cmd("\"command\":\"edit_outbox\",\"id\":" + broken + ",\"body_b64\":\"AAAA\""),
              "{\"type\":\"outbox_edited\",\"id\":" + broken + "}");
    EXPECT_EQ(cmd("\"command\":\"promote_draft\",\"id\":" + broken),
              "{\"type\":\"error\",\"error\":\"promote_draft: the draft is not a readable mail\"}");
    // The failed promotion must leave the row as a draft, so that the operator can still correct
    // or delete it.
    EXPECT_TRUE(
        has(cmd("\"command\":\"get_outbox_item\",\"id\":" + broken), "\"state\":0,\"state_name\":\"draft\""));
}

// An addressee longer than a callsign is refused whole by every command that takes one, never cut
// to nine characters and never stored; a mail draft saved before anyone was named names nobody
// (not everyone), and is not sent until someone is.
TEST_F(CmdMail, AnAddresseeIsRefusedWholeAndADraftWithoutOneGoesNowhere) {
    start();
    // Ten characters, one more than the nine an addressee could be cut to. Cut short it would read
    // N0BBBN0BB, a different name that could be stored without anyone noticing.
    const std::string doubled = "N0BBBN0BBB";
    // The whole answer is kept and compared again after the refusals, so a row left by any of the
    // commands shows up whatever its type or state.
    const std::string before = cmd("\"command\":\"get_outbox\"");
    const struct {
        std::string members, error;
    } refused[] = {
        {"\"command\":\"send\",\"dst\":\"" + doubled + "\",\"message\":\"hi\"",
         "send: 'N0BBBN0BBB' is not a callsign."},
        {"\"command\":\"save_draft\",\"dst\":\"" + doubled + "\",\"message\":\"hi\"",
         "save_draft: 'N0BBBN0BBB' cannot be addressed."},
        {"\"command\":\"send_mail\",\"dst\":\"" + doubled + "\",\"body\":\"hi\"",
         "send_mail: 'N0BBBN0BBB' is not a callsign."},
        {"\"command\":\"save_mail_draft\",\"dst\":\"" + doubled + "\",\"to\":[\"N0BBB\"],\"body\":\"hi\"",
         "save_mail_draft: 'N0BBBN0BBB' cannot be addressed: use a station callsign, 0CQCQCQ for everyone, "
         "or 0 + "
         "a net name. The draft was not saved."},
        {"\"command\":\"save_mail_draft\",\"dst\":\"N0BBB\",\"to\":[\"" + doubled + "\"],\"body\":\"hi\"",
         "save_mail_draft: recipient 'N0BBBN0BBB' cannot be addressed"},
    };
    // Only part of the text is compared, as some answers go on with advice, so the error type is
    // checked separately.
    for (const auto &r : refused) {
        const std::string answer = cmd(r.members);
        EXPECT_TRUE(has(answer, "\"type\":\"error\"") && has(answer, r.error))
            << r.members << " -> " << answer;
    }
    EXPECT_EQ(cmd("\"command\":\"get_outbox\""), before) << "a refused addressee left a row";

    // Saved with nobody named: the row names nobody, promoting it says what is missing and it stays
    // a draft; a mail's opener given afterwards is checked as a send's is.
    const int64_t id =
        number_after(cmd("\"command\":\"save_mail_draft\",\"dst\":\"\",\"to\":[],\"subject\":\"s\","
                         "\"body\":\"nobody yet\""),
                     "id");
    ASSERT_GT(id, 0);
    // The same request reads the row after each step, which shows that neither the refused
    // promotion nor the refused edit changed it.
    const std::string item = "\"command\":\"get_outbox_item\",\"id\":" + std::to_string(id);
    EXPECT_TRUE(has(cmd(item), "\"dst\":\"\",")) << cmd(item);
    const std::string promoted = cmd("\"command\":\"promote_draft\",\"id\":" + std::to_string(id));
    // The code is for programs and the text for the operator; both are checked.
    EXPECT_TRUE(has(promoted, "\"code\":\"no_addressee\"") && has(promoted, "fill in To")) << promoted;
    EXPECT_TRUE(has(cmd(item), "\"state\":0,\"state_name\":\"draft\"")) << cmd(item);
    // An edit could otherwise bring in an addressee that saving would have refused.
    EXPECT_TRUE(
        has(cmd("\"command\":\"edit_outbox\",\"id\":" + std::to_string(id) + ",\"dst\":\"" + doubled + "\""),
            "edit_outbox: 'N0BBBN0BBB' cannot be addressed."));
    EXPECT_TRUE(has(cmd(item), "\"dst\":\"\",")) << cmd(item);
}

// A mail draft keeps the way it was to go and every addressee: one written for the internet says
// so when it is read back, with its e-mail address beside the callsign, and sent from Drafts it goes to the mail server, which this station has not set up, so it
// is refused and stays a draft; one written for the air says nothing of it.
TEST_F(CmdMail, ADraftKeepsTheWayItGoes) {
    start();
    // The e-mail address is given in To only, while dst holds the callsign. Reading the draft back
    // must therefore use the stored list and not just the destination.
    const int64_t inet = number_after(
        cmd("\"command\":\"save_mail_draft\",\"dst\":\"N0BBB\",\"to\":[\"N0BBB\",\"op@example.org\"],"
            "\"body\":\"by the net\",\"transport\":\"inet\""),
        "id");
    const int64_t air =
        number_after(cmd("\"command\":\"save_mail_draft\",\"dst\":\"N0BBB\",\"body\":\"by the air\""), "id");
    ASSERT_GT(inet, 0);
    ASSERT_GT(air, 0);
    const std::string item = "\"command\":\"get_outbox_item\",\"id\":";
    EXPECT_TRUE(has(cmd(item + std::to_string(inet)), "\"transport\":\"inet\""))
        << cmd(item + std::to_string(inet));
    // Its e-mail address comes back with the callsign, as the composer takes To back.
    EXPECT_TRUE(has(cmd(item + std::to_string(inet)), "\"to\":\"N0BBB, op@example.org\""))
        << cmd(item + std::to_string(inet));
    // For a mail by air the member is left out altogether, so a client must take its absence to
    // mean the air.
    EXPECT_FALSE(has(cmd(item + std::to_string(air)), "\"transport\"")) << cmd(item + std::to_string(air));
    EXPECT_TRUE(
        has(cmd("\"command\":\"save_mail_draft\",\"dst\":\"N0BBB\",\"body\":\"x\",\"transport\":\"fax\""),
            "\"code\":\"bad_enum_value\""));
    // The internet draft is refused with a reason that names the missing setup. It is not sent by
    // air in its place, which would go against what the operator chose.
    EXPECT_TRUE(has(cmd("\"command\":\"promote_draft\",\"id\":" + std::to_string(inet)),
                    "promote_draft: this mail goes over the internet, which needs the mailserver set up"));
    EXPECT_TRUE(has(cmd(item + std::to_string(inet)), "\"state\":0,\"state_name\":\"draft\""));
}

// A mail names who wrote it: the operator's seat when one is given, else the station's callsign,
// written when the mail is sealed for sending (a draft keeps what was written).
TEST_F(CmdMail, ASentMailNamesItsAuthor) {
    start();
    struct Row {
        const char *given;     // members of the request
        const char *author;    // the author the sent mail names
        const char *position;  // and its position
    };
    // The rows cover neither member given, both given, and a position alone. The last shows that
    // the callsign is filled in for the author without touching the position.
    const Row rows[] = {
        {.given = "", .author = "N0AAA", .position = ""},
        {.given = ",\"author\":\"OPS CHIEF\",\"position\":\"NET\"", .author = "OPS CHIEF", .position = "NET"},
        {.given = ",\"position\":\"NET\"", .author = "N0AAA", .position = "NET"},
    };
    for (const Row &row : rows) {
        // Names the row in every failure below, since the checks themselves do not say which one
        // was running.
        SCOPED_TRACE(row.given);
        const int64_t id = number_after(cmd("\"command\":\"save_mail_draft\",\"dst\":\"N0BBB\",\"body\":\"hi\","
                                            "\"to\":[\"N0BBB\"]" + std::string(row.given)),
                                        "id");
        ASSERT_GT(id, 0);
        // Draft and sent mail are two readings of the same row id, each with its own bytes to
        // point into.
        std::vector<uint8_t> saved, sealed;
        payload_mail_record draft{}, sent{};
        ASSERT_TRUE(row_mail(op, id, &saved, &draft));
        // The author pointer can be null when none was written, and a string must not be built
        // from null, hence the empty text with length 0. A row that expects N0AAA gave no author,
        // so its draft must still have none.
        EXPECT_EQ(std::string(draft.author ? draft.author : "", draft.author_len),
                  row.author == std::string("N0AAA") ? "" : row.author);
        ASSERT_TRUE(has(cmd("\"command\":\"promote_draft\",\"id\":" + std::to_string(id)), "draft_promoted"));
        ASSERT_TRUE(row_mail(op, id, &sealed, &sent));
        // The flag is expected in every row, also where the request named no author.
        EXPECT_NE(sent.flags & MAIL_F_AUTHOR, 0);
        EXPECT_EQ(std::string(sent.author, sent.author_len), row.author);
        EXPECT_EQ(std::string(sent.position ? sent.position : "", sent.position_len), row.position);
    }
    // The estimate counts the author the mail will carry: five bytes of callsign and two lengths.
    const std::string est = cmd("\"command\":\"estimate_mail\",\"dst\":\"N0BBB\",\"to\":[\"N0BBB\"],\"body\":\"hi\"");
    const std::string seat =
        cmd("\"command\":\"estimate_mail\",\"dst\":\"N0BBB\",\"to\":[\"N0BBB\"],\"body\":\"hi\",\"author\":\"OP\"");
    // Without an author the estimate counts N0AAA, five bytes; the other request counts OP, two
    // bytes. The lengths are counted in both and cancel out, which leaves the difference of 3.
    EXPECT_EQ(json_get_int64(est.c_str(), "raw_bytes", 0), json_get_int64(seat.c_str(), "raw_bytes", 0) + 3)
        << est << seat;
}

// The steps build on each other: mail 2 is deleted, then mail 1 is pruned, and the refusals at the
// end rely on only mail 3 being left. A step that is moved or added can change the counts and ids
// expected later.
TEST_F(CmdMail, TheMailStoreIsListedReadFiledAndPruned) {
    // The time is taken once, so the seeded times and the cutoffs derived from it stay a fixed
    // distance apart however long the test runs.
    const int64_t now = platform_wall_ms();
    start([now](station_manager *sm) {
        // Ids follow the order of seeding, 1 to 3, and so do the times. Lists are expected newest
        // first, so id 3 leads.
        seed_mail(sm, "N0BBB", "N0AAA", "first", "hello there", {{"n.txt", 1, {'h', 'i'}}}, now - 60000);
        seed_mail(sm, "N0CCC", "N0DDD", "carried", "for another", {}, now - 30000);
        seed_mail(sm, "N0BBB", "N0AAA", "", "no subject", {}, now - 10000);
    });
    const std::string all = cmd("\"command\":\"list_mail\"");
    EXPECT_TRUE(has(all, "{\"type\":\"mail_list\",\"count\":3,\"rows\":[{\"id\":3,\"received_ms\":" +
                             std::to_string(now - 10000)))
        << all;
    EXPECT_TRUE(has(all, "{\"id\":1,\"received_ms\":" + std::to_string(now - 60000) + ",\"written_ms\":"))
        << all;
    EXPECT_TRUE(has(all,
                    "\"from\":\"N0BBB\",\"addressee\":\"N0AAA\",\"subject\":\"first\",\"body_len\":11,"
                    "\"attachment_count\":1,\"read\":false,\"crc16\":"))
        << all;
    EXPECT_TRUE(has(all, "\"folder\":\"inbox\"}")) << all;
    // The station is N0AAA, so only the mail to N0DDD belongs to others.
    EXPECT_TRUE(has(cmd("\"command\":\"list_mail\",\"addressee_filter\":\"others\""),
                    "\"count\":1,\"rows\":[{\"id\":2,"));
    // Ours are ids 3 and 1 in that order. The offset of 1 skips id 3, and it counts rows after the
    // filter, not before it.
    EXPECT_TRUE(has(cmd("\"command\":\"list_mail\",\"addressee_filter\":\"ours\",\"limit\":1,\"offset\":1"),
                    "\"count\":1,\"rows\":[{\"id\":1,"));
    // The cutoff lies between mail 2, 30 seconds old, and mail 3, 10 seconds old, so one mail
    // remains.
    EXPECT_TRUE(
        has(cmd("\"command\":\"list_mail\",\"since_ms\":" + std::to_string(now - 20000)), "\"count\":1,"));

    const std::string mail = cmd("\"command\":\"get_mail\",\"id\":1");
    EXPECT_TRUE(has(mail, "{\"type\":\"mail\",\"id\":1,\"received_ms\":")) << mail;
    // The mail lists its attachments with name, type and length but without their data, which the
    // next command fetches one at a time by idx.
    EXPECT_TRUE(
        has(mail,
            "\"from\":\"N0BBB\",\"addressee\":\"N0AAA\",\"version\":2,\"flags\":9,\"to\":[\"N0AAA\"],"
            "\"cc\":[],\"folder\":\"inbox\",\"subject\":\"first\",\"body_len\":11,\"body_b64\":"
            "\"aGVsbG8gdGhlcmU=\",\"attachment_count\":1,\"attachments\":[{\"idx\":0,\"name\":\"n.txt\","
            "\"mime_code\":1,\"mime_name\":\"text/plain\",\"data_len\":2}],\"zevra_channel\":0,"
            "\"read\":false}"))
        << mail;
    EXPECT_EQ(cmd("\"command\":\"get_mail_attachment\",\"mail_id\":1,\"idx\":0"),
              "{\"type\":\"mail_attachment\",\"mail_id\":1,\"idx\":0,\"name\":\"n.txt\",\"mime_code\":1,"
              "\"mime_name\":"
              "\"text/plain\",\"data_len\":2,\"data_b64\":\"aGk=\"}");
    // Leaving out the read member means true, so only marking a mail unread needs it.
    EXPECT_EQ(cmd("\"command\":\"mark_read\",\"id\":1"), "{\"type\":\"mail_read\",\"id\":1,\"read\":true}");
    EXPECT_EQ(cmd("\"command\":\"mark_read\",\"id\":1,\"read\":false"),
              "{\"type\":\"mail_read\",\"id\":1,\"read\":false}");
    EXPECT_EQ(cmd("\"command\":\"mark_read\",\"id\":3"), "{\"type\":\"mail_read\",\"id\":3,\"read\":true}");
    // 32 characters is the longest folder name; the table below refuses one of 33.
    EXPECT_EQ(cmd("\"command\":\"move_mail\",\"id\":1,\"folder\":\"" + std::string(32, 'f') + "\""),
              "{\"type\":\"mail_moved\",\"id\":1,\"folder\":\"" + std::string(32, 'f') + "\"}");
    EXPECT_TRUE(has(cmd("\"command\":\"get_mail\",\"id\":1"), "\"folder\":\"" + std::string(32, 'f') + "\""));
    EXPECT_TRUE(has(cmd("\"command\":\"get_mail\",\"id\":3"), "\"read\":true}"));
    EXPECT_EQ(cmd("\"command\":\"delete_mail\",\"id\":2"),
              "{\"type\":\"mail_deleted\",\"message\":\"Deleted mail id=2\"}");
    // Mails 1 and 3 are left, and only mail 1 is older than the cutoff. Its move to another folder
    // does not keep it from being pruned.
    EXPECT_EQ(
        cmd("\"command\":\"prune_mail\",\"older_than_ms\":" + std::to_string(now - 20000)),
        "{\"type\":\"mail_pruned\",\"deleted\":1,\"older_than_ms\":" + std::to_string(now - 20000) + "}");
    EXPECT_TRUE(has(cmd("\"command\":\"list_mail\""), "\"count\":1,\"rows\":[{\"id\":3,"));

    // Each command must tell a bad argument from a mail that does not exist. Ids 1 and 2 were
    // valid earlier and are gone now, so their rows also show that pruning and deleting lasted. An
    // empty addressee_filter counts as no filter, while an unknown word is refused.
    run_cases(
        op,
        {
            {"\"command\":\"get_mail\",\"id\":0",
             {"{\"type\":\"error\",\"error\":\"get_mail: 'id' (positive int) required\"}"}},
            {"\"command\":\"get_mail\",\"id\":1", {"\"error\":\"get_mail: no such mail id=1\""}},
            {"\"command\":\"get_mail_attachment\",\"mail_id\":0,\"idx\":0",
             {"get_mail_attachment: 'mail_id' (positive int) and 'idx' (non-negative int) are required"}},
            {"\"command\":\"get_mail_attachment\",\"mail_id\":3,\"idx\":-1",
             {"get_mail_attachment: 'mail_id' (positive int) and 'idx' (non-negative int) are required"}},
            {"\"command\":\"get_mail_attachment\",\"mail_id\":3,\"idx\":0",
             {"\"error\":\"get_mail_attachment: no attachment for mail_id=3 idx=0\""}},
            {"\"command\":\"delete_mail\",\"id\":-2", {"delete_mail: 'id' (positive int) required"}},
            {"\"command\":\"delete_mail\",\"id\":2", {"\"error\":\"delete_mail: no such mail id=2\""}},
            {"\"command\":\"mark_read\",\"id\":0", {"mark_read: 'id' (positive int) required"}},
            {"\"command\":\"mark_read\",\"id\":77", {"\"error\":\"mark_read: no such mail id=77\""}},
            {"\"command\":\"move_mail\",\"id\":3,\"folder\":\"\"",
             {"move_mail: 'id' (positive int) + 'folder' (non-empty string) required"}},
            {"\"command\":\"move_mail\",\"id\":3,\"folder\":\"" + std::string(33, 'f') + "\"",
             {"move_mail: folder must be <=32 chars, no quotes/backslashes"}},
            {"\"command\":\"move_mail\",\"id\":3,\"folder\":\"a\\\"b\"",
             {"move_mail: folder must be <=32 chars, no quotes/backslashes"}},
            {"\"command\":\"move_mail\",\"id\":77,\"folder\":\"archive\"", {"move_mail: no such mail id=77"}},
            {"\"command\":\"prune_mail\",\"older_than_ms\":-1",
             {"prune_mail: 'older_than_ms' (int, ms-since-epoch cutoff) required"}},
            {"\"command\":\"list_mail\",\"addressee_filter\":\"mine\"",
             {"\"error\":\"list_mail: addressee_filter must be all, ours or others\""}},
            {"\"command\":\"list_mail\",\"addressee_filter\":\"\"", {"\"count\":1,"}},
        });
}

// No mail is seeded, so id 1 in these requests names nothing; what matters is the role paired with
// each request. A new mail command is covered only once it has a row here.
TEST_F(CmdMail, EveryCommandKeepsItsRole) {
    start();
    check_roles({
        {"\"command\":\"send_mail\",\"dst\":\"N0BBB\",\"body\":\"x\"", 1},
        {"\"command\":\"estimate_mail\",\"dst\":\"N0BBB\",\"body\":\"x\"", 1},
        {"\"command\":\"save_mail_draft\",\"dst\":\"N0BBB\",\"body\":\"x\"", 1},
        {"\"command\":\"get_mail_attachment\",\"mail_id\":1,\"idx\":0", 1},
        {"\"command\":\"list_mail\"", 1},
        {"\"command\":\"get_mail\",\"id\":1", 1},
        {"\"command\":\"delete_mail\",\"id\":1", 1},
        {"\"command\":\"mark_read\",\"id\":1", 1},
        {"\"command\":\"move_mail\",\"id\":1,\"folder\":\"a\"", 1},
        {"\"command\":\"prune_mail\",\"older_than_ms\":1", 1},
    });
}
