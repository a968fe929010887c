// Mail between two real zevrad processes on the simulated air (hub program, frames air, sample
// clock): A's mail with a map attachment reaches B, which lists, reads, files, imports and deletes
// it; a mail saved as a draft and promoted airs the same way; B's client hears A on the "stations"
// stream.
#include <gtest/gtest.h>

#include <string>

#include "common/base64.h"
#include "tests/daemon/core/mail_seed.h"
#include "tests/daemon/core/station_pair.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace zevrad_mail_test {

namespace {

std::string b64(const std::vector<uint8_t> &bytes) {
    std::string out(base64_encoded_size(bytes.size()), '\0');
    out.resize(size_t(base64_encode(bytes.data(), bytes.size(), out.data(), out.size())));
    return out;
}

bool has(const std::string &json, const std::string &part) { return json.find(part) != std::string::npos; }

int64_t number_after(const std::string &json, const std::string &key) {
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::stoll(json.substr(at + key.size() + 3));
}

class ZevradMail : public ::testing::Test {
protected:
    void start() {
        AirHubOptions o;
        o.air = "frames";
        ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
        a.subscribe("tx_status");
        for (const char *s : {"mail", "stations", "overlay"}) b.subscribe(s);
    }
    // The mail_received event on B's "mail" stream whose subject is this one; "" when none came.
    std::string received(const std::string &subject) {
        const std::vector<std::string> parts = {"\"type\":\"mail_received\"",
                                                "\"subject\":\"" + subject + "\""};
        if (!b.wait_event(parts, test_wait_ms(120000))) return "";
        return b.seen[b.position(parts)];
    }
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
};

TEST_F(ZevradMail, AMailWithAMapReachesTheOtherStationAndIsFiledThere) {
    start();
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> batch = seed_overlay({1, 2, 3});
    const std::string attachment = b64(batch);
    const std::string sent = a.cmd(
        "\"command\":\"send_mail\",\"dst\":\"N0BBB\",\"to\":[\"N0BBB\"],\"subject\":\"map\","
        "\"body\":\"the camp, see attached\",\"attachments\":[{\"name\":\"camp.zvov\","
        "\"mime_code\":10,\"data_b64\":\"" +
        attachment + "\"}]");
    const int64_t encoded = number_after(sent, "encoded_bytes");
    EXPECT_EQ(sent,
              "{\"type\":\"mail_queued\",\"message\":\"Mail queued for transmission\",\"encoded_bytes\":" +
                  std::to_string(encoded) + ",\"attachment_count\":1}");
    EXPECT_GT(encoded, int64_t(batch.size()));
    const std::string event = received("map");
    ASSERT_FALSE(event.empty()) << b.all_seen() << station_pair_output(run);
    EXPECT_TRUE(has(run.nodes[0]->output(), "cmd_send_mail to_opener=N0BBB att_n=1 encoded=" +
                                                std::to_string(encoded) + " transport=rf tx_id=-1"))
        << run.nodes[0]->output();
    // The event is whole JSON: its members read after the recipient lists.
    EXPECT_EQ(station_json_text(event, "subject"), "map") << event;
    EXPECT_TRUE(has(event, "\"to\":[\"N0BBB\"],\"cc\":[],")) << event;
    const std::string id = std::to_string(number_after(event, "mail_id"));
    // B heard A: its client saw A's station row.
    EXPECT_TRUE(b.wait_event({"{\"type\":\"event\",\"stream\":\"stations\",\"callsign\":\"N0AAA\""}, test_wait_ms(60000)))
        << b.all_seen();

    EXPECT_TRUE(has(b.cmd("\"command\":\"list_mail\""), "\"count\":1,\"rows\":[{\"id\":" + id));
    const std::string mail = b.cmd("\"command\":\"get_mail\",\"id\":" + id);
    EXPECT_TRUE(has(mail, "\"from\":\"N0AAA\",\"addressee\":\"N0BBB\",\"version\":2,")) << mail;
    EXPECT_TRUE(has(mail,
                    "\"attachments\":[{\"idx\":0,\"name\":\"camp.zvov\",\"mime_code\":10,\"mime_name\":"
                    "\"zevra/overlay\",\"data_len\":" +
                        std::to_string(batch.size()) + "}]"))
        << mail;
    EXPECT_EQ(b.cmd("\"command\":\"get_mail_attachment\",\"mail_id\":" + id + ",\"idx\":0"),
              "{\"type\":\"mail_attachment\",\"mail_id\":" + id +
                  ",\"idx\":0,\"name\":\"camp.zvov\",\"mime_code\":10,"
                  "\"mime_name\":\"zevra/overlay\",\"data_len\":" +
                  std::to_string(batch.size()) + ",\"data_b64\":\"" + attachment + "\"}");
    EXPECT_EQ(b.cmd("\"command\":\"mark_read\",\"id\":" + id),
              "{\"type\":\"mail_read\",\"id\":" + id + ",\"read\":true}");
    EXPECT_EQ(b.cmd("\"command\":\"move_mail\",\"id\":" + id + ",\"folder\":\"archive\""),
              "{\"type\":\"mail_moved\",\"id\":" + id + ",\"folder\":\"archive\"}");
    EXPECT_TRUE(has(b.cmd("\"command\":\"list_mail\""), "\"read\":true,"));
    EXPECT_TRUE(has(b.cmd("\"command\":\"list_mail\""), "\"folder\":\"archive\""));

    // The map goes into B's picture under A's callsign, once.
    EXPECT_EQ(b.cmd("\"command\":\"import_mail_overlay\",\"mail_id\":" + id + ",\"idx\":0"),
              "{\"type\":\"overlay_imported\",\"mail_id\":" + id +
                  ",\"idx\":0,\"origin\":\"N0AAA\",\"count\":3,"
                  "\"tombstones\":0,\"older\":0}");
    EXPECT_TRUE(b.wait_event({"\"type\":\"overlay_object\",\"origin\":\"N0AAA\""}, test_wait_ms(30000), 3)) << b.all_seen();
    EXPECT_EQ(b.cmd("\"command\":\"import_mail_overlay\",\"mail_id\":" + id + ",\"idx\":0"),
              "{\"type\":\"overlay_imported\",\"mail_id\":" + id +
                  ",\"idx\":0,\"origin\":\"N0AAA\",\"count\":3,"
                  "\"tombstones\":0,\"older\":3}");
    EXPECT_TRUE(has(b.cmd("\"command\":\"list_overlay\""), "\"count\":3,"));

    // A draft, promoted, airs the same way.
    const std::string draft = a.cmd(
        "\"command\":\"save_mail_draft\",\"dst\":\"N0BBB\",\"to\":[\"N0BBB\"],\"subject\":"
        "\"later\",\"body\":\"written before, sent now\"");
    const std::string draft_id = std::to_string(number_after(draft, "id"));
    EXPECT_EQ(a.cmd("\"command\":\"promote_draft\",\"id\":" + draft_id),
              "{\"type\":\"draft_promoted\",\"id\":" + draft_id + "}");
    const std::string second = received("later");
    ASSERT_FALSE(second.empty()) << b.all_seen() << station_pair_output(run);
    EXPECT_TRUE(has(second, "\"body_b64\":\"d3JpdHRlbiBiZWZvcmUsIHNlbnQgbm93\"")) << second;
    const std::string second_id = std::to_string(number_after(second, "mail_id"));

    EXPECT_EQ(b.cmd("\"command\":\"delete_mail\",\"id\":" + id),
              "{\"type\":\"mail_deleted\",\"message\":\"Deleted mail id=" + id + "\"}");
    // B's clock follows the air's sample clock: the cut-off is taken from what B stored.
    const std::string cutoff = std::to_string(
        number_after(b.cmd("\"command\":\"get_mail\",\"id\":" + second_id), "received_ms") + 1);
    EXPECT_EQ(b.cmd("\"command\":\"prune_mail\",\"older_than_ms\":" + cutoff),
              "{\"type\":\"mail_pruned\",\"deleted\":1,\"older_than_ms\":" + cutoff + "}");
    EXPECT_TRUE(has(b.cmd("\"command\":\"get_mail\",\"id\":" + second_id), "no such mail"));
    EXPECT_TRUE(has(b.cmd("\"command\":\"list_mail\""), "\"count\":0,\"rows\":[]"));
}

// Mails of these sizes (letters) from A, which B must store byte for byte.
void mail_crosses(AirHubRun &run, StationOperator &a, StationOperator &b, const std::vector<size_t> &sizes) {
    b.subscribe("mail");
    for (const size_t letters : sizes) {
        const std::string subject = "size " + std::to_string(letters);
        const std::string body = station_letters(letters, uint32_t(letters));
        const std::string sent =
            a.cmd("\"command\":\"send_mail\",\"dst\":\"N0BBB\",\"to\":[\"N0BBB\"],\"subject\":\"" + subject +
                  "\",\"body\":\"" + body + "\"");
        ASSERT_TRUE(has(sent, "\"type\":\"mail_queued\"")) << subject << ": " << sent;
        const std::vector<std::string> parts = {"\"type\":\"mail_received\"",
                                                "\"subject\":\"" + subject + "\""};
        ASSERT_TRUE(b.wait_event(parts, test_wait_ms(120000))) << subject << b.all_seen() << station_pair_output(run);
        const std::string event = b.seen[b.position(parts)];
        const std::string mail =
            b.cmd("\"command\":\"get_mail\",\"id\":" + std::to_string(number_after(event, "mail_id")));
        EXPECT_TRUE(has(mail, "\"body_len\":" + std::to_string(body.size()) + ",\"body_b64\":\"" +
                                  b64(std::vector<uint8_t>(body.begin(), body.end())) + "\""))
            << subject;
    }
}

}  // namespace

// One frame, three bulk frames, and nine (one segment of a segmented burst).
TEST(ZevradMailSizes, MailOfEverySizeCrossesAGoodLink) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    o.links = {"1:2:25", "2:1:25"};
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    mail_crosses(run, a, b, {40, 3000, 12000});
}

// 84000 letters of a 62-letter alphabet compress to just under one transmission's 64006 bytes:
// 63 bulk frames in seven segments, each segment's reply awaited once it has aired.
TEST(ZevradMailSizes, TheLargestMailCrossesAGoodLink) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    o.links = {"1:2:25", "2:1:25"};
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    mail_crosses(run, a, b, {84000});
}

TEST(ZevradMailSizes, AOneFrameMailCrossesTheNoisyAudioAir) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "audio";
    o.noise_snr = "3";
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    mail_crosses(run, a, b, {40});
}

// Three and nine bulk frames of mixed code rates, every frame of a burst heard on the audio air.
TEST(ZevradMailSizes, SeveralFramesCrossTheNoisyAudioAir) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "audio";
    o.noise_snr = "10";
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    mail_crosses(run, a, b, {3000, 12000});
}

}  // namespace zevrad_mail_test
