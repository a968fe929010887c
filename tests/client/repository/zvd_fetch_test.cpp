// The fetch engine against the scripted daemon on 127.0.0.1: the list asked bare, with refresh or
// automatic refresh and asked again once; a download from the fetch through the polls to the
// pieces, joined and handed to a recording install function; the ways a copy ends badly, as a
// table; the queue's limits; the source switch and its refusal. Commands mailed to the repository
// mailbox as the daemon receives them, the search words' checks, a check in batches of 40, the
// changes since the list's date and a submission with its package attached; answer, reply and
// package mails found in the mail list and read, replies kept newest first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/core/zevra_client.h"
#include "client/repository/zvd_fetch.h"
#include "client/repository/zvd_mail.h"
#include "common/base64.h"
#include "common/control_datagram.h"
#include "common/payloads/crypto_keyring.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace {

// Keeps what the last install was handed. The bytes and texts are copied into strings here, so the
// checks can still read them after the install call has returned. SetUp clears it once for each
// test. CopiesThatEndBadly leaves it alone between its cases, so its calls of 0 covers the whole
// table so far.
struct installed_t {
    int calls = 0;
    std::string bytes, name, context;
} g_installed;

// The last result the done hook was given. Tests wait for calls == 1, so a test that runs several
// downloads has to clear this before each one; otherwise the wait would end at once on the earlier
// result.
struct done_t {
    int calls = 0;
    bool ok = false;
    std::string name, status;
} g_done;

// Stands in for a real install and reports success each time. The text written to msg is what the
// done hook later receives as status, so "clock installed." shows that it passed through here.
// That test's row has no title of its own, so in->row->title must already hold the name when the
// engine calls this.
bool record_install(zvd_install *in) {
    g_installed.calls++;
    g_installed.bytes.assign(reinterpret_cast<const char *>(in->bytes), in->len);
    g_installed.name = in->row->name;
    // Reads the context as a C string. The length given when a download starts must therefore
    // count the terminator, as in "ctx" with 4.
    g_installed.context = static_cast<const char *>(in->context);
    snprintf(in->msg, sizeof in->msg, "%s installed.", in->row->title);
    return true;
}

void record_done(bool ok, const char *name, const char *, const char *status) {
    g_done.calls++;
    g_done.ok = ok;
    g_done.name = name;
    g_done.status = status;
}

// Shared by the tests in this binary through APPLETS.state, so one test's leftovers would reach
// the next. The fixture resets the fetch side before and after each test; tests that need an empty
// mail side call zvd_mail_reset themselves.
zv_dist_state g_state;
// The expected texts in the tests repeat these strings: source_id turns up in set_inet_source,
// title in "Applets: busy", and extension in the attachment name "clock.zvapp". Changing one here
// means changing those texts too. With max_bytes at 49152, the largest package takes two pieces,
// 45000 and 4152 bytes.
const zv_dist_kind APPLETS = {
    .state = &g_state,
    .forms = false,
    .noun = "applet",
    .robot = "the applet repository",
    .title = "Applets",
    .plural = "applets",
    .plural_again = "applets",
    .array_key = "applets",
    .source_id = "zevra_applets",
    .list_command = "list_applets",
    .fetch_command = "fetch_applet",
    .get_command = "get_applet",
    .mailbox = "applets@example.org",
    .answer_sender = "DEDIVIVED",
    .subject = "Zevra applets",
    .extension = ".zvapp",
    .max_bytes = 49152,
    .install = record_install,
};

std::string sha_of(const std::string &b) {
    // A SHA-256 is 32 bytes, so 64 hex digits and the terminator.
    char hex[65];
    map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(b.data()), b.size(), hex);
    return hex;
}

std::string b64_of(const std::string &bytes) {
    std::string b64(base64_encoded_size(bytes.size()), '\0');
    base64_encode(bytes.data(), bytes.size(), b64.data(), b64.size());
    // Cuts the string at the first NUL, so that any room counted for a terminator does not end up
    // inside the JSON texts built from it.
    b64.resize(strlen(b64.c_str()));
    return b64;
}

// A package of n bytes that is the same on every call.
std::string package(size_t n) {
    std::string p(n, '\0');
    // A fixed seed gives the same bytes each time, and a shorter package is the beginning of a
    // longer one. The mail test uses this: package(2999) + "x" has the length of package(3000) and
    // can differ from it in the last byte alone.
    uint32_t x = 12345;
    for (char &c : p) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte of the generator, because the low bits of such a sequence repeat
        // after a few steps. The result can hold zero bytes, so it has to be passed on with its
        // length and not as a C string.
        c = static_cast<char>(x >> 24);
    }
    return p;
}

applet_cat_row row_for(const std::string &name, const std::string &bytes) {
    applet_cat_row r;
    // Zeroes the whole row, so title and the other texts not set below are empty. A test that
    // wants a title in its messages sets it afterwards.
    memset(&r, 0, sizeof r);
    snprintf(r.name, sizeof r.name, "%s", name.c_str());
    r.version = 3;
    r.bytes = static_cast<int64_t>(bytes.size());
    snprintf(r.sha256, sizeof r.sha256, "%s", sha_of(bytes).c_str());
    // Gets nothing but the row, so the fields above have to be filled in before this call.
    applet_cat_set_hash8(&r);
    return r;
}

// The station's answer for one piece: "bytes" is the size of the whole package, "chunk_bytes" that
// of the piece. For 49152 bytes the second piece has offset 45000 and n 4152. The checksum is a
// parameter of its own, so that a test can send one that does not belong to the bytes. offset + n
// must stay within pkg, since substr would shorten the piece while chunk_bytes still said n.
std::string piece_answer(const std::string &pkg, size_t offset, size_t n, const std::string &sha) {
    const std::string b64 = b64_of(pkg.substr(offset, n));
    return "{\"type\":\"ok\",\"sha256\":\"" + sha + "\",\"bytes\":" + std::to_string(pkg.size()) +
           ",\"chunk_offset\":" + std::to_string(offset) + ",\"chunk_bytes\":" + std::to_string(n) +
           ",\"chunk_b64\":\"" + b64 + "\"}";
}

class Fetch : public ::testing::Test {
protected:
    // Declared as a member, it exists before SetUp needs its port and is destroyed after TearDown
    // has destroyed the client.
    FakeDaemon fake;
    zevra_client *c = nullptr;
    // The time handed to zvd_fetch_tick, in seconds. Tests move it by hand, so a poll that is due
    // after a second does not cost a second of real waiting.
    double now = 1000.0;

    void SetUp() override {
        client_clock_install();
        zvd_fetch_reset(&APPLETS);
        zvd_fetch_set_done_hook(&APPLETS, record_done);
        g_installed = {};
        g_done = {};
        c = zevra_client_create();
        ASSERT_NE(c, nullptr);
        zevra_client_set_wake_cb(c, client_wake_cb);
        ASSERT_EQ(zevra_client_connect(c, "127.0.0.1", fake.port, "pw", "tester"), 0);
        std::string auth;
        // The client's first command is the login. It has to be taken and answered here, or it
        // would be what the first next() of a test returns.
        ASSERT_TRUE(fake.next_command(&auth, test_wait_ms(5000)));
        fake.answer(auth, "{\"type\":\"auth\",\"client_id\":7,\"role\":\"admin\",\"posture\":\"solo\"}");
        ASSERT_TRUE(tick_until([&] { return zevra_client_state(c) == ZC_CONNECTED; }));
    }
    void TearDown() override {
        zvd_fetch_reset(&APPLETS);
        zevra_client_destroy(c);
    }
    bool tick_until(const std::function<bool()> &done) {
        // Ticks the client alone. The engine's timed work, its polls and repeated list asks, moves
        // just when a test calls zvd_fetch_tick itself, while answers reach the engine during
        // these ticks. Returns false if done has not come true in the time allowed.
        return client_tick_until([&] { zevra_client_tick(c); }, done, test_wait_ms(10000));
    }
    // The next command (name and argument members as sent), or "" on silence.
    std::string next(int ms = 5000) {
        std::string cmd;
        std::string out;
        // The client has to be ticked while waiting, since its queued commands and the incoming
        // answers move in its tick. When a test expects silence, as with next(100), the full time
        // is spent before "" comes back.
        client_tick_until([&] { zevra_client_tick(c); },
                          [&] {
                              if (fake.next_command(&cmd, 10)) out = cmd;
                              return !out.empty();
                          },
                          test_wait_ms(ms));
        return out;
    }
    // The argument members of a command: what follows its "req_id".
    static std::string args_of(const std::string &cmd) {
        // With "req_id":5,"name":"clock","version":3} the result is {"name":"clock","version":3}.
        // A command without arguments has no comma after its id and gives "", and a text without
        // any "req_id" gives "?", which matches none of the expected texts.
        const size_t at = cmd.find("\"req_id\":");
        if (at == std::string::npos) return "?";
        const size_t comma = cmd.find(',', at);
        return comma == std::string::npos ? "" : "{" + cmd.substr(comma + 1);
    }
    void answer_and_wait(const std::string &cmd, const std::string &text, const std::function<bool()> &done) {
        // Answers first and then ticks until the effect shows, because the answer is taken in
        // during a tick. A failed ASSERT_TRUE leaves this helper, not the test that called it.
        fake.answer(cmd, text);
        ASSERT_TRUE(tick_until(done));
    }
    // Starts a download and answers its fetch with a list naming nothing, then the first state poll.
    std::string start_to_first_poll(const applet_cat_row &row) {
        // Length 4 covers "ctx" and its terminator, which record_install relies on.
        zvd_fetch_start(&APPLETS, c, &row, "ctx", 4);
        std::string fetch = next();
        EXPECT_EQ(fake_command_name(fetch), "fetch_applet");
        EXPECT_EQ(args_of(fetch), "{\"name\":\"" + std::string(row.name) + "\",\"version\":3}");
        // Remembers the counter before the answer goes out. Waiting for a higher value shows that
        // this answer was handled, which the empty list itself could not show.
        const int changes = zvd_fetch_inet(&APPLETS)->changes;
        answer_and_wait(fetch, "{\"type\":\"ok\",\"manifest_state\":\"ready\",\"applets\":[]}",
                        [&] { return zvd_fetch_inet(&APPLETS)->changes > changes; });
        // The first tick after the answer sends nothing; one at now + 1.0 sends the poll. The
        // download goes on although the answered list does not name the package, because the row
        // came from the caller.
        zvd_fetch_tick(&APPLETS, c, now);
        EXPECT_EQ(next(100), "");  // the first poll waits a second
        now += 1.0;
        zvd_fetch_tick(&APPLETS, c, now);
        return next();
    }
};

TEST_F(Fetch, ListAsksAndOneMoreWithRefresh) {
    // Empties the mail side, so the catalogue found there further down can only have come from
    // this test's fetched list.
    zvd_mail_reset(&APPLETS);
    zvd_fetch_list(&APPLETS, c, false);
    std::string first = next();
    EXPECT_EQ(fake_command_name(first), "list_applets");
    EXPECT_EQ(args_of(first), "");
    // Two more asks while it is in flight: exactly one follows, with refresh.
    zvd_fetch_list(&APPLETS, c, false);
    // Three asks are made while the first command is still unanswered: plain, refresh and
    // automatic. They merge into one follow-up, and refresh wins over automatic, so the second
    // command carries {"refresh":true}.
    zvd_fetch_list(&APPLETS, c, true);
    zvd_fetch_list_auto(&APPLETS, c);
    EXPECT_EQ(next(100), "");
    // The second row, "Bad", does not make it into the catalogue, which is why the count below is
    // 1. The first row's state and error are kept beside the catalogue, in row_state and row_error
    // under the same index.
    const std::string rows =
        "{\"name\":\"clock\",\"version\":2,\"bytes\":100,\"hash8\":\"abcdef01\",\"download_state\":\"failed\","
        "\"download_error\":\"404\"},{\"name\":\"Bad\",\"version\":2,\"bytes\":100,\"hash8\":\"abcdef01\"}";
    fake.answer(first, "{\"type\":\"ok\",\"source_enabled\":true,\"manifest_state\":\"fetching\",\"manifest_unix\":5,"
                       "\"manifest_auto\":false,\"generated_unix\":7,\"applets\":[" + rows + "]}");
    std::string second = next();
    EXPECT_EQ(fake_command_name(second), "list_applets");
    EXPECT_EQ(args_of(second), "{\"refresh\":true}");
    const zv_dist_inet *inet = zvd_fetch_inet(&APPLETS);
    ASSERT_TRUE(inet->have);
    EXPECT_TRUE(inet->source_on);
    EXPECT_FALSE(inet->automatic);
    EXPECT_STREQ(inet->list_state, "fetching");
    // The answer carries two dates, manifest_unix 5 and generated_unix 7. The catalogue's date
    // must be the 7, and the different numbers would show a mix-up.
    EXPECT_EQ(inet->cat.generated_unix, 7);
    ASSERT_EQ(inet->cat.count, 1);
    EXPECT_STREQ(inet->row_state[0], "failed");
    EXPECT_STREQ(inet->row_error[0], "404");
    // A fetched list with a date is offered to the mail channel, which had none.
    int64_t mail_date = 0;
    ASSERT_TRUE(zvd_mail_catalog(&APPLETS, &mail_date));
    EXPECT_EQ(mail_date, 7);
    EXPECT_EQ(zvd_mail_catalog(&APPLETS, nullptr)->count, 1);
    // While the station fetches its list the tick asks again once a second; nothing more after.
    answer_and_wait(second, "{\"type\":\"error\",\"error\":\"busy\"}", [&] { return zvd_fetch_status(&APPLETS)[0]; });
    EXPECT_STREQ(zvd_fetch_status(&APPLETS), "Applets: busy");
    EXPECT_EQ(next(100), "");
    // The refused second ask left list_state at "fetching" from the first answer, so the tick
    // still has a reason to ask. It asks bare, without a second refresh.
    zvd_fetch_tick(&APPLETS, c, now);
    std::string polled = next();
    EXPECT_EQ(args_of(polled), "");
    answer_and_wait(polled, "{\"type\":\"ok\",\"manifest_state\":\"ready\",\"applets\":[]}",
                    [&] { return std::string(zvd_fetch_inet(&APPLETS)->list_state) == "ready"; });
    // The state is "ready" now, so even five seconds later the tick has nothing to ask.
    zvd_fetch_tick(&APPLETS, c, now + 5);
    EXPECT_EQ(next(100), "");
    zvd_fetch_list_auto(&APPLETS, c);
    EXPECT_EQ(args_of(next()), "{\"auto_refresh\":true}");
}

TEST_F(Fetch, APackageIsCopiedInPiecesAndInstalled) {
    // Exactly max_bytes long, so this also shows that the limit itself is still accepted.
    const std::string pkg = package(49152);
    applet_cat_row row = row_for("clock", pkg);
    std::string poll = start_to_first_poll(row);
    EXPECT_EQ(fake_command_name(poll), "get_applet");
    EXPECT_EQ(args_of(poll), "{\"name\":\"clock\",\"version\":3}");
    EXPECT_STREQ(zvd_fetch_current(&APPLETS), "clock");
    answer_and_wait(poll, "{\"type\":\"ok\",\"download_state\":\"fetching\"}", [&] { return !zevra_client_commands_waiting(c); });
    // Half a second after the last poll is too early for another; the full second below brings it.
    zvd_fetch_tick(&APPLETS, c, now + 0.5);
    EXPECT_EQ(next(100), "");
    now += 1.0;
    zvd_fetch_tick(&APPLETS, c, now);
    poll = next();
    EXPECT_EQ(fake_command_name(poll), "get_applet");
    fake.answer(poll, "{\"type\":\"ok\",\"download_state\":\"ready\",\"bytes\":49152}");
    const std::string sha = sha_of(pkg);
    size_t offset = 0;
    // Runs twice: offset 0 with 45000 bytes, then offset 45000 with the remaining 4152. The engine
    // asks for len 45000 both times and leaves it to the station to send less at the end. No
    // engine tick is needed in here, since each answer leads to the next ask.
    while (offset < pkg.size()) {
        std::string ask = next();
        ASSERT_EQ(args_of(ask), "{\"name\":\"clock\",\"version\":3,\"offset\":" + std::to_string(offset) + ",\"len\":45000}");
        EXPECT_EQ(next(100), "") << "one piece at a time";
        const size_t n = std::min<size_t>(45000, pkg.size() - offset);
        // Upper-case digits are the same checksum.
        std::string upper = sha;
        for (char &ch : upper) ch = static_cast<char>(toupper(ch));
        // The first piece carries the checksum in upper case and the second in lower case, so the
        // comparison has to ignore case both against the list and from one piece to the next.
        fake.answer(ask, piece_answer(pkg, offset, n, offset ? sha : upper));
        offset += n;
    }
    ASSERT_TRUE(tick_until([&] { return g_done.calls == 1; }));
    EXPECT_TRUE(g_done.ok);
    EXPECT_EQ(g_done.status, "clock installed.");
    EXPECT_EQ(g_installed.calls, 1);
    // Compared inside EXPECT_TRUE, so a failure does not print 48 KB of binary data.
    EXPECT_TRUE(g_installed.bytes == pkg);
    EXPECT_EQ(g_installed.context, "ctx");
    EXPECT_STREQ(zvd_fetch_current(&APPLETS), "");
}

// One way for a copy to fail. ready_bytes is the size the station reports when the package is
// ready, and sentence is what follows "Clock not installed: " in the status.
struct copy_case {
    const char *what;
    int64_t ready_bytes;
    int bad_piece;  // 0 none, 1 another sha256 on the second piece, 2 a wrong chunk_offset, 3 other bytes
    const char *sentence;
};

TEST_F(Fetch, CopiesThatEndBadly) {
    const copy_case cases[] = {
        {"one above the maximum", 49153, 0, "the station reported a package of an impossible size"},
        {"no bytes", 0, 0, "the station reported a package of an impossible size"},
        {"another checksum mid-way", 49152, 1, "the station's copy is not the one in the list; ask for the list again"},
        {"a wrong offset", 49152, 2, "the station sent a piece that does not fit the package"},
        {"bytes that are not the listed package", 49152, 3,
         "the station's copy is not the one in the list; ask for the list again"},
    };
    const std::string pkg = package(49152);
    for (const copy_case &k : cases) {
        SCOPED_TRACE(k.what);
        // The cases share one client and one engine, so each begins with a cleared record and must
        // end with nothing left in flight.
        g_done = {};
        applet_cat_row row = row_for("clock", pkg);
        // With a title set, the failure text names "Clock" and not the row's name "clock".
        snprintf(row.title, sizeof row.title, "Clock");
        std::string poll = start_to_first_poll(row);
        fake.answer(poll, "{\"type\":\"ok\",\"download_state\":\"ready\",\"bytes\":" + std::to_string(k.ready_bytes) + "}");
        // The two impossible sizes, 0 and 49153, lie just outside the accepted range. They end the
        // download at the ready answer, so no piece is asked for and none is answered here.
        if (k.bad_piece) {
            std::string ask = next();
            fake.answer(ask, piece_answer(pkg, 0, 45000, sha_of(pkg)));
            ask = next();
            ASSERT_EQ(args_of(ask), "{\"name\":\"clock\",\"version\":3,\"offset\":45000,\"len\":45000}");
            std::string other = pkg;
            // Byte 49000 lies in the second piece, which covers 45000 to 49151. Its answer still
            // states the right checksum, so the change can be noticed only by hashing the joined
            // bytes.
            other[49000] ^= 1;
            // Case 1 changes the stated checksum halfway, case 2 claims offset 44999 where 45000
            // was asked, and case 3 sends the altered byte under correct labels.
            fake.answer(ask, k.bad_piece == 1   ? piece_answer(pkg, 45000, 4152, sha_of("other"))
                             : k.bad_piece == 2 ? piece_answer(pkg, 44999, 4152, sha_of(pkg))
                                                : piece_answer(other, 45000, 4152, sha_of(pkg)));
        }
        ASSERT_TRUE(tick_until([&] { return g_done.calls == 1; }));
        EXPECT_FALSE(g_done.ok);
        EXPECT_EQ(g_done.status, std::string("Clock not installed: ") + k.sentence);
        EXPECT_EQ(g_installed.calls, 0);
        EXPECT_STREQ(zvd_fetch_current(&APPLETS), "");
        // Waits until the client has nothing open, so the next case's first next() returns its own
        // fetch.
        ASSERT_TRUE(tick_until([&] { return !zevra_client_commands_waiting(c); }));
    }
}

TEST_F(Fetch, TheQueueTakesSixteenAndEachNameOnce) {
    const std::string pkg = package(10);
    applet_cat_row first = row_for("first", pkg);
    zvd_fetch_start(&APPLETS, c, &first, "", 1);
    // "first" is being fetched, so app-0 to app-15 fill the sixteen waiting places and app-16
    // finds none. Each is started twice: if a repeat took a place of its own, the queue would be
    // full after app-7 and app-15 would be missing below.
    for (int i = 0; i < 17; i++) {
        applet_cat_row r = row_for("app-" + std::to_string(i), pkg);
        zvd_fetch_start(&APPLETS, c, &r, "", 1);
        zvd_fetch_start(&APPLETS, c, &r, "", 1);
    }
    zvd_fetch_start(&APPLETS, c, &first, "", 1);
    // The name being downloaded counts as queued too, not just those waiting behind it.
    EXPECT_TRUE(zvd_fetch_is_queued(&APPLETS, "first"));
    EXPECT_TRUE(zvd_fetch_is_queued(&APPLETS, "app-15"));
    EXPECT_FALSE(zvd_fetch_is_queued(&APPLETS, "app-16"));
    // A context longer than 32 bytes is refused.
    applet_cat_row other = row_for("other", pkg);
    char big[40] = {};
    // Empties the queue first, so the refusal that follows comes from the 40-byte context and not
    // from a full queue.
    zvd_fetch_reset(&APPLETS);
    zvd_fetch_start(&APPLETS, c, &other, big, sizeof big);
    EXPECT_FALSE(zvd_fetch_is_queued(&APPLETS, "other"));
    // The fetch asked for "first" before the reset ends as a stray answer.
    std::string fetch = next();
    EXPECT_EQ(args_of(fetch), "{\"name\":\"first\",\"version\":3}");
    // The client still takes in the answer, but the download it belonged to is gone. The done hook
    // must stay silent, hence 0 calls below.
    answer_and_wait(fetch, "{\"type\":\"error\",\"error\":\"gone\"}", [&] { return !zevra_client_commands_waiting(c); });
    EXPECT_EQ(g_done.calls, 0);
}

TEST_F(Fetch, TheSourceSwitch) {
    zvd_fetch_set_source(&APPLETS, c, true);
    std::string sw = next();
    EXPECT_EQ(fake_command_name(sw), "set_inet_source");
    EXPECT_EQ(args_of(sw), "{\"source_id\":\"zevra_applets\",\"enabled\":1}");
    fake.answer(sw, "{\"type\":\"ok\"}");
    // Switching the source on makes the engine ask for the list by itself, with refresh, once the
    // station has agreed.
    const std::string list = next();
    EXPECT_EQ(args_of(list), "{\"refresh\":true}");
    answer_and_wait(list, "{\"type\":\"ok\",\"applets\":[]}", [&] { return zvd_fetch_inet(&APPLETS)->have; });
    zvd_fetch_set_source(&APPLETS, c, false);
    sw = next();
    EXPECT_EQ(args_of(sw), "{\"source_id\":\"zevra_applets\",\"enabled\":0}");
    // The status was empty until now, so its first character turning non-zero shows that the
    // refusal has arrived.
    answer_and_wait(sw, "{\"type\":\"error\",\"error\":\"insufficient_role\"}", [&] { return zvd_fetch_status(&APPLETS)[0]; });
    EXPECT_STREQ(zvd_fetch_status(&APPLETS), "Could not change the applets source: insufficient_role");
}

// The body travels as base64, so line breaks in a mail text need no JSON escaping here.
std::string body_answer(const std::string &body) { return "{\"type\":\"ok\",\"body_b64\":\"" + b64_of(body) + "\"}"; }

class MailAsk : public Fetch {
protected:
    // An ask mailed to the repository, its send_mail answered: the client's own open request.
    void asked(const std::function<bool()> &ask) {
        ASSERT_TRUE(ask());
        // Takes the very next command as the ask's own, so no other command may be pending when
        // this is called.
        answer_and_wait(next(), "{\"type\":\"ok\"}", [&] { return !zevra_client_commands_waiting(c); });
    }
    // Scans mails until no read is left, answering each "get_mail" with the body of its mail id;
    // the ids read, in the order asked.
    std::vector<int64_t> read_all(const zv_dist_kind *kind, const std::vector<zv_dist_mail> &mails,
                                  const std::map<int64_t, std::string> &bodies) {
        std::vector<int64_t> read;
        for (;;) {
            // Scans again in each round, because one scan starts a limited number of reads. The
            // loop can end only because a mail already read is not asked for again.
            zvd_mail_scan(kind, c, mails.data(), static_cast<int>(mails.size()));
            const std::string cmd = next(300);
            // While this waits, the client also takes in the answer sent in the round before. By
            // the time the loop returns, the last body has been handled and its effects can be
            // checked.
            if (cmd.empty()) return read;
            const std::string args = args_of(cmd);
            // For {"id":21} the text after the first colon is 21}, and atoll stops at the brace.
            read.push_back(atoll(args.c_str() + args.find(':') + 1));
            const auto body = bodies.find(read.back());
            // An id without an entry in bodies gets an empty body, so a test needs to list just
            // the mails whose text matters.
            fake.answer(cmd, body_answer(body == bodies.end() ? "" : body->second));
        }
    }
};


// The arguments of a mail sent over the air: there is no "transport" member. The body goes in as
// it stands, so it must already be valid inside a JSON string.
std::string mail_args(const std::string &body) {
    return "{\"dst\":\"0CQCQCQ\",\"to\":[\"applets@example.org\"],\"subject\":\"\",\"body\":\"" + body + "\"}";
}

TEST_F(MailAsk, CommandsAsTheStationGetsThem) {
    struct ask_case {
        std::function<bool()> ask;
        std::string body, status;
    };
    char err[128] = "";
    // The search words reach the mail in lower case with single blanks. The numbers 500 and 600
    // are the times of asking, which are read back after the loop. An empty status means the
    // status line is not checked for that ask.
    const ask_case cases[] = {
        {[&] { return zvd_mail_ask_list(&APPLETS, c); }, "list",
         "Asked the applet repository for the list by mail. The answer arrives as mail."},
        {[&] { return zvd_mail_ask_find(&APPLETS, c, "  Weather  RADAR", err, sizeof err); }, "find weather radar",
         "Asked the applet repository to search. The answer arrives as mail."},
        {[&] { return zvd_mail_ask_info(&APPLETS, c, "clock", 500); }, "info clock",
         "Asked the applet repository for the details. The answer arrives as mail."},
        {[&] { return zvd_mail_ask_get(&APPLETS, c, "clock", 600); }, "get clock", ""},
    };
    for (const ask_case &k : cases) {
        SCOPED_TRACE(k.body);
        ASSERT_TRUE(k.ask());
        const std::string sent = next();
        EXPECT_EQ(fake_command_name(sent), "send_mail");
        EXPECT_EQ(args_of(sent), mail_args(k.body));
        if (!k.status.empty()) {
            EXPECT_STREQ(zvd_fetch_status(&APPLETS), k.status.c_str());
        }
        answer_and_wait(sent, "{\"type\":\"ok\"}", [&] { return !zevra_client_commands_waiting(c); });
    }
    // Asking for details and asking for the package are remembered separately for the same name,
    // each with its own time. A name never asked for gives 0.
    EXPECT_EQ(zvd_mail_info_asked(&APPLETS, "clock"), 500);
    EXPECT_EQ(zvd_mail_asked(&APPLETS, "clock"), 600);
    EXPECT_EQ(zvd_mail_asked(&APPLETS, "other"), 0);

    // Over the internet the mail says so; a refused send is told in one sentence.
    zvd_mail_set_internet(&APPLETS, true);
    ASSERT_TRUE(zvd_mail_ask_list(&APPLETS, c));
    const std::string sent = next();
    EXPECT_EQ(args_of(sent), "{\"dst\":\"0CQCQCQ\",\"to\":[\"applets@example.org\"],\"subject\":\"\",\"body\":"
                             "\"list\",\"transport\":\"inet\"}");
    // The status already holds the text of the successful ask, so the wait looks for "not sent"
    // and not merely for any text.
    answer_and_wait(sent, "{\"type\":\"error\",\"error\":\"no mail account\"}",
                    [&] { return std::string(zvd_fetch_status(&APPLETS)).find("not sent") != std::string::npos; });
    EXPECT_STREQ(zvd_fetch_status(&APPLETS), "The mail to the applet repository was not sent: no mail account");
    zvd_mail_set_internet(&APPLETS, false);
}

TEST(MailWords, SearchWordChecks) {
    // An empty err means the text is accepted. Both limits are tested from each side: five words
    // pass and six fail, 20 letters pass and 21 fail.
    const struct {
        const char *text, *out, *err;
    } cases[] = {
        {"Weather  Radar", "weather radar", ""},
        {"a b c d e", "a b c d e", ""},
        {"a b c d e f", "", "Search for at most 5 words."},
        {"abcdefghijklmnopqrstu", "", "Each search word can be at most 20 characters."},
        {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst", ""},
        {"   ", "", "Type one to five words to search for."},
        {"wx_panel", "", "Search words can hold only letters, digits and '-'."},
    };
    for (const auto &k : cases) {
        // out starts uninitialised, so the comparison with "" shows that a refused search also
        // writes an empty result.
        char out[160], err[128] = "";
        EXPECT_EQ(applet_find_words_ok(k.text, out, sizeof out, err, sizeof err), k.err[0] == '\0') << k.text;
        EXPECT_STREQ(out, k.out) << k.text;
        EXPECT_STREQ(err, k.err) << k.text;
    }
    // "abcd" needs five bytes with its terminator, one more than this buffer has.
    char small[4], err[64];
    EXPECT_FALSE(applet_find_words_ok("abcd", small, sizeof small, err, sizeof err));
    EXPECT_STREQ(err, "The search is too long.");
}

TEST_F(MailAsk, ACheckGoesInBatchesOfForty) {
    // Filled backwards, app-099 first, so that the batches below prove the check is sorted by
    // name. The versions run from 1 to 9 with the index before sorting.
    std::vector<zvd_check_entry> installed(100);
    for (int i = 0; i < 100; i++) {
        snprintf(installed[static_cast<size_t>(i)].name, sizeof installed[0].name, "app-%03d", 99 - i);
        installed[static_cast<size_t>(i)].version = i % 9 + 1;
    }
    zvd_mail_reset(&APPLETS);
    ASSERT_TRUE(zvd_mail_ask_check(&APPLETS, c, installed.data(), 100));
    const int batches[][2] = {{0, 40}, {40, 80}, {80, 100}};
    for (int b = 0; b < 3; b++) {
        const std::string sent = next();
        std::string body = "check";
        for (int i = batches[b][0]; i < batches[b][1]; i++) {
            char item[32];
            // After sorting, app-i is the entry that stood at index 99 - i, which gives its
            // version: app-000 was at 99 and has 99 % 9 + 1 = 1, app-001 was at 98 and has 9.
            snprintf(item, sizeof item, " app-%03d %d", i, (99 - i) % 9 + 1);
            body += item;
        }
        EXPECT_EQ(args_of(sent), mail_args(body)) << b;
        EXPECT_STREQ(zvd_fetch_status(&APPLETS), b == 0 ? "Asked the applet repository about your installed applets. "
                                                          "The answer arrives as mail."
                                                        : "Asked the applet repository about the rest of your installed "
                                                          "applets. The answer arrives as mail.");
        // The rest waits for the answer.
        EXPECT_STREQ(zvd_mail_next_label(&APPLETS), "");
        EXPECT_FALSE(zvd_mail_ask_next(&APPLETS, c));
        answer_and_wait(sent, "{\"type\":\"ok\"}", [&] { return !zevra_client_commands_waiting(c); });
        // Each round's answer has a new id and a later time than the one before, so it is read as
        // a new mail.
        const zv_dist_mail answer = {100 + b, 1000 + b, "DEDIVIVED", "Zevra applets", 0};
        zvd_mail_scan(&APPLETS, c, &answer, 1);
        const std::string read = next();
        answer_and_wait(read, body_answer("Zevra applets: check, as of 1700000000\n"),
                        [&] { return !zevra_client_commands_waiting(c); });
        EXPECT_STREQ(zvd_mail_notice(&APPLETS), "Nothing newer for your installed applets.");
        EXPECT_STREQ(zvd_mail_next_label(&APPLETS), b < 2 ? "Check the rest" : "");
        // In the first two rounds this call also sends the next batch, which the next round picks
        // up with next(). After the third nothing is left, so it returns false.
        EXPECT_EQ(zvd_mail_ask_next(&APPLETS, c), b < 2);
    }
    EXPECT_EQ(next(100), "");
    zvd_mail_reset(&APPLETS);
}

}  // namespace

namespace {

zv_dist_mail mail_of(int64_t id, int64_t t, const char *sender, const char *subject) {
    // Zeroes the fields not set below, so a mail made here has no attachment.
    zv_dist_mail m{};
    m.id = id;
    m.time_ms = t;
    snprintf(m.sender, sizeof m.sender, "%s", sender);
    snprintf(m.subject, sizeof m.subject, "%s", subject);
    return m;
}

TEST_F(MailAsk, AnswerMailsAreReadThreeAtATimeAndKept) {
    TestTempDir dir{"zvd-mail"};
    const std::string cache = dir.path + "/applets_catalog.json";
    zvd_mail_reset(&APPLETS);
    zvd_mail_set_cache(&APPLETS, cache.c_str());
    asked([&] { return zvd_mail_ask_list(&APPLETS, c); });
    // Mails 15, 11, 12 and 16 are answers, in order of time. 12 counts although its sender is in
    // lower case, 13 does not because the blank before "[2]" is missing, and 14 comes from another
    // sender.
    const std::vector<zv_dist_mail> mails = {
        mail_of(11, 5000, "DEDIVIVED", "Zevra applets [2]"),
        mail_of(12, 6000, "dedivived", "Zevra applets"),
        mail_of(13, 7000, "DEDIVIVED", "Zevra applets[2]"),
        mail_of(14, 1000, "N0XYZ", "Zevra applets"),
        mail_of(15, 4000, "DEDIVIVED", "Zevra applets [1]"),
        mail_of(16, 8000, "DEDIVIVED", "Zevra applets [3]"),
    };
    zvd_mail_scan(&APPLETS, c, mails.data(), static_cast<int>(mails.size()));
    // The link sends one command at a time: the first read goes, two more wait behind it.
    const std::string first = next();
    EXPECT_EQ(args_of(first), "{\"id\":15}");  // the oldest first
    // One read is on its way and two are queued, which makes three. Mail 16 has to wait for a
    // later scan.
    EXPECT_EQ(zevra_client_queued_args(c, "get_mail"), (std::vector<std::string>{"{\"id\":11}", "{\"id\":12}"}));
    zvd_mail_scan(&APPLETS, c, mails.data(), static_cast<int>(mails.size()));
    EXPECT_EQ(zevra_client_queued_args(c, "get_mail").size(), 2u) << "at most 3 reads in flight";
    // A three-page list arriving 2, 3, 1.
    fake.answer(first, body_answer("Zevra applets: page 2 of 3, 3 applets, as of 1700000000\nclock 2 300 abcdef01 Clock\n"));
    // The page number comes from the body: mail 15 has "[1]" in its subject but brings page 2. The
    // pages are collected until all three are there, whatever order they arrive in.
    const std::string second = next();
    EXPECT_EQ(args_of(second), "{\"id\":11}");
    fake.answer(second, body_answer("Zevra applets: page 3 of 3, 3 applets, as of 1700000000\nwx 1 90 11112222 Weather\n"));
    const std::string third = next();
    EXPECT_EQ(args_of(third), "{\"id\":12}");
    EXPECT_STREQ(zvd_mail_notice(&APPLETS), "Page 3 of 3 of the list arrived (3 applets listed).");
    fake.answer(third, body_answer("Zevra applets: page 1 of 3, 3 applets, as of 1700000000\nnotes 1 9 22223333\n"));
    ASSERT_TRUE(tick_until([&] { return std::string(zvd_mail_notice(&APPLETS)) == "The list is complete: 3 applets listed."; }))
        << zvd_mail_notice(&APPLETS);
    zvd_mail_scan(&APPLETS, c, mails.data(), static_cast<int>(mails.size()));
    const std::string last = next();
    EXPECT_EQ(args_of(last), "{\"id\":16}");
    EXPECT_EQ(next(100), "");
    // Mail 16 was sent last, but its list is dated 1600000000, before the 1700000000 already held.
    // The date inside the answer decides, so the three applets stay.
    answer_and_wait(last, body_answer("Zevra applets: page 1 of 1, 1 applets, as of 1600000000\n"),
                    [&] { return std::string(zvd_mail_notice(&APPLETS)) == "An older answer from APPLETS was left out."; });
    int64_t date = 0;
    ASSERT_TRUE(zvd_mail_catalog(&APPLETS, &date));
    EXPECT_EQ(date, 1700000000);
    EXPECT_EQ(zvd_mail_catalog(&APPLETS, nullptr)->count, 3);

    // The cache: "mail_ms" and the open requests first, then the manifest, read back after a restart.
    std::string text = test_read_file(cache);
    // mail_ms is 6000, the time of the newest mail that went into the list. Mail 16 at 8000 was
    // left out and did not move it.
    EXPECT_EQ(text.rfind("{\"mail_ms\": 6000, \"mail_asks\": [{\"what\": 1, \"asked\": ", 0), 0u) << text;
    EXPECT_NE(text.find("\"name\": \"\"}], \"format\": 1, \"generated_unix\": 1700000000, \"applets\": ["),
              std::string::npos)
        << text;
    // Stands for a restart: memory is emptied, then the path is set again, then the file is
    // loaded. Loading comes last because it takes no path and relies on the one set before.
    zvd_mail_reset(&APPLETS);
    zvd_mail_set_cache(&APPLETS, cache.c_str());
    zvd_mail_load_cache(&APPLETS);
    ASSERT_TRUE(zvd_mail_catalog(&APPLETS, &date));
    EXPECT_EQ(date, 1700000000);
    EXPECT_EQ(zvd_mail_catalog(&APPLETS, nullptr)->count, 3);
    zvd_mail_scan(&APPLETS, c, mails.data(), static_cast<int>(mails.size()));
    // Mail 16 at 8000 is later than the saved 6000, so it is the one mail read again.
    EXPECT_EQ(args_of(next()), "{\"id\":16}") << "answers up to 6000 are not read again";
    EXPECT_EQ(next(100), "");
    zvd_mail_reset(&APPLETS);
}

}  // namespace

namespace {

std::string attachment_answer(const std::string &bytes) {
    return "{\"type\":\"ok\",\"data_b64\":\"" + b64_of(bytes) + "\"}";
}

TEST_F(MailAsk, PackagesByMailAreInstalledOnlyAsListed) {
    zvd_mail_reset(&APPLETS);
    // The second package has the same length as the first, so its size cannot give it away.
    const std::string pkg = package(3000), other = package(2999) + "x";
    const std::string sha = sha_of(pkg);
    // The list names clock 2 with the package's checksum, and wx 1 with another one.
    asked([&] { return zvd_mail_ask_list(&APPLETS, c); });
    // All four are asked for at second 1, before their mails at 2000 ms and later; a package mail
    // that came before its request would not count.
    for (const char *name : {"clock", "wx", "notes", "big"})
        asked([&] { return zvd_mail_ask_get(&APPLETS, c, name, 1); });
    const zv_dist_mail list = {1, 1000, "DEDIVIVED", "Zevra applets", 0};
    zvd_mail_scan(&APPLETS, c, &list, 1);
    answer_and_wait(next(), body_answer("Zevra applets: page 1 of 1, 2 applets, as of 1700000000\nclock 2 3000 " +
                                        sha.substr(0, 8) + " Clock\nwx 1 3000 00000000 Weather\n"),
                    [&] { return zvd_mail_catalog(&APPLETS, nullptr) != nullptr; });
    const std::vector<zv_dist_mail> mails = {
        {2, 2000, "DEDIVIVED", "applet clock", 1},
        {3, 2100, "DEDIVIVED", "applet wx", 1},
        {4, 2200, "DEDIVIVED", "applet notes", 1},
        {5, 2300, "DEDIVIVED", "applet big", 1},
    };
    zvd_mail_scan(&APPLETS, c, mails.data(), static_cast<int>(mails.size()));
    // The line describing the package need not be the first of the body, as clock's mail shows.
    // The part after the bar is the summary and may be missing along with the bar.
    const std::string lines[] = {
        "Here it is.\nclock 2 3000 " + sha + " Zevra Clock | A clock.\n",
        "wx 1 3000 " + sha + " Zevra Weather |\n",
        "notes 1 3000 " + sha + " Zevra Notes\n",
        "big 1 3000 " + sha + " Zevra Big\n",
    };
    // Three reads go at once; the fourth mail waits for the next scan.
    for (int i = 0; i < 4; i++) {
        const std::string read = next();
        ASSERT_EQ(args_of(read), "{\"id\":" + std::to_string(i + 2) + "}");
        // Offer i does not exist until the body of mail i + 2 has been handled, so its appearance
        // shows that this one answer was taken in.
        const int before = zvd_mail_offer_at(&APPLETS, i) ? 1 : 0;
        answer_and_wait(read, body_answer(lines[i]), [&] { return (zvd_mail_offer_at(&APPLETS, i) ? 1 : 0) > before; });
        if (i == 2) {
            // The three reads of the first scan are used up and nothing more goes out by itself.
            // The scan below then starts the read of mail 5 for the last round.
            EXPECT_EQ(next(100), "");
            zvd_mail_scan(&APPLETS, c, mails.data(), static_cast<int>(mails.size()));
        }
    }
    ASSERT_TRUE(zvd_mail_offer(&APPLETS, "clock"));
    EXPECT_STREQ(zvd_mail_offer(&APPLETS, "clock")->row.summary, "A clock.");
    // The mail's line calls it "Zevra Weather", while the offer's title is "Weather".
    EXPECT_STREQ(zvd_mail_offer(&APPLETS, "wx")->row.title, "Weather");
    ASSERT_TRUE(zvd_mail_offer_at(&APPLETS, 3));
    EXPECT_EQ(zvd_mail_offer_at(&APPLETS, 4), nullptr);
    // The list's own row of that version disagrees, and no list names notes: both refused at once.
    for (const char *name : {"wx", "notes"}) {
        g_done = {};
        // The refusal comes inside this call: the hook has run before it returns, and no
        // attachment is fetched. For wx the list has 00000000 where the mail's checksum starts
        // differently. These sentences use the name, not the title.
        zvd_mail_install(&APPLETS, c, name, "", 1);
        EXPECT_EQ(g_done.calls, 1);
        EXPECT_EQ(g_done.status, std::string(name) + " not installed: the mail's package is not the one the list names. "
                                                      "Check for updates and ask for the applet again.");
    }
    EXPECT_EQ(next(100), "");
    // The attachment one byte above the maximum is not a package; bytes other than the listed
    // ones are refused; the listed bytes are installed.
    const struct {
        // The first attachment is one byte too long, the second has the right size but not the
        // listed bytes, and the third is the listed package. The offer survives the two refusals,
        // so the same mail can be tried again.
        std::string bytes, status;
        bool ok;
    } cases[] = {
        {std::string(49153, 'a'), "clock not installed: the attachment is not a package.", false},
        {other, "clock not installed: the mail's package is not the one the list names. Check for updates and ask for "
                "the applet again.",
         false},
        {pkg, "Clock installed.", true},
    };
    for (const auto &k : cases) {
        g_done = {};
        zvd_mail_install(&APPLETS, c, "clock", "mail", 5);
        EXPECT_STREQ(zvd_fetch_status(&APPLETS), "Installing clock from the mail...");
        const std::string ask = next();
        EXPECT_EQ(fake_command_name(ask), "get_mail_attachment");
        EXPECT_EQ(args_of(ask), "{\"mail_id\":2,\"idx\":0}");
        // An answer above one datagram goes in pieces, as the station sends it.
        const std::string text = attachment_answer(k.bytes);
        // Base64 turns 3 bytes into 4 characters: 3000 bytes become 4000, and 49153 become 65540,
        // more than a single UDP datagram can carry. The request id is put in before the text is
        // split, so that the joined answer finds its request.
        fake.send_fragmented(CTRL_TYPE_RESP_FRAG, ctrl_insert_req_id(text.data(), text.size(), fake_req_id(ask)), 77);
        ASSERT_TRUE(tick_until([&] { return g_done.calls == 1; }));
        EXPECT_EQ(g_done.ok, k.ok);
        EXPECT_EQ(g_done.status, k.status);
    }
    // Counts over all three cases, so neither refused attachment reached the install function.
    EXPECT_EQ(g_installed.calls, 1);
    EXPECT_TRUE(g_installed.bytes == pkg);
    EXPECT_EQ(g_installed.context, "mail");
    zvd_mail_reset(&APPLETS);
}

}  // namespace

namespace {

TEST_F(MailAsk, ChangesSinceTheListAndSubmissions) {
    zvd_mail_reset(&APPLETS);
    // Without a list date the update asks for the whole list.
    ASSERT_TRUE(zvd_mail_ask_update(&APPLETS, c));
    std::string sent = next();
    EXPECT_EQ(args_of(sent), mail_args("list"));
    EXPECT_STREQ(zvd_fetch_status(&APPLETS), "Asked the applet repository for the list by mail. The answer arrives "
                                             "as mail.");
    answer_and_wait(sent, "{\"type\":\"ok\"}", [&] { return !zevra_client_commands_waiting(c); });
    // A catalogue with no rows and just a date is enough here, since the update takes nothing from
    // it but generated_unix for "since 1700000123".
    auto cat = std::make_unique<applet_cat>();
    memset(cat.get(), 0, sizeof *cat);
    cat->generated_unix = 1700000123;
    zvd_mail_adopt(&APPLETS, cat.get());
    ASSERT_TRUE(zvd_mail_ask_update(&APPLETS, c));
    sent = next();
    EXPECT_EQ(args_of(sent), mail_args("since 1700000123"));
    EXPECT_STREQ(zvd_fetch_status(&APPLETS), "Asked the applet repository what changed since your list. The answer "
                                             "arrives as mail.");
    answer_and_wait(sent, "{\"type\":\"ok\"}", [&] { return !zevra_client_commands_waiting(c); });

    // A submission carries the package as its one attachment and the note's first line, cut to 207.
    const std::string pkg = package(5000);
    const std::string note(300, 'n');
    // The body is written as it stands in the JSON, so "\\n" is a backslash and an n on the wire.
    // The first note ends at its "\r\n" and "Thanks" is dropped, the 300 letters are cut to 207,
    // and an empty note still leaves the line break after "submit".
    const struct {
        std::string note, body;
        bool inet;
    } cases[] = {
        {"Please list it.\r\nThanks", "submit\\nPlease list it.", false},
        {note, "submit\\n" + note.substr(0, 207), true},
        {"", "submit\\n", false},
    };
    char err[128];
    for (const auto &k : cases) {
        zvd_mail_set_internet(&APPLETS, k.inet);
        ASSERT_TRUE(zvd_mail_submit(&APPLETS, c, "clock", k.note.c_str(), reinterpret_cast<const uint8_t *>(pkg.data()),
                                    pkg.size(), err, sizeof err));
        sent = next();
        EXPECT_EQ(fake_command_name(sent), "send_mail");
        // The attachment's name is the applet's name with the kind's extension. "transport"
        // follows the attachments and is there only when internet mail is switched on.
        EXPECT_EQ(args_of(sent), "{\"dst\":\"0CQCQCQ\",\"to\":[\"applets@example.org\"],\"subject\":\"\",\"body\":\"" +
                                     k.body + "\",\"attachments\":[{\"name\":\"clock.zvapp\",\"mime_name\":"
                                              "\"application/octet-stream\",\"data_b64\":\"" + b64_of(pkg) + "\"}]" +
                                     (k.inet ? ",\"transport\":\"inet\"" : "") + "}");
        answer_and_wait(sent, "{\"type\":\"ok\"}", [&] { return !zevra_client_commands_waiting(c); });
    }
    zvd_mail_set_internet(&APPLETS, false);
    EXPECT_STREQ(zvd_fetch_status(&APPLETS), "Asked the applet repository what changed since your list. The answer "
                                             "arrives as mail.")
        << "a submission leaves the status alone";
    EXPECT_FALSE(zvd_mail_submit(&APPLETS, nullptr, "clock", "", reinterpret_cast<const uint8_t *>(pkg.data()),
                                 pkg.size(), err, sizeof err));
    EXPECT_STREQ(err, "not connected to a station");
    // A full command queue refuses the mail.
    while (zevra_client_call(c, "ping", "{}", nullptr, nullptr) == 0) {
    }
    EXPECT_FALSE(zvd_mail_submit(&APPLETS, c, "clock", "", reinterpret_cast<const uint8_t *>(pkg.data()), pkg.size(),
                                 err, sizeof err));
    EXPECT_STREQ(err, "the mail could not be queued");
    EXPECT_FALSE(zvd_mail_ask_update(&APPLETS, c));
    zvd_mail_reset(&APPLETS);
}

// FORMS has a state of its own, so its lists and requests do not mix with those of APPLETS.
zv_dist_state g_forms_state;
// Has the same answer_sender as APPLETS, so the sender alone cannot tell the two kinds' mails
// apart; the subject has to.
const zv_dist_kind FORMS = {
    .state = &g_forms_state,
    .forms = true,
    .noun = "form",
    .robot = "the forms repository",
    .title = "Shared forms",
    .plural = "forms",
    .plural_again = "forms",
    .array_key = "forms",
    .source_id = "zevra_forms",
    .list_command = "list_shared_forms",
    .fetch_command = "fetch_shared_form",
    .get_command = "get_shared_form",
    .mailbox = "forms@example.org",
    .answer_sender = "DEDIVIVED",
    .subject = "Zevra forms",
    .extension = ".zvform",
    .max_bytes = 16384,
    .install = record_install,
};

TEST_F(MailAsk, RepliesAreKeptNewestFirstAndAReplyGivesUpACheck) {
    zvd_mail_reset(&APPLETS);
    // Fifty names make a first batch of 40, and ten from app-40 on are left for later. That
    // remainder is what the reply must give up.
    std::vector<zvd_check_entry> installed(50);
    for (int i = 0; i < 50; i++) {
        snprintf(installed[static_cast<size_t>(i)].name, sizeof installed[0].name, "app-%02d", i);
        installed[static_cast<size_t>(i)].version = 1;
    }
    ASSERT_TRUE(zvd_mail_ask_check(&APPLETS, c, installed.data(), 50));
    answer_and_wait(next(), "{\"type\":\"ok\"}", [&] { return !zevra_client_commands_waiting(c); });
    const std::string long_line(250, 'x');
    // 21, 22, 23 and 27 are replies: a colon and a reason follow the subject or the applet's name,
    // in any letter case, and the number "[4]" is not part of the reason. 24 has another sender,
    // and in 26 the subject runs on with an X.
    const std::vector<zv_dist_mail> mails = {
        {21, 3000, "DEDIVIVED", "Zevra applets: check refused [4]", 0},
        {22, 2000, "dedivived", "applet clock: not found", 0},
        {23, 1000, "DEDIVIVED", "Applet wx: later", 0},
        {24, 4000, "N0XYZ", "Zevra applets: forged", 0},
        {25, 4100, "DEDIVIVED", "applet clock", 0},  // neither a reply nor a package: no attachment
        {26, 4200, "DEDIVIVED", "Zevra appletsX: no", 0},
        {27, 500, "DEDIVIVED", "applet wx: busy", 0},
    };
    const std::map<int64_t, std::string> bodies = {
        {21, "Too many names in one check.\nSend fewer.\n"},
        {22, "\r\nnothing on the first line"},
        {23, long_line + "\n"},
        {27, ""},
    };
    std::vector<int64_t> read = read_all(&APPLETS, mails, bodies);
    // Sorted because this check is about which mails were read, not in which order.
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, (std::vector<int64_t>{21, 22, 23, 27}));
    const char *texts[8];
    ASSERT_EQ(zvd_mail_replies(&APPLETS, texts, 8), 4);
    // A reply's text is its subject without the number, then the first line of its body. The order
    // is by mail time: 3000, 2000, 1000, 500.
    EXPECT_STREQ(texts[0], "Zevra applets: check refused: Too many names in one check.");
    EXPECT_STREQ(texts[1], "applet clock: not found");
    // "Applet wx: later: " is 18 characters long, so 181 of the 250 x remain when the text is cut
    // to 199.
    EXPECT_EQ(std::string(texts[2]), ("Applet wx: later: " + long_line).substr(0, 199));
    EXPECT_STREQ(texts[3], "applet wx: busy");
    // A smaller limit gives the newest two and returns that number, not the total kept.
    EXPECT_EQ(zvd_mail_replies(&APPLETS, texts, 2), 2);
    EXPECT_STREQ(texts[1], "applet clock: not found");
    // The check replies give up the batch: its late answer asks for no rest.
    EXPECT_STREQ(zvd_fetch_status(&APPLETS), "Zevra applets: check refused: Too many names in one check.");
    // The body says more is to be checked from app-40 on. Had the batch still been open, this
    // would bring back the "Check the rest" label.
    const std::vector<zv_dist_mail> answer = {{30, 5000, "DEDIVIVED", "Zevra applets", 0}};
    read_all(&APPLETS, answer, {{30, "Zevra applets: check, as of 1700000000\nmore: check app-40\n"}});
    EXPECT_STREQ(zvd_mail_notice(&APPLETS), "Nothing newer for your installed applets.");
    EXPECT_STREQ(zvd_mail_next_label(&APPLETS), "");

    // Eight are kept; an older one than all of them stays out, a newer one pushes the oldest out.
    std::vector<zv_dist_mail> more;
    // Six new replies join the four kept ones, and with the one of time 100 below there are
    // eleven. The eight newest are the notes 5 to 0 and those of times 3000 and 2000; 1000, 500
    // and 100 drop out.
    for (int i = 0; i < 6; i++) {
        zv_dist_mail m{40 + i, 10000 + i, "DEDIVIVED", "", 0};
        snprintf(m.subject, sizeof m.subject, "Zevra applets: note %d", i);
        more.push_back(m);
    }
    more.push_back({50, 100, "DEDIVIVED", "Zevra applets: ancient", 0});
    // No bodies are given, so each text is the subject alone.
    read_all(&APPLETS, more, {});
    ASSERT_EQ(zvd_mail_replies(&APPLETS, texts, 8), 8);
    EXPECT_STREQ(texts[0], "Zevra applets: note 5");
    EXPECT_STREQ(texts[5], "Zevra applets: note 0");
    EXPECT_STREQ(texts[6], "Zevra applets: check refused: Too many names in one check.");
    EXPECT_STREQ(texts[7], "applet clock: not found");
    zvd_mail_reset(&APPLETS);
    EXPECT_EQ(zvd_mail_replies(&APPLETS, texts, 8), 0);
}

TEST_F(MailAsk, AFormsAnswerSubjectHasABlankBeforeItsNumber) {
    zvd_mail_reset(&FORMS);
    asked([&] { return zvd_mail_ask_list(&FORMS, c); });
    // 61 has no blank before its number and 63 carries the subject of the applets, so 62 is the
    // one mail read.
    const std::vector<zv_dist_mail> mails = {
        {61, 1000, "DEDIVIVED", "Zevra forms[2]", 0},
        {62, 2000, "DEDIVIVED", "Zevra forms [2]", 0},
        {63, 3000, "DEDIVIVED", "Zevra applets [2]", 0},
    };
    EXPECT_EQ(read_all(&FORMS, mails,
                       {{62, "Zevra forms: page 1 of 1, 1 forms, as of 1700000000\nics-213 1 900 abcdef01\n"}}),
              (std::vector<int64_t>{62}));
    EXPECT_STREQ(zvd_mail_notice(&FORMS), "The list is complete: 1 forms listed.");
    zvd_mail_reset(&FORMS);
}

}  // namespace

namespace {

// Over the air a sender is only claimed: a mail from the repository's name counts only when it
// answers a request of this client's, asked before it (details, packages) and still open. Each
// kind unasked is left out; asked, it is taken; the requests outlive a restart in the cache.
TEST_F(MailAsk, AnswersCountOnlyForTheClientsOwnRequests) {
    TestTempDir dir{"zvd-mail-asks"};
    const std::string cache = dir.path + "/applets_catalog.json";
    zvd_mail_reset(&APPLETS);
    zvd_mail_set_cache(&APPLETS, cache.c_str());
    const std::string pkg = package(3000), sha = sha_of(pkg);
    const std::string page = "Zevra applets: page 1 of 1, 1 applets, as of 1700000000\nclock 2 3000 " +
                             sha.substr(0, 8) + " Clock\n";
    // One kind of mail that nobody asked for. taken looks for the trace it would leave, which is a
    // catalogue, the too-many flag, an offer or a reply.
    struct unasked {
        const char *name;
        zv_dist_mail mail;
        std::string body;
        std::function<bool()> taken;
    };
    // Gives each mail an id not used before, so none is passed over as already read.
    int64_t id = 100;
    const unasked cases[] = {
        {"a list",
         {id++, 2000, "DEDIVIVED", "Zevra applets", 0},
         page,
         [] { return zvd_mail_catalog(&APPLETS, nullptr) != nullptr; }},
        {"a search",
         {id++, 2100, "DEDIVIVED", "Zevra applets", 0},
         "Zevra applets: find clock: page 1 of 1, 1 found, as of 1700000000\nclock 2 3000 " +
             sha.substr(0, 8) + " Clock\n",
         [] { return zvd_mail_catalog(&APPLETS, nullptr) != nullptr; }},
        {"the changes",
         {id++, 2200, "DEDIVIVED", "Zevra applets", 0},
         "Zevra applets: since 1690000000, as of 1700000200, 300 changes, too many for one answer\n",
         [] { return zvd_mail_too_many(&APPLETS); }},
        {"a package",
         {id++, 2300, "DEDIVIVED", "applet clock", 1},
         "clock 2 3000 " + sha + " Zevra Clock | A clock.\n",
         [] { return zvd_mail_offer(&APPLETS, "clock") != nullptr; }},
        {"a reply",
         {id++, 2400, "DEDIVIVED", "applet clock: not found", 0},
         "",
         [] {
             const char *texts[1];
             return zvd_mail_replies(&APPLETS, texts, 1) == 1;
         }},
    };
    for (const unasked &k : cases) {
        SCOPED_TRACE(k.name);
        read_all(&APPLETS, {k.mail}, {{k.mail.id, k.body}});
        EXPECT_FALSE(k.taken());
    }
    // Asked: the list and a search for other words; the search's answer for "clock" is still
    // left out, the list's taken.
    char err[128];
    asked([&] { return zvd_mail_ask_list(&APPLETS, c); });
    asked([&] { return zvd_mail_ask_find(&APPLETS, c, "weather", err, sizeof err); });
    // The open search is for "weather" and this answer is for "clock". The list request is open as
    // well, but an answer to a search does not count for it.
    read_all(&APPLETS, {{id, 3000, "DEDIVIVED", "Zevra applets", 0}},
             {{id, "Zevra applets: find clock: page 1 of 1, 1 found, as of 1700000000\nclock 2 3000 " +
                       sha.substr(0, 8) + " Clock\n"}});
    EXPECT_EQ(zvd_mail_catalog(&APPLETS, nullptr), nullptr) << "not the search asked";
    id++;
    // The list request is still open after the rejected search answer, so the page is now
    // accepted.
    read_all(&APPLETS, {{id, 3100, "DEDIVIVED", "Zevra applets", 0}}, {{id, page}});
    ASSERT_NE(zvd_mail_catalog(&APPLETS, nullptr), nullptr);
    id++;
    // A package asked for after the mail came is not its answer; asked before, it is, once.
    asked([&] { return zvd_mail_ask_get(&APPLETS, c, "clock", 5); });
    // The request's time is in seconds and the mail's in milliseconds: asked at 5, mailed at 4000
    // ms, so the mail came a second too early.
    read_all(&APPLETS, {{id, 4000, "DEDIVIVED", "applet clock", 1}},
             {{id, "clock 2 3000 " + sha + " Zevra Clock |\n"}});
    EXPECT_EQ(zvd_mail_offer(&APPLETS, "clock"), nullptr) << "mailed at 4 s, asked at 5 s";
    id++;
    // Asking again replaces the time, so the request now dates from second 3 and a mail of 4100 ms
    // can answer it.
    asked([&] { return zvd_mail_ask_get(&APPLETS, c, "clock", 3); });
    // The open request is in the cache: a restart keeps it.
    zvd_mail_reset(&APPLETS);
    zvd_mail_set_cache(&APPLETS, cache.c_str());
    zvd_mail_load_cache(&APPLETS);
    EXPECT_EQ(zvd_mail_asked(&APPLETS, "clock"), 3);
    read_all(&APPLETS, {{id, 4100, "DEDIVIVED", "applet clock", 1}},
             {{id, "clock 2 3000 " + sha + " Zevra Clock |\n"}});
    ASSERT_NE(zvd_mail_offer(&APPLETS, "clock"), nullptr);
    EXPECT_EQ(zvd_mail_asked(&APPLETS, "clock"), 0) << "answered";
    // A list asked before any catalogue was kept: after a restart its answer still counts.
    const std::string fresh = dir.path + "/fresh_catalog.json";
    zvd_mail_reset(&APPLETS);
    zvd_mail_set_cache(&APPLETS, fresh.c_str());
    // Asked after the cache path is set, so that the open request is written to this file even
    // though there is no catalogue to store with it.
    asked([&] { return zvd_mail_ask_list(&APPLETS, c); });
    zvd_mail_reset(&APPLETS);
    zvd_mail_set_cache(&APPLETS, fresh.c_str());
    zvd_mail_load_cache(&APPLETS);
    id++;
    read_all(&APPLETS, {{id, 5000, "DEDIVIVED", "Zevra applets", 0}}, {{id, page}});
    EXPECT_NE(zvd_mail_catalog(&APPLETS, nullptr), nullptr) << test_read_file(fresh);
    zvd_mail_reset(&APPLETS);
}

}  // namespace
