/*
 * Writes the cases to a temporary file, one per line, feeds it to the Python script on standard
 * input and collects the lines it prints.
 */
#include "tests/support/msv_oracle_run.h"

#include <cstdio>

#include "tests/support/test_temp.h"

std::vector<std::string> msv_oracle_run(const std::string &source_dir, const std::vector<std::string> &cases) {
    TestTempDir dir("zevra-msv-oracle");
    std::string in_path = dir.path + "/cases";
    std::string text;
    // A newline ends a case, so a case must not contain one.
    for (const auto &c : cases) text += c + "\n";
    if (!test_write_file(in_path, text)) return {};
    std::string cmd = "python3 " + source_dir + "/tests/support/msv_oracle.py " + source_dir +
                      "/daemon/inet/msv_labels.h < " + in_path;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return {};
    std::vector<std::string> answers;
    // An answer must fit in 511 bytes with its line end to come back as one entry.
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string a(line);
        while (!a.empty() && (a.back() == '\n' || a.back() == '\r')) a.pop_back();
        answers.push_back(a);
    }
    pclose(p);
    return answers;
}
