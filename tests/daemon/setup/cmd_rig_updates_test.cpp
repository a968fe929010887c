// The rig-file updates in a real zevrad over UDP, with our own web source on 127.0.0.1: newer rig
// files are downloaded but go in only on rig_update; a file in rigs-updates the station did not
// put there is left alone; the operator's own copy is kept or set aside; at start a file of a
// known hash is adopted, an update the shipped file caught up with steps aside and a waiting
// update is not installed; and a rig file replaced for the running radio opens it again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/daemon/core/catalog_station.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/scripted_radio_run.h"

namespace {

// One row of the rig list together with the text of the file it stands for. The tests fill it by
// position, so the order of the fields matters. The body itself does not go into the list, only
// its hash and size, so a row and the file served for it cannot disagree.
struct RigRow {
    std::string name;
    int version;
    std::string install_as, body, title, summary;
};

// The text fields are pasted in without JSON escaping, so name, install_as, title and summary must
// hold no quotes or backslashes. The body may hold anything, as it goes in as a hash and a length.
// The file name is built from name and version: alpha-100 at version 4 gives alpha-100-4.ini, the
// same name serve() uses for its path.
std::string row_json(const RigRow &r) {
    return "{\"name\":\"" + r.name + "\",\"version\":" + std::to_string(r.version) + ",\"file\":\"" + r.name +
           "-" + std::to_string(r.version) + ".ini\",\"sha256\":\"" + catalog_sha256_hex(r.body) +
           "\",\"bytes\":" + std::to_string(r.body.size()) + ",\"install_as\":\"" + r.install_as +
           "\",\"title\":\"" + r.title + "\",\"summary\":\"" + r.summary + "\"}";
}

std::string rig_list(const std::vector<RigRow> &rows) {
    std::string list;
    // The comma goes in front of every row but the first, so one row gives no comma and an empty
    // list stays valid JSON.
    for (const RigRow &r : rows) list += (list.empty() ? "" : ",") + row_json(r);
    // serve() counts on the text ending in exactly "]}" when it puts extra rows in.
    return "{\"format\":1,\"generated_unix\":1700000000,\"rigs\":[" + list + "]}";
}

class CmdRigUpdates : public CatalogStation {
protected:
    // Set before the test body runs, and so before its start(). The 1 makes it replace a value
    // already in the environment.
    void SetUp() override { setenv("ZEVRA_RIGS_DIR", shipped.path.c_str(), 1); }
    void TearDown() override {
        // The variable belongs to the whole test process, so without this it would carry over to
        // later tests and name a folder of a finished one.
        unsetenv("ZEVRA_RIGS_DIR");
        CatalogStation::TearDown();
    }
    // The web source serves the list (with extra rows put in as given) and each row's file.
    void serve(const std::vector<RigRow> &rows, const std::string &extra_rows = "") {
        std::string list = rig_list(rows);
        // Two characters from the end is just before the closing "]}", so the extra rows land
        // inside the array: [{a}]} becomes [{a},{extra}]}. The leading comma needs at least one
        // normal row before it. Extra rows get a place in the list but no file is served for them.
        if (!extra_rows.empty()) list.insert(list.size() - 2, "," + extra_rows);
        std::string script = "{\"/rigs/manifest.json\":{\"body\":" + catalog_quoted(list) + "}";
        for (const RigRow &r : rows)
            script += ",\"/rigs/" + r.name + "-" + std::to_string(r.version) +
                      ".ini\":{\"body\":" + catalog_quoted(r.body) + "}";
        // The brace added here closes the script opened above. A failed ASSERT leaves this helper
        // but not the test that called it.
        ASSERT_TRUE(web.script(script + "}"));
    }
    // Has to come before fetch_list(), which points the station at the address web.url() gives.
    void start_web() { ASSERT_TRUE(web.start(ZEVRA_SOURCE_DIR)) << web.child.errors(); }
    // The rig source pointed at the web source and its list fetched.
    std::string fetch_list() {
        cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_rigs\",\"url_template\":\"" +
            web.url("/rigs/manifest.json") + "\"");
        // The refresh is expected to answer at once with the fetch still running, so the finished
        // list has to be asked for again, this time without refresh so as not to start another
        // fetch.
        EXPECT_TRUE(
            has(cmd("\"command\":\"list_rig_updates\",\"refresh\":true"), "\"manifest_state\":\"fetching\""));
        return ask_until("\"command\":\"list_rig_updates\"", "\"manifest_state\":\"ready\"");
    }
    void put(const std::string &folder, const std::string &file, const std::string &text) {
        // The result is ignored because the folder may be there from an earlier put(). If it could
        // not be made, the write below fails instead. One level is created, so folder must be a
        // plain name.
        mkdir((tmp.path + "/" + folder).c_str(), 0755);
        ASSERT_TRUE(test_write_file(tmp.path + "/" + folder + "/" + file, text));
    }
    std::string in(const std::string &folder, const std::string &file) {
        return test_read_file(tmp.path + "/" + folder + "/" + file);
    }
    // The list's object of one rig file ("" when it is not shown).
    static std::string rig_of(const std::string &list, const std::string &file) {
        // The match includes the opening brace, so rig_file must be the first key of the object.
        // History entries start with hist_file and are not picked up by mistake.
        const size_t at = list.find("{\"rig_file\":\"" + file + "\"");
        // Cuts at the first closing brace, which holds as long as the object has no nested object
        // and no brace inside a text. The brace is kept, so a test can check which field comes
        // last.
        return at == std::string::npos ? "" : list.substr(at, list.find('}', at) - at + 1);
    }
    std::string update(const std::string &file, const std::string &action) {
        return cmd("\"command\":\"rig_update\",\"rig_file\":\"" + file + "\",\"action\":\"" + action + "\"");
    }
    // Tests compare this with the whole answer, so an added field or a changed order fails them as
    // well as a changed message.
    static std::string answer(const std::string &file, const std::string &message) {
        return "{\"type\":\"rig_update\",\"rig_file\":\"" + file + "\",\"message\":\"" + message + "\"}";
    }
    static std::string error(const std::string &text) {
        return "{\"type\":\"error\",\"error\":\"" + text + "\"}";
    }

    // Stands in for the folder of shipped rig files. It stays empty unless a test writes to it,
    // which is why the first test sees rig_shipped_version 0. As a member it exists before SetUp()
    // reads its path and outlives TearDown().
    TestTempDir shipped{"zevra-shipped"};
    InetFake web;
};

}  // namespace

// Newer versions are downloaded after a list and only shown; rig_update puts one in.
TEST_F(CmdRigUpdates, NothingGoesInByItselfAndInstallPutsItIn) {
    start_web();
    const RigRow alpha{"alpha-100",   4, "Alpha-100.ini", ";zevra: name=Alpha 100\n; four\n", "Alpha 100",
                       "Better split"};
    const RigRow beta{"beta-7", 2, "Beta-7.ini", ";zevra: name=Beta 7\n; two\n", "Beta 7", "New modes"};
    // Rows whose install name is missing or unsafe are refused and counted.
    const std::string sha = catalog_sha256_hex("x");
    // The hash and size are the true ones for "x", so the rest of the row is well formed and the
    // install name is what is left to refuse. An empty install_as leaves the key out altogether.
    const auto bad = [&sha](const std::string &name, const std::string &install_as) {
        return "{\"name\":\"" + name + "\",\"version\":1,\"file\":\"" + name + "-1.ini\",\"sha256\":\"" +
               sha + "\",\"bytes\":1" + (install_as.empty() ? "" : ",\"install_as\":\"" + install_as + "\"") +
               "}";
    };
    // Four different bad names: a reserved Windows device name, one with a path in it, a missing
    // one, and one that does not match its row. They make the rows=4 below, while alpha and beta
    // make rigs_listed 2.
    serve({alpha, beta}, bad("con", "con.ini") + "," + bad("b", "a/../b.ini") + "," + bad("delta", "") + "," +
                             bad("eps", "Other.ini"));
    // Has the install name of the beta row and is there before the start, with no updates.json
    // that mentions it.
    put("rigs-updates", "Beta-7.ini", "; the operator's own file, put there by hand\n");
    start();
    fetch_list();
    EXPECT_TRUE(wait_output("rigs_manifest_rows_refused rows=4")) << z.output();
    ASSERT_TRUE(wait_output("rig_file_fetched name=alpha-100 version=4")) << z.output();
    ASSERT_TRUE(wait_output("rig_file_fetched name=beta-7 version=2")) << z.output();
    // A single ready row satisfies this search, so the waits for both downloads above are what
    // make sure alpha's row is ready too.
    const std::string list = ask_until("\"command\":\"list_rig_updates\"", "\"rig_download\":\"ready\"");
    EXPECT_EQ(
        rig_of(list, "Alpha-100.ini"),
        "{\"rig_file\":\"Alpha-100.ini\",\"rig_name\":\"Alpha 100\",\"rig_author\":\"\",\"rig_status\":"
        "\"available\",\"rig_have_version\":0,\"rig_new_version\":4,\"rig_shipped_version\":0,\"rig_change\":"
        "\"Better split\",\"rig_in_use\":false,\"rig_from\":\"none\",\"rig_download\":\"ready\"}")
        << list;
    // At the top level rig_in_use is a file name, empty here as no radio is set, while inside a
    // row it is true or false.
    EXPECT_TRUE(has(list, "\"rig_in_use\":\"\",\"release_catalog\":false,\"rigs\":[")) << list;
    EXPECT_TRUE(has(list, "\"rigs_listed\":2,\"rigs_current\":0,\"rig_history\":[]}")) << list;
    EXPECT_EQ(in("rig-catalog", "alpha-100-4.ini"), alpha.body);
    EXPECT_FALSE(exists(tmp.path + "/rigs-updates/Alpha-100.ini")) << "downloaded, not installed";

    // None of these may change anything: the install after them must still find alpha available.
    // Beta is refused although its download is complete, because of the file already lying under
    // its name.
    run_cases(
        op,
        {
            {"\"command\":\"rig_update\",\"rig_file\":\"\",\"action\":\"install\"",
             {error("rig_update: 'rig_file' and 'action' (install, keep_mine, use_new) required")}},
            {"\"command\":\"rig_update\",\"rig_file\":\"Alpha-100.ini\",\"action\":\"zap\"",
             {error("rig_update: 'action' is install, keep_mine or use_new")}},
            {"\"command\":\"rig_update\",\"rig_file\":\"Nope.ini\",\"action\":\"install\"",
             {error("That rig file is not on the list from zevra.org. Check for updates first.")}},
            {"\"command\":\"rig_update\",\"rig_file\":\"Alpha-100.ini\",\"action\":\"keep_mine\"",
             {error("There is no copy of your own of Alpha 100 to keep.")}},
            {"\"command\":\"rig_update\",\"rig_file\":\"Alpha-100.ini\",\"action\":\"use_new\"",
             {error("Alpha 100 has no copy of your own to set aside.")}},
            {"\"command\":\"rig_update\",\"rig_file\":\"Beta-7.ini\",\"action\":\"install\"",
             {error(
                 "a file of that name in rigs-updates is not one the station put there; it was left alone")}},
        });
    EXPECT_EQ(in("rigs-updates", "Beta-7.ini"), "; the operator's own file, put there by hand\n");

    EXPECT_EQ(update("Alpha-100.ini", "install"), answer("Alpha-100.ini", "Alpha 100 version 4 is in."));
    EXPECT_EQ(in("rigs-updates", "Alpha-100.ini"), alpha.body);
    // The check stops after the hash because the install time that follows differs from run to
    // run.
    EXPECT_TRUE(has(in("rigs-updates", "updates.json"),
                    "{\"ru_format\":1,\"ru_installed\":[{\"ru_file\":\"Alpha-100.ini\",\"ru_version\":4,\"ru_"
                    "sha256\":\"" +
                        catalog_sha256_hex(alpha.body) + "\""));
    EXPECT_TRUE(wait_output("rig_update_installed rig_file=Alpha-100.ini version=4 in_use=false"))
        << z.output();
    const std::string after = cmd("\"command\":\"list_rig_updates\"");
    EXPECT_TRUE(has(rig_of(after, "Alpha-100.ini"), "\"rig_status\":\"updated\",\"rig_have_version\":4,"))
        << after;
    EXPECT_TRUE(has(rig_of(after, "Alpha-100.ini"), "\"rig_from\":\"update\",\"rig_updated_unix\":"))
        << after;
    // Alpha now counts as current, so rigs_current goes from 0 to 1; beta, whose install was
    // refused, does not count. The history entry is checked in two pieces to leave out the time
    // between them.
    EXPECT_TRUE(has(after,
                    "\"rigs_current\":1,\"rig_history\":[{\"hist_file\":\"Alpha-100.ini\",\"hist_name\":"
                    "\"Alpha 100\",\"hist_version\":4,"))
        << after;
    EXPECT_TRUE(has(after, "\"hist_what\":\"installed\",\"hist_note\":\"Better split\"}]")) << after;
    // Version 4 is in and 4 is the newest listed, so a second install has nothing to do.
    EXPECT_EQ(update("Alpha-100.ini", "install"), error("Alpha 100 has no update to install."));

    check_roles({{"\"command\":\"list_rig_updates\"", 1},
                 {"\"command\":\"rig_update\",\"rig_file\":\"Alpha-100.ini\",\"action\":\"install\"", 2}});
    EXPECT_EQ(z.stop(), 0);
}

// The operator's own copy: kept on keep_mine, set aside as -custom (then -custom-2) on use_new.
TEST_F(CmdRigUpdates, OwnCopyIsKeptOrSetAside) {
    start_web();
    const RigRow v3{"gamma-9", 3, "Gamma-9.ini", ";zevra: name=Gamma 9\n; three\n", "Gamma 9", "Three"};
    serve({v3});
    put("rigs", "Gamma-9.ini", ";zevra: name=Gamma 9\n; mine\n");
    start();
    const std::string list = fetch_list();
    EXPECT_TRUE(has(rig_of(list, "Gamma-9.ini"), "\"rig_status\":\"own_copy\",\"rig_have_version\":0,"))
        << list;
    // Unlike alpha in the test above, a rig with an own copy is not downloaded ahead. That is why
    // use_new further down needs two presses.
    EXPECT_TRUE(has(rig_of(list, "Gamma-9.ini"), "\"rig_from\":\"station\",\"rig_download\":\"none\"}"))
        << list;

    EXPECT_EQ(
        update("Gamma-9.ini", "keep_mine"),
        answer("Gamma-9.ini", "Your own Gamma 9 stays in use. A newer version than 3 will be shown again."));
    const std::string kept = cmd("\"command\":\"list_rig_updates\"");
    EXPECT_TRUE(has(rig_of(kept, "Gamma-9.ini"), "\"rig_status\":\"own_kept\",")) << kept;
    // The kept version is the last field and shows up once a choice is recorded; before that the
    // object ended with rig_download. With 3 recorded, version 4 is the first to be offered again.
    EXPECT_TRUE(has(rig_of(kept, "Gamma-9.ini"), "\"rig_kept_version\":3}")) << kept;
    EXPECT_TRUE(has(kept, "\"hist_what\":\"kept_own\"")) << kept;

    // An earlier keep_mine does not block use_new. The first press starts the download and moves
    // nothing; the same command installs once the file is ready.
    EXPECT_EQ(update("Gamma-9.ini", "use_new"),
              answer("Gamma-9.ini", "Downloading Gamma 9 version 3. Press again once it is in."));
    ASSERT_TRUE(wait_output("rig_file_fetched name=gamma-9 version=3")) << z.output();
    ask_until("\"command\":\"list_rig_updates\"", "\"rig_download\":\"ready\"");
    EXPECT_EQ(update("Gamma-9.ini", "use_new"),
              answer("Gamma-9.ini", "Gamma 9 version 3 is in. Your copy is kept as Gamma-9-custom.ini."));
    // Only the name line changes, so the two files can be told apart by name and the operator's
    // own content is kept.
    EXPECT_EQ(in("rigs", "Gamma-9-custom.ini"), ";zevra: name=Gamma 9 (custom)\n; mine\n");
    EXPECT_FALSE(exists(tmp.path + "/rigs/Gamma-9.ini"));
    EXPECT_EQ(in("rigs-updates", "Gamma-9.ini"), v3.body);
    EXPECT_TRUE(
        has(cmd("\"command\":\"list_rig_updates\""),
            "\"hist_what\":\"own_moved\",\"hist_note\":\"Your copy is kept as Gamma-9-custom.ini.\""));

    // A new own copy against the next version: the first custom name is taken, so number 2.
    const RigRow v4{"gamma-9", 4, "Gamma-9.ini", ";zevra: name=Gamma 9\n; four\n", "Gamma 9", "Four"};
    serve({v4});
    // This copy has no name line, unlike the first. The custom file is therefore expected to gain
    // one, made from the file name: "Gamma-9 (custom)" and not "Gamma 9 (custom)".
    put("rigs", "Gamma-9.ini", "; mine again\n");
    cmd("\"command\":\"list_rig_updates\",\"refresh\":true");
    // Waits for the version number and not for the ready state, since the list with version 3 was
    // already ready and could satisfy that too soon.
    ask_until("\"command\":\"list_rig_updates\"", "\"rig_new_version\":4");
    EXPECT_EQ(update("Gamma-9.ini", "use_new"),
              answer("Gamma-9.ini", "Downloading Gamma 9 version 4. Press again once it is in."));
    ASSERT_TRUE(wait_output("rig_file_fetched name=gamma-9 version=4")) << z.output();
    ask_until("\"command\":\"list_rig_updates\"", "\"rig_download\":\"ready\"");
    EXPECT_EQ(update("Gamma-9.ini", "use_new"),
              answer("Gamma-9.ini", "Gamma 9 version 4 is in. Your copy is kept as Gamma-9-custom-2.ini."));
    EXPECT_EQ(in("rigs", "Gamma-9-custom-2.ini"), ";zevra: name=Gamma-9 (custom)\n; mine again\n");
    EXPECT_EQ(in("rigs-updates", "Gamma-9.ini"), v4.body);
    EXPECT_EQ(z.stop(), 0);
}

// At start: a file whose hash the release catalog lists is adopted, an unknown one is left, an
// update the shipped file caught up with steps aside, and a waiting update is not installed.
TEST_F(CmdRigUpdates, StartAdoptsKnownFilesAndStepsAside) {
    const std::string d5 = ";zevra: name=Delta 1\n; five\n", e3 = "; eps three\n", e4 = "; eps four\n";
    const std::string t2 = "; theta two\n";
    // The list comes with the release here, and no web source is started, so all that happens at
    // start rests on files on disk. Zeta and Theta are left out of it on purpose.
    ship("rigs.json", rig_list({{"delta-1", 5, "Delta-1.ini", d5, "Delta 1", ""},
                                {"eps-2", 4, "Eps-2.ini", e4, "Eps 2", ""}}));
    put("rigs-updates", "Delta-1.ini", d5);
    put("rigs-updates", "Zeta.ini", "; nobody knows this one\n");
    put("rigs-updates", "Eps-2.ini", e3);
    // The same bytes as the catalog's version 4, so the shipped file is known to be newer than the
    // installed version 3.
    ASSERT_TRUE(test_write_file(shipped.path + "/Eps-2.ini", e4));
    // The waiting update's file is present and its hash matches the record below, so a missing
    // download cannot be the reason it stays out.
    put("rig-catalog", "theta-2.ini", t2);
    // The state of an earlier run, written by hand: Eps-2 installed at version 3 and Theta pending
    // at version 2. Delta-1 and Zeta are not mentioned, so the station has to judge them by their
    // hash alone.
    put("rigs-updates", "updates.json",
        "{\"ru_format\":1,\"ru_installed\":[{\"ru_file\":\"Eps-2.ini\",\"ru_version\":3,\"ru_sha256\":\"" +
            catalog_sha256_hex(e3) +
            "\",\"ru_unix\":1,\"ru_note\":\"\"}],\"ru_pending\":[{\"ru_file\":\"Theta.ini\","
            "\"ru_version\":2,\"ru_sha256\":\"" +
            catalog_sha256_hex(t2) + "\",\"ru_unix\":1,\"ru_note\":\"\"}],\"ru_kept\":[],\"ru_history\":[]}");
    start();
    EXPECT_TRUE(wait_output("rig_update_adopted rig_file=Delta-1.ini version=5")) << z.output();
    EXPECT_TRUE(wait_output("rig_update_stepped_aside rig_file=Eps-2.ini version=3 shipped_version=4"))
        << z.output();
    EXPECT_FALSE(exists(tmp.path + "/rigs-updates/Eps-2.ini"));
    EXPECT_FALSE(exists(tmp.path + "/rigs-updates/Theta.ini"))
        << "a waiting update is not installed by itself";
    EXPECT_EQ(in("rigs-updates", "Zeta.ini"), "; nobody knows this one\n");
    EXPECT_EQ(in("rigs-updates", "Delta-1.ini"), d5);
    const std::string list = cmd("\"command\":\"list_rig_updates\"");
    EXPECT_TRUE(has(list, "\"bundled\":true")) << list;
    EXPECT_TRUE(has(list, "\"release_catalog\":true")) << list;
    EXPECT_TRUE(has(rig_of(list, "Delta-1.ini"), "\"rig_status\":\"updated\",\"rig_have_version\":5,"))
        << list;
    // The history gives version 4, the shipped one now in force, and not the 3 that stepped aside.
    EXPECT_TRUE(has(
        list, "\"rig_history\":[{\"hist_file\":\"Eps-2.ini\",\"hist_name\":\"Eps 2\",\"hist_version\":4,"))
        << list;
    EXPECT_TRUE(has(list, "\"hist_what\":\"stepped_aside\"")) << list;
    EXPECT_EQ(z.stop(), 0);
    // Read after the station has stopped, so this is the state it leaves for the next start. Eps-2
    // is gone from the installed list, Delta-1 has taken its place, and the pending Theta is
    // dropped.
    const std::string state = in("rigs-updates", "updates.json");
    EXPECT_TRUE(has(state, "\"ru_installed\":[{\"ru_file\":\"Delta-1.ini\",\"ru_version\":5,")) << state;
    EXPECT_TRUE(has(state, "\"ru_pending\":[],")) << state;
    // An unknown file is not recorded, so it is not taken for one the station put there.
    EXPECT_FALSE(has(state, "Zeta.ini")) << state;
}

// A rig file replaced for the radio in use: the radio is opened again with it.
TEST_F(CmdRigUpdates, ReplacedFileOfTheRunningRadioReopensIt) {
    // Started before the station is told of it, as set_rig needs its port.
    ScriptedRadio radio;
    ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR)) << radio.output();
    start_web();
    const std::string mine = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
    // The update is the working file plus one comment line, so its hash differs but the scripted
    // radio can still be driven with it. The title is empty, and the messages below say "scripted"
    // instead.
    const RigRow v2{"scripted", 2, "scripted.ini", mine + "; version 2\n", "", "Two"};
    serve({v2});
    put("rigs", "scripted.ini", mine);
    start();
    ASSERT_TRUE(wait_output("rig_thread_create")) << z.output();
    // The file is given by bare name, without a folder. That lets the same setting lead to another
    // file later, when the own copy has moved out of the way.
    const std::string set = cmd("\"command\":\"set_rig\",\"kind\":\"omnirig\",\"device\":\"" + radio.port +
                                "\",\"ini\":\"scripted.ini\"");
    ASSERT_TRUE(has(set, "\"type\":\"rig_set\"")) << set << z.output();
    const std::string list = fetch_list();
    EXPECT_TRUE(has(list, "\"rig_in_use\":\"scripted.ini\"")) << list;
    EXPECT_TRUE(has(rig_of(list, "scripted.ini"), "\"rig_status\":\"own_copy\",")) << list;
    EXPECT_TRUE(has(rig_of(list, "scripted.ini"), "\"rig_in_use\":true,")) << list;
    EXPECT_EQ(update("scripted.ini", "use_new"),
              answer("scripted.ini", "Downloading scripted version 2. Press again once it is in."));
    ASSERT_TRUE(wait_output("rig_file_fetched name=scripted version=2")) << z.output();
    ask_until("\"command\":\"list_rig_updates\"", "\"rig_download\":\"ready\"");
    // The reopening is part of this answer because the file is in use; the same action in the
    // gamma test ends after the name of the kept copy.
    EXPECT_EQ(update("scripted.ini", "use_new"),
              answer("scripted.ini",
                     "scripted version 2 is in. Your copy is kept as scripted-custom.ini. The radio "
                     "was opened again with it."));
    EXPECT_TRUE(wait_output("rig_reopened kind=omnirig")) << z.output();
    EXPECT_TRUE(wait_output("rig_update_installed rig_file=scripted.ini version=2 in_use=true"))
        << z.output();
    EXPECT_EQ(in("rigs-updates", "scripted.ini"), v2.body);
    // No second set_rig was sent: the name stored earlier now resolves to the folder of updates,
    // since rigs no longer holds a scripted.ini.
    EXPECT_TRUE(has(cmd("\"command\":\"get_rig\""), "/rigs-updates/scripted.ini\""))
        << "the stored name now finds the update";
    EXPECT_EQ(z.stop(), 0);
}
