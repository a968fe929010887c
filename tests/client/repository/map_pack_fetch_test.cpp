// Map pack download against the scripted daemon on 127.0.0.1: the list asked and asked once more
// while one is in flight, its offers and boxes; a pack from the fetch through the polls to the
// chunks, checked and installed in a temp store; the ways a copy ends badly, as a table; the
// queue's limit; the source switch and its refusal; the progress words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/core/zevra_client.h"
#include "client/repository/dist_kinds.h"
#include "client/repository/map_packs.h"
#include "tests/client/repository/pack_download.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace {

// The map packs, the fetch engine's kind.
const zv_dist_kind *const PACKS = dist_kind_map_packs();

// Builds the station's answer to one chunk ask. The size and checksum describe the whole pack,
// while offset and n describe the piece; n is written down as given, so the caller must keep
// offset + n within the pack, because substr would quietly return fewer bytes than chunk_bytes
// claims.
std::string chunk_answer(const std::string &pack, size_t offset, size_t n, const std::string &sha) {
    return "{\"type\":\"map_pack\",\"pack_id\":\"alps\",\"download_state\":\"ready\",\"pack_bytes\":" +
           std::to_string(pack.size()) + ",\"pack_sha256\":\"" + sha + "\",\"chunk_offset\":" + std::to_string(offset) +
           ",\"chunk_bytes\":" + std::to_string(n) + ",\"chunk_b64\":\"" + pack_b64(pack.substr(offset, n)) + "\"}";
}

// The same answer without the chunk fields. As the reply to a poll it ends the polling: the client
// takes size and checksum from it and asks for the chunk at offset 0.
std::string ready_answer(const std::string &pack, const std::string &sha) {
    return "{\"type\":\"map_pack\",\"pack_id\":\"alps\",\"download_state\":\"ready\",\"pack_bytes\":" +
           std::to_string(pack.size()) + ",\"pack_sha256\":\"" + sha + "\"}";
}

// The pack_bytes of 5 is far from the size of the pack the tests copy. Downloads still succeed
// under this list, because the size that governs a copy is the one in the ready answer.
const char ALPS_LIST[] =
    "{\"type\":\"map_packs\",\"source_enabled\":true,\"manifest_state\":\"ready\",\"packs\":[{\"pack_id\":\"alps\","
    "\"pack_title\":\"The Alps\",\"pack_bytes\":5}]}";

// The fetch engine keeps its state per kind outside this fixture, so it is reset both before and
// after a test. Two clocks are at work: the waits for the client run in real time, while the
// engine sees only the time passed to zvd_fetch_tick.
class PackFetch : public ::testing::Test {
protected:
    FakeDaemon fake;
    zevra_client *c = nullptr;
    // Seconds handed to zvd_fetch_tick, moved by hand. The once-a-second rules can thus be tested
    // at exact times without sleeping.
    double now = 1000.0;
    TestTempDir dir{"map-fetch"};
    std::unique_ptr<map_packs> store = std::make_unique<map_packs>();

    std::string folder() const { return dir.path + "/mappacks"; }
    void SetUp() override {
        client_clock_install();
        zvd_fetch_reset(PACKS);
        map_packs_file_reset();
        zvd_fetch_set_done_hook(PACKS, pack_done_record);
        g_pack_done = {};
        // Must exist even for tests that install nothing, because files() iterates over it and
        // directory_iterator throws on a missing folder.
        std::filesystem::create_directories(folder());
        map_packs_init(store.get(), folder().c_str());
        c = zevra_client_create();
        ASSERT_NE(c, nullptr);
        zevra_client_set_wake_cb(c, client_wake_cb);
        // A return of 0 only means the sign-in has begun. The fake has to answer the auth command,
        // and the client has to be ticked, before the state becomes ZC_CONNECTED.
        ASSERT_EQ(zevra_client_connect(c, "127.0.0.1", fake.port, "pw", "tester"), 0);
        std::string auth;
        ASSERT_TRUE(fake.next_command(&auth, test_wait_ms(5000)));
        fake.answer(auth, "{\"type\":\"auth\",\"client_id\":7,\"role\":\"admin\",\"posture\":\"solo\"}");
        ASSERT_TRUE(tick_until([&] { return zevra_client_state(c) == ZC_CONNECTED; }));
    }
    void TearDown() override {
        // The engine goes first, while the client and the store given to pack_start still exist.
        // map_packs_free releases what the store holds; the struct itself belongs to the
        // unique_ptr.
        zvd_fetch_reset(PACKS);
        map_packs_file_reset();
        zevra_client_destroy(c);
        map_packs_free(store.get());
    }
    // Ticks the client but not the fetch engine. Answers are handled here, yet timed polls, the
    // start of a waiting pack and the end of a verification need an explicit zvd_fetch_tick from
    // the test.
    bool tick_until(const std::function<bool()> &done) {
        return client_tick_until([&] { zevra_client_tick(c); }, done, test_wait_ms(10000));
    }
    // The next command as sent, or "" on silence.
    std::string next(int ms = 5000) {
        std::string cmd, out;
        // The client is ticked between short 10 ms looks at the fake, because the awaited command
        // is often sent only once a tick has handled the previous answer. One long blocking wait
        // would never see it.
        client_tick_until([&] { zevra_client_tick(c); },
                          [&] {
                              if (fake.next_command(&cmd, 10)) out = cmd;
                              return !out.empty();
                          },
                          test_wait_ms(ms));
        return out;
    }
    // Cuts everything up to the comma after req_id and puts the brace back: a command ending in
    // "req_id":5,"pack_id":"alps"} gives {"pack_id":"alps"}. A command without further arguments
    // gives "", one without a req_id gives "?". The result is compared as text, so the order of
    // the arguments counts.
    static std::string args_of(const std::string &cmd) {
        const size_t at = cmd.find("\"req_id\":");
        if (at == std::string::npos) return "?";
        const size_t comma = cmd.find(',', at);
        return comma == std::string::npos ? "" : "{" + cmd.substr(comma + 1);
    }
    void answer_and_wait(const std::string &cmd, const std::string &text) {
        // Both counters are read before the answer goes out, so a change made by the first tick is
        // not missed.
        const int32_t changes = zvd_fetch_inet(PACKS)->changes;
        const int done = g_pack_done.calls;
        fake.answer(cmd, text);
        // Done when no command is waiting and the answer has shown an effect, or the client has no
        // work left. An answer that makes the client send again at once, such as a ready answer or
        // a finished switch of the source, leaves a new command waiting; for those the tests use
        // fake.answer followed by next().
        ASSERT_TRUE(tick_until([&] {
            return !zevra_client_commands_waiting(c) &&
                   (zvd_fetch_inet(PACKS)->changes != changes || g_pack_done.calls != done ||
                    !zevra_client_work_pending(c));
        }));
    }
    // The station's list offering "alps" as "The Alps".
    void have_list() {
        zvd_fetch_list(PACKS, c, false);
        answer_and_wait(next(), ALPS_LIST);
        ASSERT_NE(zvd_fetch_offer(PACKS, "alps"), nullptr);
    }
    // Starts "alps", answers the fetch with the list and returns the first poll.
    std::string start_to_first_poll() {
        // Leaves the returned poll unanswered, so the caller decides how the download goes on. It
        // also moves now forward by one second, and later times in the caller count from there.
        // The checks are EXPECT because a fatal ASSERT cannot be used in a function that returns a
        // value.
        pack_start(c, "alps", store.get());
        const std::string fetch = next();
        EXPECT_EQ(fake_command_name(fetch), "fetch_map_pack");
        EXPECT_EQ(args_of(fetch), "{\"pack_id\":\"alps\"}");
        // The status names the pack by its title when the list has an offer for it, otherwise by
        // its id.
        EXPECT_EQ(std::string(zvd_fetch_status(PACKS)),
                  zvd_fetch_offer(PACKS, "alps") ? "Downloading The Alps on the station..."
                                                 : "Downloading alps on the station...");
        answer_and_wait(fetch, ALPS_LIST);
        // Ticking at the unchanged time must send nothing: the second is counted from the start of
        // the download, so the poll appears at now + 1.0.
        zvd_fetch_tick(PACKS, c, now);
        EXPECT_EQ(next(100), "") << "the first poll waits a second";
        now += 1.0;
        zvd_fetch_tick(PACKS, c, now);
        return next();
    }
    // Sorted because directory order is unspecified. A leftover ".part" would be listed too, so
    // comparing with the exact names also proves that none stayed.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(folder())) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(PackFetch, ListIsAskedOnceMoreWithRefreshAndItsOffersRead) {
    zvd_fetch_list(PACKS, c, false);
    const std::string first = next();
    EXPECT_EQ(fake_command_name(first), "list_map_packs");
    EXPECT_EQ(args_of(first), "{\"auto_refresh\":true}");
    // Both asks arrive while the first is unanswered. They are merged into one later ask, and the
    // stronger wish is kept: one automatic and one refresh become a single refresh.
    zvd_fetch_list(PACKS, c, false);
    zvd_fetch_list(PACKS, c, true);
    EXPECT_EQ(next(100), "");
    // Four offers, of which one is complete and three are flawed. A box is south, west, north,
    // east, so "upside" has its south at 10 and its north at 5. A bad box costs an offer its box
    // only; a missing pack_id costs it its place in the list.
    const std::string packs =
        "{\"pack_id\":\"alps\",\"pack_title\":\"The Alps\",\"pack_group\":\"Europe\",\"pack_author\":\"OSM\","
        "\"source_date\":\"2026-05-01\",\"pack_bytes\":1234,\"bbox_deg\":[45.5, 5.0,48,16.5],"
        "\"download_state\":\"failed\",\"download_error\":\"404\"},"
        "{\"pack_id\":\"three\",\"bbox_deg\":[1,2,3]},"
        "{\"pack_id\":\"upside\",\"bbox_deg\":[10,2,5,3]},"
        "{\"pack_title\":\"no id\"}";
    fake.answer(first, "{\"type\":\"map_packs\",\"source_enabled\":true,\"manifest_state\":\"fetching\","
                       "\"manifest_url\":\"https://example.org/m.json\",\"manifest_unix\":77,\"bundled\":false,"
                       "\"manifest_generated\":\"2026-06-01\",\"packs\":[" + packs + "]}");
    const std::string second = next();
    EXPECT_EQ(fake_command_name(second), "list_map_packs");
    EXPECT_EQ(args_of(second), "{\"refresh\":true}") << "a refresh wins over an automatic ask";
    EXPECT_EQ(next(100), "") << "the two asks meanwhile send one more";
    // The first answer has been read by now, because the second ask is sent only after it. The
    // second ask is still open, so these values come from the first answer alone.
    const zv_dist_inet *cat = zvd_fetch_inet(PACKS);
    ASSERT_TRUE(cat->have);
    EXPECT_TRUE(cat->source_on);
    EXPECT_STREQ(cat->list_state, "fetching");
    EXPECT_STREQ(cat->list_url, "https://example.org/m.json");
    EXPECT_EQ(cat->fetched_unix, 77);
    EXPECT_STREQ(cat->generated, "2026-06-01");
    ASSERT_EQ(cat->pack_count, 3) << "an offer without a pack id is not kept";
    const zvd_pack_offer &a = cat->packs[0];
    EXPECT_STREQ(a.pack_title, "The Alps");
    EXPECT_STREQ(a.pack_group, "Europe");
    EXPECT_STREQ(a.pack_author, "OSM");
    EXPECT_STREQ(a.download_state, "failed");
    EXPECT_STREQ(a.download_error, "404");
    EXPECT_EQ(a.pack_bytes, 1234);
    ASSERT_TRUE(a.has_box);
    EXPECT_DOUBLE_EQ(a.box[0], 45.5);
    EXPECT_DOUBLE_EQ(a.box[3], 16.5);
    EXPECT_FALSE(cat->packs[1].has_box) << "three numbers give no box";
    EXPECT_FALSE(cat->packs[2].has_box) << "north below south gives no box";
    // An error answer puts the reason in the status; while the list is being fetched the tick
    // asks again at most once a second.
    answer_and_wait(second, "{\"type\":\"error\",\"error\":\"busy\"}");
    EXPECT_STREQ(zvd_fetch_status(PACKS), "Map packs: busy");
    // The error left the list state at "fetching", so the tick keeps asking. This ask at now is
    // where the next second is counted from.
    zvd_fetch_tick(PACKS, c, now);
    const std::string polled = next();
    EXPECT_EQ(args_of(polled), "{\"auto_refresh\":true}");
    // Silent because the ask is still unanswered. After the answer, the tick at now + 0.6 is
    // silent for the other reason, the second not being over, and the one at now + 1.0 asks.
    zvd_fetch_tick(PACKS, c, now + 0.5);
    EXPECT_EQ(next(100), "");
    answer_and_wait(polled, "{\"type\":\"map_packs\",\"manifest_state\":\"fetching\",\"packs\":[]}");
    zvd_fetch_tick(PACKS, c, now + 0.6);
    EXPECT_EQ(next(100), "") << "at most once a second";
    zvd_fetch_tick(PACKS, c, now + 1.0);
    const std::string again = next();
    ASSERT_EQ(fake_command_name(again), "list_map_packs");
    answer_and_wait(again, "{\"type\":\"map_packs\",\"manifest_state\":\"ready\",\"packs\":[]}");
    zvd_fetch_tick(PACKS, c, now + 5);
    EXPECT_EQ(next(100), "") << "a ready list is not asked again";
}

TEST_F(PackFetch, APackIsCopiedInChunksCheckedAndInstalled) {
    const std::string pack = pack_alps();
    // More than two full pieces means at least three chunk asks, so a first, a middle and a last
    // piece are covered.
    ASSERT_GT(pack.size(), 2u * ZVD_PIECE_BYTES);
    const std::string sha = pack_sha(pack);
    have_list();
    std::string poll = start_to_first_poll();
    EXPECT_EQ(fake_command_name(poll), "get_map_pack");
    EXPECT_EQ(args_of(poll), "{\"pack_id\":\"alps\"}");
    EXPECT_STREQ(zvd_fetch_current(PACKS), "alps");
    char words[80];
    // The total comes from the caller and the bytes received from the station's last poll answer.
    // Before that answer there are no figures to show; afterwards 1048576 of 2097152 bytes reads
    // as 1.0 of 2.0 MB.
    ASSERT_TRUE(zvd_fetch_row_words(PACKS, "alps", 2097152, words, sizeof words));
    EXPECT_STREQ(words, "Downloading...");
    answer_and_wait(poll, "{\"type\":\"map_pack\",\"download_state\":\"fetching\",\"download_got\":1048576}");
    ASSERT_TRUE(zvd_fetch_row_words(PACKS, "alps", 2097152, words, sizeof words));
    EXPECT_STREQ(words, "Downloading... 1.0 of 2.0 MB");
    zvd_fetch_tick(PACKS, c, now + 0.5);
    EXPECT_EQ(next(100), "") << "polled at most once a second";
    now += 1.0;
    zvd_fetch_tick(PACKS, c, now);
    poll = next();
    ASSERT_EQ(fake_command_name(poll), "get_map_pack");
    fake.answer(poll, ready_answer(pack, sha));
    size_t offset = 0;
    // Each answer makes the client ask for the next offset without help from zvd_fetch_tick. The
    // length asked stays 45000 even for the last piece, where the station sends just what is left.
    while (offset < pack.size()) {
        const std::string ask = next();
        ASSERT_EQ(args_of(ask), "{\"pack_id\":\"alps\",\"offset\":" + std::to_string(offset) + ",\"length\":45000}");
        EXPECT_EQ(next(50), "") << "one chunk at a time";
        // The percentage counts bytes already copied, rounded down, so the first ask shows 0% and
        // 100% never appears while a chunk is outstanding.
        EXPECT_EQ(std::string(zvd_fetch_status(PACKS)),
                  "Copying The Alps from the station: " + std::to_string(offset * 100 / pack.size()) + "%");
        const size_t n = std::min<size_t>(ZVD_PIECE_BYTES, pack.size() - offset);
        fake.answer(ask, chunk_answer(pack, offset, n, sha));
        offset += n;
    }
    // This status can be caught reliably because tick_until does not tick the engine, and the
    // download ends only in zvd_fetch_tick.
    ASSERT_TRUE(tick_until([&] { return std::string(zvd_fetch_status(PACKS)) == "Verifying The Alps..."; }))
        << zvd_fetch_status(PACKS);
    EXPECT_EQ(files(), std::vector<std::string>{}) << "nothing is written before the check";
    // The check and the write run beside the frames; a later tick ends the download.
    ASSERT_TRUE(tick_until([&] {
        zvd_fetch_tick(PACKS, c, now);
        return g_pack_done.calls == 1;
    }));
    EXPECT_TRUE(g_pack_done.ok) << g_pack_done.message;
    EXPECT_EQ(g_pack_done.id, "alps");
    EXPECT_EQ(g_pack_done.title, "The Alps");
    EXPECT_EQ(std::string(zvd_fetch_status(PACKS)), g_pack_done.message);
    EXPECT_STREQ(zvd_fetch_current(PACKS), "");
    EXPECT_EQ(files(), std::vector<std::string>{"alps.zvpk"});
    EXPECT_NE(map_packs_find(store.get(), "alps"), nullptr);
}

// One way for the first chunk answer to be wrong. answer is a plain function pointer, so the
// lambdas in the table cannot capture and get the pack and its checksum as arguments.
struct bad_end {
    const char *name;
    std::string (*answer)(const std::string &pack, const std::string &sha);  // to the first chunk ask
    const char *reason;
};

TEST_F(PackFetch, ACopyThatGoesWrongInstallsNothing) {
    const std::string pack = pack_alps();
    const std::string sha = pack_sha(pack);
    // A size or checksum that differs from the ready answer means another pack has taken its
    // place. A wrong offset, length or base64 within the same pack is a misfit.
    const char *const replaced = "a newer copy replaced the pack while it was being read; try again";
    const char *const misfit = "the station sent a piece that does not fit the pack";
    const bad_end cases[] = {
        {"a newer copy", [](const std::string &p, const std::string &) { return chunk_answer(p, 0, 45000, std::string(64, 'b')); },
         replaced},
        {"another size",
         [](const std::string &p, const std::string &s) {
             std::string a = chunk_answer(p, 0, 45000, s);
             const std::string from = "\"pack_bytes\":" + std::to_string(p.size());
             return a.replace(a.find(from), from.size(), "\"pack_bytes\":7");
         },
         replaced},
        {"wrong offset", [](const std::string &p, const std::string &s) { return chunk_answer(p, 10, 45000, s); }, misfit},
        {"short base64",
         [](const std::string &p, const std::string &s) {
             // 19 is the length of the text "chunk_bytes":45000 with its quotes. The answer then
             // claims 45003 bytes while its base64 still decodes to 45000.
             std::string a = chunk_answer(p, 0, 45000, s);
             return a.replace(a.find("\"chunk_bytes\":45000"), 19, "\"chunk_bytes\":45003");
         },
         misfit},
        {"no base64",
         [](const std::string &p, const std::string &s) {
             return "{\"type\":\"map_pack\",\"pack_bytes\":" + std::to_string(p.size()) + ",\"pack_sha256\":\"" + s +
                    "\",\"chunk_offset\":0,\"chunk_bytes\":45000}";
         },
         misfit},
        {"refused", [](const std::string &, const std::string &) { return std::string("{\"type\":\"error\",\"error\":\"no disk\"}"); },
         "no disk"},
    };
    have_list();
    // The engine is not reset between cases, so each round also shows that a failed pack can be
    // started again.
    for (const bad_end &k : cases) {
        SCOPED_TRACE(k.name);
        g_pack_done = {};
        const std::string poll = start_to_first_poll();
        fake.answer(poll, ready_answer(pack, sha));
        const std::string ask = next();
        ASSERT_EQ(fake_command_name(ask), "get_map_pack");
        // A bad chunk ends the download while the answer is being handled, so no engine tick is
        // needed before the hook has been called.
        answer_and_wait(ask, k.answer(pack, sha));
        ASSERT_EQ(g_pack_done.calls, 1);
        EXPECT_FALSE(g_pack_done.ok);
        EXPECT_EQ(g_pack_done.message, std::string("The Alps not installed: ") + k.reason);
        // The failure kept for the pack is the bare reason; the title and "not installed" are
        // added only in the message. A pack that has not failed gives null.
        EXPECT_STREQ(zvd_fetch_failure(PACKS, "alps"), k.reason);
        EXPECT_EQ(zvd_fetch_failure(PACKS, "other"), nullptr);
        EXPECT_STREQ(zvd_fetch_current(PACKS), "");
        EXPECT_EQ(files(), std::vector<std::string>{});
        now += 10;
    }
}

TEST_F(PackFetch, TheStationsOwnAnswersEndTheDownload) {
    // Each answer to the first poll ends the download at once. Size 0 and 536870913, one byte more
    // than 512 MiB, are refused before a chunk is asked for, and a failure without a reason reads
    // "unknown error".
    struct station_end {
        const char *answer, *message;
    } const cases[] = {
        {"{\"download_state\":\"failed\",\"download_error\":\"HTTP 404\"}", "The Alps not installed: HTTP 404"},
        {"{\"download_state\":\"none\"}", "The Alps not installed: the station has not started the download"},
        {"{\"download_state\":\"ready\",\"pack_bytes\":0}",
         "The Alps not installed: the station reported a pack of an impossible size"},
        {"{\"download_state\":\"ready\",\"pack_bytes\":536870913}",
         "The Alps not installed: the station reported a pack of an impossible size"},
        {"{\"download_state\":\"failed\"}", "The Alps not installed: unknown error"},
    };
    have_list();
    for (const station_end &k : cases) {
        SCOPED_TRACE(k.answer);
        g_pack_done = {};
        answer_and_wait(start_to_first_poll(), k.answer);
        ASSERT_EQ(g_pack_done.calls, 1);
        EXPECT_FALSE(g_pack_done.ok);
        EXPECT_EQ(g_pack_done.message, k.message);
        now += 10;
    }
    // Bytes that do not match the list's checksum are not installed, and no ".part" stays.
    const std::string pack = pack_alps();
    g_pack_done = {};
    // The ready answer and the chunks all carry the same checksum, so the copy is not taken for a
    // replaced pack and runs to its end. The checksum belongs to other bytes than those sent,
    // which shows only in the final check.
    fake.answer(start_to_first_poll(), ready_answer(pack, pack_sha(pack + "x")));
    std::string damaged = pack;
    damaged[100] ^= 1;
    // Answers are sent by position without looking at the asks, so the offsets here must advance
    // exactly as the client's do.
    for (size_t offset = 0; offset < pack.size(); offset += ZVD_PIECE_BYTES)
        fake.answer(next(), chunk_answer(damaged, offset, std::min<size_t>(ZVD_PIECE_BYTES, pack.size() - offset),
                                         pack_sha(pack + "x")));
    ASSERT_TRUE(tick_until([&] { return std::string(zvd_fetch_status(PACKS)) == "Verifying The Alps..."; }));
    ASSERT_TRUE(tick_until([&] {
        zvd_fetch_tick(PACKS, c, now);
        return g_pack_done.calls == 1;
    }));
    EXPECT_EQ(g_pack_done.message,
              "The Alps not installed: Not installed: the file is damaged (its checksum does not match the list).");
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(PackFetch, PacksWaitInTurnAndASixtyFifthIsDropped) {
    pack_start(c, "alps", store.get());
    // Left unanswered on purpose, which keeps "alps" as the current download while the others
    // queue behind it.
    const std::string fetch = next();
    // p0 to p63 fill the 64 places and p64 is dropped. Asking again for the waiting p3 or the
    // current "alps" leaves the count at 64.
    for (int i = 0; i < 65; i++) pack_start(c, ("p" + std::to_string(i)).c_str(), store.get());
    pack_start(c, "p3", store.get());
    pack_start(c, "alps", store.get());
    EXPECT_EQ(zvd_fetch_queued(PACKS), 64);
    EXPECT_TRUE(zvd_fetch_is_queued(PACKS, "p63"));
    EXPECT_FALSE(zvd_fetch_is_queued(PACKS, "p64"));
    char words[40];
    ASSERT_TRUE(zvd_fetch_row_words(PACKS, "p3", 0, words, sizeof words));
    EXPECT_STREQ(words, "Waiting");
    EXPECT_FALSE(zvd_fetch_row_words(PACKS, "p64", 0, words, sizeof words));
    // A failure ends this one; the next waiting pack starts at the next tick.
    answer_and_wait(fetch, "{\"type\":\"error\",\"error\":\"no\"}");
    EXPECT_EQ(g_pack_done.message, "alps not installed: no");
    // The failure alone starts nothing. This tick takes p0, the oldest, out of the queue, which
    // leaves 63 waiting. No list was read in this test, so the message above names the pack by its
    // id.
    zvd_fetch_tick(PACKS, c, now);
    const std::string second = next();
    EXPECT_EQ(args_of(second), "{\"pack_id\":\"p0\"}");
    EXPECT_EQ(zvd_fetch_queued(PACKS), 63);
}

TEST_F(PackFetch, TheSourceSwitchAsksForTheListAgainOrSaysWhyNot) {
    zvd_fetch_set_source(PACKS, c, false);
    std::string sw = next();
    EXPECT_EQ(fake_command_name(sw), "set_inet_source");
    EXPECT_EQ(args_of(sw), "{\"source_id\":\"zevra_mappacks\",\"enabled\":0}");
    // The list is asked for only after the station has accepted the switch: automatically after
    // turning off, with refresh after turning on.
    fake.answer(sw, "{\"type\":\"ok\"}");
    const std::string after_off = next();
    EXPECT_EQ(args_of(after_off), "{\"auto_refresh\":true}");
    answer_and_wait(after_off, ALPS_LIST);
    zvd_fetch_set_source(PACKS, c, true);
    sw = next();
    EXPECT_EQ(args_of(sw), "{\"source_id\":\"zevra_mappacks\",\"enabled\":1}");
    fake.answer(sw, "{\"type\":\"ok\"}");
    const std::string list = next();
    EXPECT_EQ(args_of(list), "{\"refresh\":true}") << "turning on refreshes the list";
    answer_and_wait(list, ALPS_LIST);
    zvd_fetch_set_source(PACKS, c, false);
    answer_and_wait(next(), "{\"type\":\"error\",\"error\":\"not allowed\"}");
    EXPECT_STREQ(zvd_fetch_status(PACKS), "Could not change the map packs source: not allowed");
}

// One MB is 1048576 bytes, so 3145728 reads as 3.0. A total of 0 drops the "of" part, and bytes
// beyond the total are capped: 4194304 of 1048576 reads as 1.0 of 1.0. Waiting and verifying
// ignore both figures.
TEST(PackWords, StagesAndSizes) {
    struct row {
        int stage;
        int64_t done, total;
        const char *words;
    } const rows[] = {
        {0, 5, 10, "Waiting"},
        {3, 5, 10, "Verifying..."},
        {1, 0, 0, "Downloading..."},
        {1, 3145728, 0, "Downloading... 3.0 MB"},
        {2, 524288, 1048576, "Copying... 0.5 of 1.0 MB"},
        {2, 4194304, 1048576, "Copying... 1.0 of 1.0 MB"},
    };
    for (const row &r : rows) {
        char buf[80];
        zvd_fetch_words(r.stage, r.done, r.total, buf, sizeof buf);
        EXPECT_STREQ(buf, r.words);
    }
}

}  // namespace
