// The applet catalog in a real zevrad over UDP: the list that ships with the program (rows that
// break a rule refused and counted), packages read back in chunks, and with our own web source:
// the list fetched and refused, packages downloaded and checked, a damaged one never kept, a
// moved source refused, the wait after a failed fetch, and a list asked while a fetched one is
// taken shown whole (the old or the new, never a mix).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/base64.h"
#include "tests/daemon/core/catalog_station.h"

namespace {

// Builds one list row as JSON text. Nothing is escaped, so name, sha and file must hold no quotes
// or backslashes. An empty file gives the name made from the row itself: name "clock" and version
// 2 give "clock-2.zvapp". Passing a file makes a row whose file disagrees with its name and
// version.
std::string row(const std::string &name, int64_t version, const std::string &sha, int64_t bytes,
                const std::string &file = "") {
    return "{\"name\":\"" + name + "\",\"version\":" + std::to_string(version) + ",\"file\":\"" +
           (file.empty() ? name + "-" + std::to_string(version) + ".zvapp" : file) + "\",\"sha256\":\"" + sha +
           "\",\"bytes\":" + std::to_string(bytes) + "}";
}

// Joins ready-made rows into a whole list; no rows gives an empty array. The fixed generated_unix
// lets a test compare the daemon's answer as exact text.
std::string manifest(const std::vector<std::string> &rows, int format = 1) {
    std::string list;
    for (const std::string &r : rows) list += (list.empty() ? "" : ",") + r;
    return "{\"format\":" + std::to_string(format) + ",\"generated_unix\":1700000000,\"applets\":[" + list + "]}";
}

// Adds to the shared station fixture a way to have a package on disk without any download.
class CmdApplets : public CatalogStation {
protected:
    // Puts a package beside the station database as if downloaded.
    void place(const std::string &name, int64_t version, const std::string &bytes) {
        // The result is ignored because the folder may already exist; if it could not be made, the
        // write below fails the test.
        mkdir((tmp.path + "/applets").c_str(), 0755);
        const std::string path = tmp.path + "/applets/" + name + "-" + std::to_string(version) + ".zvapp";
        ASSERT_TRUE(fake_write_whole(path, bytes));
        // The hash goes in a second file named after the package, as bare hex. The daemon leaves
        // the same pair after a real download, which the next test checks.
        ASSERT_TRUE(fake_write_whole(path + ".sha256", catalog_sha256_hex(bytes)));
    }
};

// Everything here works from the shipped list and a placed package, with no web server. The list
// and the package are on disk before start(), so the first answer can already show the package as
// ready.
TEST_F(CmdApplets, ShippedListIsCheckedAndPackagesAreReadInChunks) {
    const std::string pkg = station_letters(49152, 3);
    const std::string sha = catalog_sha256_hex(pkg);
    // Each bad row breaks one rule and is otherwise valid, so its refusal can only come from that
    // rule: an upper-case digit in a hash of the right length, a file name for version 2 on a
    // version 1 row, one byte over 49152, versions 0 and 1000000, and the name "con", a reserved
    // device name on Windows. The wx-panel row sits exactly on the size limit and must be kept.
    std::vector<std::string> rows = {
        row("badcase", 1, std::string(63, 'a') + "A", 10),
        row("badfile", 1, sha, 10, "badfile-2.zvapp"),
        row("toobig", 1, sha, 49153),
        row("vzero", 0, sha, 10),
        row("vbig", 1000000, sha, 10),
        row("con", 1, sha, 10),
        row("wx-panel", 3, sha, 49152),
    };
    // With wx-panel this makes 513 valid rows, one more than the list holds.
    for (int i = 0; i < 512; i++) rows.push_back(row("p" + std::to_string(i), 1, sha, 10));
    ship("applets.json", manifest(rows));
    place("wx-panel", 3, pkg);
    start();
    const std::string list = cmd("\"command\":\"list_applets\"");
    // The row gave no title, author or summary: the title falls back to the name and the other two
    // are empty. A shipped list was never fetched, so manifest_unix and listed_unix stay 0 while
    // generated_unix comes from the list itself.
    EXPECT_TRUE(has(list, "{\"type\":\"applets\",\"source_enabled\":true,\"manifest_url\":"
                          "\"https://zevra.org/applets/manifest.json\",\"manifest_state\":\"ready\",\"manifest_unix\":0,"
                          "\"generated_unix\":1700000000,\"bundled\":true,\"manifest_auto\":false,\"next_auto_unix\":0,"
                          "\"applets\":[{\"name\":\"wx-panel\",\"version\":3,\"title\":\"wx-panel\",\"author\":\"\","
                          "\"summary\":\"\",\"file\":\"wx-panel-3.zvapp\",\"bytes\":49152,\"sha256\":\"" +
                              sha + "\",\"listed_unix\":0,\"download_state\":\"ready\"}"))
        << list.substr(0, 800);
    // Refused rows take no place in the 512: wx-panel and p0 to p510 fill it. If the six bad rows
    // counted too, the last one kept would be p504.
    EXPECT_TRUE(has(list, "\"name\":\"p510\"")) << "the 512th row is kept";
    EXPECT_FALSE(has(list, "\"name\":\"p511\"")) << "the 513th row is refused";
    // "con" is searched with its quotes, so only a whole value matches and not a longer word
    // containing it.
    for (const char *bad : {"badcase", "badfile", "toobig", "vzero", "vbig", "\"con\""})
        EXPECT_FALSE(has(list, bad)) << bad;
    // Seven is the six bad rows plus p511, which is valid but over the limit.
    EXPECT_TRUE(wait_output("applets_manifest_rows_refused rows=7")) << z.output();

    // Chunks: at most 45000 bytes, an empty one at the end, none past it; they add up to the package.
    const std::string get = "\"command\":\"get_applet\",\"name\":\"wx-panel\",\"version\":3";
    // Without offset or len the answer only describes the package and carries no chunk.
    EXPECT_EQ(cmd(get), "{\"type\":\"applet\",\"name\":\"wx-panel\",\"version\":3,\"download_state\":\"ready\","
                        "\"bytes\":49152,\"sha256\":\"" + sha + "\"}");
    std::string whole;
    // The offsets asked are 0, 45000 and 49152, giving 45000, 4152 and 0 bytes. An offset equal to
    // the size is still valid and gives an empty chunk; 49153 is refused further down. The len of
    // 100000 is cut to the daemon's own limit, not refused.
    for (int64_t offset = 0; offset <= 49152;) {
        const std::string r = cmd(get + ",\"offset\":" + std::to_string(offset) + ",\"len\":100000");
        const int64_t n = number_after(r, "chunk_bytes");
        ASSERT_EQ(n, offset == 0 ? 45000 : offset == 45000 ? 4152 : 0) << r.substr(0, 300);
        // 13 is the length of the searched key together with the opening quote of its value.
        const size_t at = r.find("\"chunk_b64\":\"") + 13;
        const std::string b64 = r.substr(at, r.find('"', at) - at);
        // Decoded bytes are always fewer than their base64 text, so a buffer of the text's length
        // is enough: 45000 bytes travel as 60000 characters.
        std::string bytes(b64.size(), '\0');
        const int64_t m = b64.empty() ? 0 : base64_decode(b64.data(), b64.size(), bytes.data(), bytes.size());
        ASSERT_EQ(m, n);
        whole += bytes.substr(0, static_cast<size_t>(m));
        // The empty chunk must end the loop here, since adding 0 to the offset would ask for it
        // forever.
        if (n == 0) break;
        offset += n;
    }
    EXPECT_EQ(catalog_sha256_hex(whole), sha);
    // A missing offset means 0, and "length" works like "len". For a listed applet that is not
    // downloaded, asking for bytes is an error, while asking without them answers with state
    // "none".
    run_cases(op, {
        {get + ",\"offset\":49153,\"len\":10", {"get_applet: 'offset' is outside the package"}},
        {get + ",\"offset\":-1,\"len\":10", {"get_applet: 'offset' is outside the package"}},
        {get + ",\"length\":5", {"\"chunk_offset\":0,\"chunk_bytes\":5,\"chunk_b64\":\""}},
        {"\"command\":\"get_applet\",\"name\":\"wx-panel\",\"version\":4,\"len\":10",
         {"That applet and version are not in the list."}},
        {"\"command\":\"get_applet\",\"name\":\"p1\",\"version\":1,\"len\":10",
         {"That applet has not been downloaded yet. Download it first."}},
        {"\"command\":\"get_applet\",\"name\":\"p1\",\"version\":1", {"\"download_state\":\"none\",\"bytes\":10,"}},
        {"\"command\":\"fetch_applet\",\"name\":\"nope\",\"version\":1",
         {"fetch_applet: no such applet and version in the list (ask list_applets with refresh first)"}},
    });
    // With the source off the list is empty and nothing is fetched.
    cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_applets\",\"enabled\":0");
    EXPECT_TRUE(has(cmd("\"command\":\"list_applets\",\"refresh\":true"),
                    "\"source_enabled\":false,\"manifest_url\":\"https://zevra.org/applets/manifest.json\","
                    "\"manifest_state\":\"off\",\"manifest_unix\":0,\"generated_unix\":0,\"bundled\":false,"
                    "\"manifest_auto\":false,\"next_auto_unix\":0,\"applets\":[]}"));
    EXPECT_EQ(cmd("\"command\":\"fetch_applet\",\"name\":\"p1\",\"version\":1"),
              "{\"type\":\"error\",\"error\":\"The 'Zevra applets' internet source is off. Turn it on in the Applets "
              "window or Settings > Internet sources.\"}");
    cmd("\"command\":\"delete_inet_source\",\"source_id\":\"zevra_applets\"");
    EXPECT_TRUE(has(cmd("\"command\":\"list_applets\""),
                    "The 'Zevra applets' internet source is missing. Restore the missing internet sources to get it "
                    "back."));
    EXPECT_EQ(z.stop(), 0);
}

TEST_F(CmdApplets, ListsAndPackagesAreFetchedAndCheckedFromTheServer) {
    InetFake web;
    ASSERT_TRUE(web.start(ZEVRA_SOURCE_DIR)) << web.child.errors();
    const std::string v1 = station_letters(3000, 5), v2 = station_letters(4000, 6);
    const std::string good = manifest({row("clock", 1, catalog_sha256_hex(v1), 3000), row("clock", 2, catalog_sha256_hex(v2), 4000)});
    // Replaces everything the server answers; the version 1 package stays the same and only the
    // list and the version 2 body vary. The bodies go into the script unquoted, so they must need
    // no JSON escaping. A failed assertion here leaves only the lambda, not the test.
    auto serve = [&](const std::string &list, const std::string &v2_body) {
        ASSERT_TRUE(web.script("{\"/cat/manifest.json\":{\"body\":" + catalog_quoted(list) +
                               "},\"/cat/clock-1.zvapp\":{\"body\":\"" + v1 + "\"},\"/cat/clock-2.zvapp\":{\"body\":\"" +
                               v2_body + "\"}}"));
    };
    serve(good, v2);
    start();
    cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_applets\",\"url_template\":\"" +
        web.url("/cat/manifest.json") + "\"");
    // The refresh answers at once with "fetching" and the result arrives later. The polling below
    // asks without refresh, so it only watches this fetch.
    EXPECT_TRUE(has(cmd("\"command\":\"list_applets\",\"refresh\":true"), "\"manifest_state\":\"fetching\""));
    std::string list = ask_until("\"command\":\"list_applets\"", "\"manifest_state\":\"ready\"");
    EXPECT_TRUE(has(list, "\"bundled\":false,\"manifest_auto\":false")) << list;
    EXPECT_TRUE(has(list, "\"name\":\"clock\",\"version\":2")) << list;
    EXPECT_TRUE(wait_output("applets_manifest_fetched applets=2")) << z.output();
    // The saved list is byte for byte what the server sent, not rewritten from the parsed rows.
    EXPECT_EQ(test_read_file(tmp.path + "/applets/manifest.json"), good);

    // Downloads land beside the database with their hash file.
    EXPECT_TRUE(has(cmd("\"command\":\"fetch_applet\",\"name\":\"clock\",\"version\":1"), "\"type\":\"applets\""));
    ask_until("\"command\":\"get_applet\",\"name\":\"clock\",\"version\":1", "\"download_state\":\"ready\"");
    EXPECT_EQ(test_read_file(tmp.path + "/applets/clock-1.zvapp"), v1);
    EXPECT_EQ(test_read_file(tmp.path + "/applets/clock-1.zvapp.sha256"), catalog_sha256_hex(v1));
    EXPECT_TRUE(wait_output("applet_fetched name=clock version=1 bytes=3000")) << z.output();

    // Bytes of the right size that do not match the hash are never kept; the older package stays.
    serve(good, station_letters(4000, 9));
    cmd("\"command\":\"fetch_applet\",\"name\":\"clock\",\"version\":2");
    const std::string failed =
        ask_until("\"command\":\"get_applet\",\"name\":\"clock\",\"version\":2", "\"download_state\":\"failed\"");
    EXPECT_TRUE(has(failed, "\"download_error\":\"download failed: the file is damaged (its sha256 does not match "
                            "the list)\""))
        << failed;
    EXPECT_FALSE(exists(tmp.path + "/applets/clock-2.zvapp.part"));
    EXPECT_FALSE(exists(tmp.path + "/applets/clock-2.zvapp"));
    EXPECT_EQ(test_read_file(tmp.path + "/applets/clock-1.zvapp"), v1);
    // Once the server has it right, the same request downloads it.
    serve(good, v2);
    // A failed download does not block the next request for the same applet, and no new list is
    // needed.
    cmd("\"command\":\"fetch_applet\",\"name\":\"clock\",\"version\":2");
    ask_until("\"command\":\"get_applet\",\"name\":\"clock\",\"version\":2", "\"download_state\":\"ready\"");
    EXPECT_EQ(test_read_file(tmp.path + "/applets/clock-2.zvapp"), v2);

    // A list of another format keeps the rows in hand and says why.
    serve("{\"format\":2,\"applets\":[]}", v2);
    cmd("\"command\":\"list_applets\",\"refresh\":true");
    list = ask_until("\"command\":\"list_applets\"", "\"manifest_state\":\"failed\"");
    EXPECT_TRUE(has(list, "\"manifest_error\":\"what the server sent is not a version 1 applet list\"")) << list;
    EXPECT_TRUE(has(list, "\"name\":\"clock\",\"version\":2")) << list;
    // After a failure an automatic refresh waits ten minutes.
    const size_t asked = web.requests().size();
    list = cmd("\"command\":\"list_applets\",\"auto_refresh\":true");
    EXPECT_TRUE(has(list, "\"manifest_state\":\"failed\"")) << list;
    const int64_t next = number_after(list, "next_auto_unix");
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The time is set 600 seconds after the failure, which lies slightly before now. For a failure
    // at 1000 and now at 1003, next is 1600 and the bounds are 1593 and 1613.
    EXPECT_GE(next, now + 590);
    EXPECT_LE(next, now + 610);
    EXPECT_EQ(web.requests().size(), asked);

    // The source moved since the list was fetched: packages are not fetched from the new place.
    cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_applets\",\"url_template\":\"" +
        web.url("/other/manifest.json") + "\"");
    // Version 1 is already on disk, yet the request is refused: the address check applies to it as
    // well. Only the path changed, on the same server, and that is enough.
    EXPECT_EQ(cmd("\"command\":\"fetch_applet\",\"name\":\"clock\",\"version\":1"),
              "{\"type\":\"error\",\"error\":\"fetch_applet: the source's address changed since the list was "
              "fetched; fetch the list again\"}");
    EXPECT_EQ(z.stop(), 0);
}

// The list asked again and again while fetched lists replace each other: an answer shows the
// list before the fetch or the fetched one, taken ("ready", no longer the shipped one, with its
// time), never the new rows with the old list's state.
TEST_F(CmdApplets, AListAskedWhileAFetchedOneIsTakenIsTheOldOrTheNewWhole) {
    InetFake web;
    ASSERT_TRUE(web.start(ZEVRA_SOURCE_DIR)) << web.child.errors();
    start();
    cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_applets\",\"url_template\":\"" +
        web.url("/cat/manifest.json") + "\"");
    // Read from the daemon, so the test depends on no particular starting list.
    int64_t before = number_after(cmd("\"command\":\"list_applets\""), "generated_unix");
    const std::string sha(64, 'c');
    int mixed = 0;
    std::string first_mixed;
    for (int round = 0; round < 20; round++) {
        // Differs in every round, so this number alone tells which list an answer shows.
        const int64_t generated = 1800000000 + round;
        std::vector<std::string> rows;
        for (int i = 0; i < 40; i++) rows.push_back(row("a" + std::to_string(round) + "x" + std::to_string(i), 1, sha, 5));
        // Built by hand because manifest() always writes the same generated_unix.
        const std::string list = "{\"format\":1,\"generated_unix\":" + std::to_string(generated) + ",\"applets\":[" +
                                 [&] {
                                     std::string all;
                                     for (const std::string &r : rows) all += (all.empty() ? "" : ",") + r;
                                     return all;
                                 }() +
                                 "]}";
        ASSERT_TRUE(web.script("{\"/cat/manifest.json\":{\"body\":" + catalog_quoted(list) + "}}"));
        std::string l = cmd("\"command\":\"list_applets\",\"refresh\":true");
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(60000));
        // Asks without a pause, to hit the short moment when the fetched list is taken. The
        // refresh answer itself is judged first, as it may already show either list.
        for (;;) {
            const int64_t shown = number_after(l, "generated_unix");
            const bool is_new = shown == generated;
            // In round 3 the old number is 1800000002 and the new one 1800000003. An answer with
            // 1800000003 that still says "fetching" is mixed, and so is one with any third number.
            const bool whole = is_new ? has(l, "\"manifest_state\":\"ready\"") && has(l, "\"bundled\":false") &&
                                            number_after(l, "manifest_unix") > 0
                                      : shown == before;
            // Counted before the loop may end, because a mixed answer can be the very one that
            // first shows the new number. Only the first is kept for the message.
            if (!whole && mixed++ == 0) first_mixed = l.substr(0, 400);
            if (is_new || std::chrono::steady_clock::now() > end) break;
            l = cmd("\"command\":\"list_applets\"");
        }
        // Also catches the loop ending by its deadline with the new list never shown.
        ASSERT_EQ(number_after(l, "generated_unix"), generated) << l.substr(0, 400);
        // The list just taken is the old one for the next round.
        before = generated;
    }
    EXPECT_EQ(mixed, 0) << first_mixed;
    EXPECT_EQ(z.stop(), 0);
}

}  // namespace
