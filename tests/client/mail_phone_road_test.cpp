// Mail on the phone layout as the operator meets it: zevra-client with --phone under the test's
// own X server (480 x 800, flat shading), signed in to a real zevrad whose Inbox holds two unread
// mails (put there with the sqlite3 tool while the station was down). Mail shows its five tabs,
// the carried mail asked for on the Inbox tab's Carried sub-tab;
// a tapped row fills the window with the reader and Back returns to the list; archiving the open
// mail ends reading and offers the folder choice; deleting it ends reading once the question is
// answered; Back with nothing of Mail's open leaves Mail for the home screen.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace mail_phone_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

const char *const kPassword = "mail-phone-pass";

}  // namespace

TEST(MailPhoneRoad, TabsTheWholeScreenReaderAndBack) {
    TestTempDir ddir("zevra-mail-phone");
    const std::string data = ddir.path + "/d";
    const uint16_t port = test_free_udp_port();
    const std::vector<std::string> options = {"--password", kPassword, "--audio", "null", "--callsign", "N0AAA"};
    ASSERT_EQ(client_road::station_with_mail(data, port, options, ddir.path), "");
    {
        // A second unread mail, from N0CCC.
        const long long now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        TestChild sql;
        ASSERT_TRUE(sql.start("/usr/bin/sqlite3",
                              {data + "/zevra.db",
                               "INSERT INTO mail (received_ms, written_ms, sender_cs, addressee_cs, version, flags, "
                               "subject, body, body_len, zevra_channel, folder) VALUES (" +
                                   std::to_string(now_ms) + ", " + std::to_string(now_ms) +
                                   ", 'N0CCC', 'N0AAA', 1, 0, 'Second mail', CAST('Two.' AS BLOB), 4, 0, 'inbox');"},
                              ddir.path));
        ASSERT_EQ(sql.wait_exit(test_wait_ms(20000)), 0) << sql.errors();
    }
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", data, port, options));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();

    TestTempDir dir("zevra-mail-phone-client");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "480x800x24")) << "Xvfb did not start";
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = client_road::env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", kPassword, "--phone",
                              "--open", "messages", "--solo", "--nav", "messages:carried", "--text-log", log},
                             dir.path, o));
    auto has = [&](const std::string &t) { return log_has(log, t); };
    XwdShot s;
    auto shot = [&] { return xwd_window_shot(x.name(), "Zevra Client", dir.path, &s) && s.w > 0 && s.w <= 480; };
    // Taps meant for the windows wait for a toast over the place to go.
    auto tap = [&](int px, int py) {
        return wait_for([&] { return client_road::toast_free(x.name(), dir.path, px, py, vst_classic.toast); }, 60000) &&
               client_road::xdo(x.name(), dir.path,
                                {"mousemove", "--window", "%1", std::to_string(px), std::to_string(py), "sleep", "0.2",
                                 "click", "1", "sleep", "0.1", "mousemove", "--window", "%1", "120", "5"});
    };
    // The list is shown: the Inbox sub-tab, in the selection colour, under the tabs (and the
    // folder choice when there is one). The reader has none of that colour there.
    auto list_shown = [&] {
        if (!shot()) return false;
        for (int y = 92; y < 170; y++)
            if (s.at(50, y) == vst_classic.select) return true;
        return false;
    };
    auto reading = [&] { return shot() && !list_shown() && has("From: "); };

    // Asked for the carried mail, the phone shows the Inbox tab on its Carried sub-tab; its Inbox
    // sub-tab lists the two mails.
    ASSERT_TRUE(wait_for([&] { return has("Inbox (2)") && has("This station is carrying no mail for other stations."); },
                         60000))
        << test_read_file(log) << client.errors();
    ASSERT_TRUE(wait_for([&] { return tap(50, 108) && wait_for([&] { return has("N0BBB") && has("N0CCC"); }, 3000); }))
        << test_read_file(log);
    for (const char *tab : {"Sent", "Drafts", "Mailbox", "Emergency", "Carried"}) EXPECT_TRUE(has(tab)) << tab;
    ASSERT_TRUE(wait_for(list_shown));

    // A row opens the reader over the whole window; Back returns to the list.
    ASSERT_TRUE(wait_for([&] { return tap(150, 160) && wait_for(reading, 3000); })) << test_read_file(log);
    ASSERT_TRUE(tap(40, 24));
    ASSERT_TRUE(wait_for(list_shown)) << "Back did not return to the list";

    // Archiving the open mail ends reading; the list now offers the folder choice (the Inbox and the archive).
    ASSERT_TRUE(wait_for([&] { return tap(150, 160) && wait_for(reading, 3000); }));
    ASSERT_TRUE(tap(316, 165));
    ASSERT_TRUE(wait_for([&] { return list_shown() && has("Folder:"); })) << test_read_file(log);

    // Deleting the open mail: the question, then the list again, now empty.
    ASSERT_TRUE(wait_for([&] { return tap(150, 196) && wait_for(reading, 3000); })) << test_read_file(log);
    ASSERT_TRUE(wait_for([&] { return tap(64, 198) && wait_for([&] { return has("Delete this mail?"); }, 3000); }))
        << test_read_file(log);
    ASSERT_TRUE(tap(240, 453));
    ASSERT_TRUE(wait_for([&] { return list_shown() && has("No mail here yet."); })) << test_read_file(log);

    // With nothing of Mail's open, Back is the desktop's: it leaves Mail for the home screen.
    ASSERT_TRUE(tap(40, 24));
    EXPECT_TRUE(wait_for([&] { return has("Switches"); })) << test_read_file(log);

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace mail_phone_road_test
