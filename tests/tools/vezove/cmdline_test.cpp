// The zevra-vezove program run as a child: its command line, exit statuses and messages, how it
// finds the log and its rotations, and --since.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/vezove/vezove_harness.h"

namespace {

// The help cases compare this with the whole of standard output, so a change of wording or spacing
// in the program's help must be made here as well. The pieces are joined with nothing between
// them; a line of the help ends only where \n stands.
const char *k_usage =
    "zevra-logsum: say in plain words what happened in an Zevra log.\n\nUsage: zevra-logsum [LOG | FOLDER] "
    "[options]\n       zevra-logsum A.log B.log\n\n  LOG       the zevrad.log file (or a folder that holds it). "
    "Without it the\n            default place is read:\n              Windows  %APPDATA%\\zevra\\zevrad.log\n     "
    "         macOS    ~/Library/Application Support/zevra/zevrad.log\n              Linux    "
    "~/.local/share/zevra/zevrad.log\n            Older rotations beside it (zevrad.log.3, .2, .1) are read "
    "first.\n\n  --since SECONDS   only the last SECONDS seconds of the newest run\n  --since run N     only run N "
    "and the runs after it\n  --json            the same facts for a program to read\n  --events          every "
    "event the log holds, with counts\n  --cat             the radio control traffic as a timeline: each query "
    "sent, the\n                    reply, whether it was valid, input the radio sent unasked, the\n               "
    "     port's lines and the key commands (needs a log recorded with\n                    Settings > Debugging > "
    "Record radio control traffic)\n  --pair A B        two stations' logs together (also: name two logs). "
    "Their\n                    clocks are lined up from the air, then one timeline of\n                    what "
    "each keyed and whether the other decoded it, and\n                    the link each way over time\n  --help "
    "           this text\n\nSend the whole log file with a problem report; this summary only helps you read "
    "it.\n";

// A log of one run with one line at t, ended at end_t.
std::string small_log(double t, double end_t) { return one_run({line_at(t, "info", "log_file_open path=x")}, end_t); }

}  // namespace

// Arguments are taken from left to right and the first one that settles the matter wins: --bogus
// before --help is an error, --help before --bogus prints the help, and a third log name is
// refused before the --help behind it is seen. Status 1 stands for a command line that cannot be
// used, 2 for a log that cannot be read. The word after --since is taken as its value even with a
// leading dash, so -5 is a bad number and not an unknown option, while a lone - is an ordinary
// file name.
TEST(VezoveCommandLine, UsageErrorsAndWhatWinsFirst) {
    // Both streams are compared whole, so an empty string in a row demands that nothing was
    // printed there.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--version"}, 0, "zevra-logsum 1\n", ""},
        {{"--help"}, 0, k_usage, ""},
        {{"-h"}, 0, k_usage, ""},
        {{"/?"}, 0, k_usage, ""},
        {{"--bogus", "--help"}, 1, "", "zevra-logsum: unknown option --bogus (try --help)\n"},
        {{"--help", "--bogus"}, 0, k_usage, ""},
        {{"--since"}, 1, "", "zevra-logsum: --since needs SECONDS or \"run N\"\n"},
        {{"--since", "run"}, 1, "", "zevra-logsum: --since run needs a run number (1, 2, ...)\n"},
        {{"--since", "run", "0"}, 1, "", "zevra-logsum: --since run needs a run number (1, 2, ...)\n"},
        {{"--since", "0"}, 1, "", "zevra-logsum: --since needs a number of seconds above 0\n"},
        {{"--since", "soon"}, 1, "", "zevra-logsum: --since needs a number of seconds above 0\n"},
        {{"--since", "-5"}, 1, "", "zevra-logsum: --since needs a number of seconds above 0\n"},
        {{"a.log", "b.log", "c.log", "--help"}, 1, "", "zevra-logsum: at most two logs can be named (try --help)\n"},
        {{"--pair", "a.log"}, 1, "", "zevra-logsum: --pair needs two logs\n"},
        {{"--pair"}, 1, "", "zevra-logsum: --pair needs two logs\n"},
        {{"/no/such/zevrad.log"}, 2, "",
         "zevra-logsum: cannot read /no/such/zevrad.log\nName the log file on the command line, or run zevrad once so "
         "it writes one.\n"},
        {{"-"}, 2, "",
         "zevra-logsum: cannot read -\nName the log file on the command line, or run zevrad once so it writes one.\n"},
        {{"/no/such/a.log", "/no/such/b.log"}, 2, "", "zevra-logsum: cannot read /no/such/a.log\n"},
    };
    for (const auto &c : cases) {
        const LogsumRun r = logsum_run(c.args);
        // The rows have no names; the joined arguments tell which one failed.
        std::string args;
        for (const std::string &a : c.args) args += a + " ";
        EXPECT_EQ(r.status, c.status) << args;
        EXPECT_EQ(r.out, c.out) << args;
        EXPECT_EQ(r.err, c.err) << args;
    }
}

// The four files have the same content, so their order shows only in the "files" list. Each counts
// as three lines, the one given to small_log and two that one_run adds, which makes 4 x 3 = 12.
TEST(VezoveCommandLine, RotationsAreReadOldestFirst) {
    TestTempDir dir("zevra-vezove");
    const std::string log = dir.path + "/zevrad.log";
    for (const char *suffix : {".3", ".2", ".1", ""}) ASSERT_TRUE(test_write_file(log + suffix, small_log(1, 2)));
    const std::string all = "\"files\":[\"" + log + ".3\",\"" + log + ".2\",\"" + log + ".1\",\"" + log + "\"]";
    // Naming the log and naming its folder must find the same four files.
    for (const std::string &name : {log, dir.path}) {
        const LogsumRun r = logsum_run({name, "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(all), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"lines\":12,"), std::string::npos) << r.out;
    }
    // A rotation named directly is read alone, without its older or newer neighbours.
    const LogsumRun second = logsum_run({log + ".2", "--json"});
    EXPECT_NE(second.out.find("\"files\":[\"" + log + ".2\"]"), std::string::npos) << second.out;
    // Both --json and --events: the JSON summary.
    EXPECT_EQ(logsum_run({"--events", log, "--json"}).out.rfind("{\"tool\":\"zevra-logsum\",\"format\":1,", 0), 0u);
    // rfind with position 0 can match only at the start of the text, so a result of 0 means
    // "begins with".
    EXPECT_EQ(logsum_run({"--events", log}).out.rfind("count  first", 0), 0u);
    TestTempDir empty("zevra-vezove");
    const LogsumRun none = logsum_run({empty.path});
    EXPECT_EQ(none.status, 2);
    // For a folder without a log the message names the folder itself. Just the first line is
    // compared here; the advice after it is covered by the usage cases.
    EXPECT_EQ(none.err.rfind("zevra-logsum: cannot read " + empty.path + "\n", 0), 0u) << none.err;
}

// The places are tried in order: ZEVRA_DATA_DIR, which holds zevrad.log directly, then
// XDG_DATA_HOME with a zevra folder below it. A variable set to nothing is passed over like one
// that is not set.
TEST(VezoveCommandLine, DefaultLogIsInTheDataFolder) {
    TestTempDir dir("zevra-vezove");
    ASSERT_TRUE(test_write_file(dir.path + "/zevrad.log", small_log(1, 2)));
    const LogsumRun r = logsum_run({"--json"}, {"ZEVRA_DATA_DIR=" + dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"files\":[\"" + dir.path + "/zevrad.log\"]"), std::string::npos) << r.out;
    // No log exists under xdg, so the path in the error message is what shows where the program
    // looked.
    const LogsumRun xdg = logsum_run({"--json"}, {"ZEVRA_DATA_DIR=", "XDG_DATA_HOME=" + dir.path + "/xdg"});
    EXPECT_EQ(xdg.status, 2);
    EXPECT_EQ(xdg.err.rfind("zevra-logsum: cannot read " + dir.path + "/xdg/zevra/zevrad.log\n", 0), 0u) << xdg.err;
    // Looking for the log must not leave one with content behind.
    EXPECT_FALSE(test_read_file(dir.path + "/xdg/zevra/zevrad.log").size());
    // With HOME empty too there is no path to try, so this is status 1, as for an unusable command
    // line, and not the 2 of a log that cannot be read.
    const LogsumRun nowhere = logsum_run({}, {"ZEVRA_DATA_DIR=", "XDG_DATA_HOME=", "HOME="});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(nowhere.err,
              "zevra-logsum: cannot work out where zevrad.log is; name the file on the command line.\n");
}

TEST(VezoveCommandLine, SinceCountsTheLastSecondsOrTheLastRuns) {
    TestTempDir dir("zevra-vezove");
    const std::string log = dir.path + "/zevrad.log";
    // Two runs; the newest lasts 300 s with a line at 100 s and one at 250 s.
    ASSERT_TRUE(test_write_file(log, small_log(5, 20) + one_run({line_at(100, "info", "log_file_open path=x"),
                                                                  line_at(250, "info", "run_started pid=1")},
                                                                 300)));
    // 600 s is longer than the newest run's 300 s, so all of that run counts, but the window does
    // not reach back into the run before: log_file_open stands once in each run and is still
    // counted as 1.
    const LogsumRun whole = logsum_run({log, "--since", "600", "--events"});
    EXPECT_NE(whole.out.find("1/0/0      system    log_file_open\n"), std::string::npos) << whole.out;
    EXPECT_NE(whole.out.find("1/0/0      system    run_started\n"), std::string::npos) << whole.out;
    // The window is measured back from the end of the newest run: 300 - 100 = 200, so the line at
    // 100 s falls out and the one at 250 s stays.
    const LogsumRun last = logsum_run({log, "--since", "100", "--events"});
    EXPECT_EQ(last.out.find("log_file_open"), std::string::npos) << last.out;
    EXPECT_NE(last.out.find("run_started"), std::string::npos) << last.out;
    const LogsumRun text = logsum_run({log, "--since", "100"});
    EXPECT_NE(text.out.find("Only the part you asked for (--since) is counted below.\n"), std::string::npos);
    // The summary still lists a run that was left out, with its length (20 s, the end time given
    // to small_log), so the reader can see that the log holds more than was counted.
    EXPECT_NE(text.out.find("  Run 1: started 2024-03-01 10:00:00 UTC, ran 20 s; left out by --since.\n"),
              std::string::npos)
        << text.out;
    // A run number past the last one is no usage error, unlike run 0: the status is 0 and no event
    // is listed.
    const LogsumRun beyond = logsum_run({log, "--since", "run", "3", "--events"});
    EXPECT_EQ(beyond.status, 0);
    EXPECT_EQ(beyond.out.find("log_file_open"), std::string::npos) << beyond.out;
    // A run the log does not hold: the verdict says nothing was counted, not that all went well.
    const LogsumRun missing = logsum_run({log, "--since", "run", "5"});
    EXPECT_EQ(missing.status, 0);
    // The advice gives the range the log really holds, here 1 to 2, so it follows from the two
    // runs written above.
    EXPECT_NE(missing.out.find("VERDICT\n  This log holds 2 runs, so --since run 5 leaves nothing of it to count: ask\n"
                               "  for a run it holds (--since run 1 to 2).\n"),
              std::string::npos)
        << missing.out;
    EXPECT_EQ(missing.out.find("No problem found"), std::string::npos) << missing.out;
}
