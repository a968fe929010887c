// The form library commands in a real zevrad over UDP: the forms archive is downloaded from our
// own web source (ZEVRA_FORM_LIBRARY_URL) into the data folder and read back in chunks; a page
// that is not a zip archive is refused and the archive in hand kept; a restarted station still
// offers the archive it has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/daemon/core/catalog_station.h"

namespace {

using CmdFormLibrary = CatalogStation;

TEST_F(CmdFormLibrary, ArchiveIsDownloadedReadInChunksAndKeptAgainstAPage) {
    InetFake web;
    ASSERT_TRUE(web.start(ZEVRA_SOURCE_DIR)) << web.child.errors();
    // 4 + 50000 bytes that begin as a zip file does.
    ASSERT_TRUE(web.script(R"({"/forms.zip": {"body": "PK\u0003\u0004", "repeat_body": 12501}})"));
    setenv("ZEVRA_FORM_LIBRARY_URL", web.url("/forms.zip").c_str(), 1);
    start();
    EXPECT_TRUE(has(cmd("\"command\":\"get_form_library\""),
                    "{\"type\":\"form_library\",\"fetch_state\":\"none\",\"archive_bytes\":0,\"archive_unix\":0}"));
    EXPECT_TRUE(has(cmd("\"command\":\"fetch_form_library\""), "\"fetch_state\":\"fetching\""));
    const std::string ready = ask_until("\"command\":\"get_form_library\"", "\"fetch_state\":\"ready\"");
    EXPECT_TRUE(has(ready, "\"archive_bytes\":50004,\"archive_unix\":")) << ready;
    EXPECT_TRUE(wait_output("form_library_fetched bytes=50004")) << z.output();
    run_cases(op, {
        {"\"command\":\"get_form_library\",\"length\":45001",
         {"\"chunk_offset\":0,\"chunk_bytes\":45000,\"chunk_b64\":\"UEsDBFBLAwRQSwME"}},
        {"\"command\":\"get_form_library\",\"offset\":45000,\"length\":45000",
         {"\"chunk_offset\":45000,\"chunk_bytes\":5004,"}},
        {"\"command\":\"get_form_library\",\"offset\":50004,\"length\":10",
         {"\"chunk_offset\":50004,\"chunk_bytes\":0,\"chunk_b64\":\"\"}"}},
        {"\"command\":\"get_form_library\",\"offset\":50005,\"length\":10",
         {"get_form_library: 'offset' is outside the archive"}},
    });

    // An HTML page in its place is refused; the archive in hand stays readable.
    ASSERT_TRUE(web.script(R"({"/forms.zip": {"body": "<html>sign in first</html>"}})"));
    cmd("\"command\":\"fetch_form_library\"");
    const std::string failed = ask_until("\"command\":\"get_form_library\"", "\"fetch_state\":\"failed\"");
    EXPECT_TRUE(has(failed, "\"fetch_error\":\"download failed: what the server sent is not a zip archive\","
                            "\"archive_bytes\":50004"))
        << failed;
    EXPECT_TRUE(has(cmd("\"command\":\"get_form_library\",\"length\":4"), "\"chunk_b64\":\"UEsDBA==\""));
    ASSERT_TRUE(web.script(R"({"/forms.zip": {"status": 503, "body": "busy"}})"));
    cmd("\"command\":\"fetch_form_library\"");
    EXPECT_TRUE(has(ask_until("\"command\":\"get_form_library\"", "\"fetch_state\":\"failed\""),
                    "download failed: the server answered HTTP 503"));
    EXPECT_EQ(z.stop(), 0);

    // A restarted station offers the archive it has.
    ASSERT_TRUE(z.start(std::string(ZEVRA_BIN_DIR) + "/zevrad", tmp.path, port,
                        {"--db", db, "--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}));
    ASSERT_TRUE(op.sign_in(port)) << z.output();
    EXPECT_TRUE(has(cmd("\"command\":\"get_form_library\""), "\"fetch_state\":\"ready\",\"archive_bytes\":50004"));
    EXPECT_EQ(z.stop(), 0);
}

}  // namespace
