// Mail made while the station holds a mail key carries the tag the mail server checks; without
// a key it carries none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/core/cmd_mail.h"
#include "daemon/core/zevrad_record.h"
#include "common/payloads/payload_mail.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/inet/mail_tag.h"
#include "daemon/inet/msc_config.h"
#include "common/secret_box.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_temp.h"

namespace {

// One record is encoded twice by the same lambda, before and after a key is stored, so the
// difference between the two results comes from the key alone.
TEST(CmdMailTag, TaggedWithTheMailKeyOnly) {
    log_init(0);
    log_set_stdout_suppressed(true);
    TestTempDir dir("zevra-mailtag");
    // The key path points into the temporary directory, so the test uses no key file of the
    // user's; it is set back to null at the end because it outlives this test's objects.
    secret_box_set_key_path((dir.path + "/cfg/secret.key").c_str());
    station_manager *sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    zevrad_daemon *d = zevrad_record_bare_create(nullptr);
    ASSERT_NE(d, nullptr);
    d->mail = mailgw_create(sm, nullptr, [](void *) { return "K1ABC"; }, nullptr, nullptr);
    mailgw_init(d->mail);

    const char body[] = "tagged or not";
    // Body, version and opener are the same on each call; only the gateway's state behind d can
    // change the bytes.
    auto encode = [&](std::vector<uint8_t> *out) {
        payload_mail_record m{};
        m.version = 2;
        m.body = reinterpret_cast<const uint8_t *>(body);
        m.body_len = sizeof body - 1;
        mail_placement place;
        place.d = d;
        place.opener = "W9Q";
        std::string error;
        return mail_encode_record(&m, &place, out, &error);
    };
    std::vector<uint8_t> plain;
    ASSERT_TRUE(encode(&plain));
    EXPECT_EQ(plain[1] & MAIL_F_TAG, 0) << "no key, no tag";

    std::vector<uint8_t> key = test_random_bytes(32, 5);
    ASSERT_TRUE(msc_secret_set(sm, "mailserver.mailkey", key.data(), key.size()));
    ASSERT_TRUE(station_manager_setting_set(sm, "mailserver.mailbox", "K1ABC"));
    // The gateway was first set up without a key, so it is initialised again once both settings
    // are stored.
    mailgw_init(d->mail);
    std::vector<uint8_t> tagged;
    ASSERT_TRUE(encode(&tagged));
    // The tag adds exactly two bytes to the record.
    EXPECT_EQ(tagged.size(), plain.size() + 2);
    EXPECT_TRUE(mail_tag_verify(key.data(), tagged.data(), tagged.size()));
    std::vector<uint8_t> other = test_random_bytes(32, 6);
    EXPECT_FALSE(mail_tag_verify(other.data(), tagged.data(), tagged.size()));

    // The gateway goes before the station manager it was created with, and the pointer is cleared
    // so that the record does not keep a dangling one.
    mailgw_destroy(d->mail);
    d->mail = nullptr;
    zevrad_record_bare_destroy(d);
    station_manager_destroy(sm);
    secret_box_set_key_path(nullptr);
}

}  // namespace
