// Runs the independent mail-server oracle (tests/support/msv_oracle.py, python3-cryptography) on
// a batch of cases and returns its answers, one per case ("error" where it could give none; an
// empty list when python3 could not run). Cases and answers are described in the script.
// Single-threaded use; the script reads the station's label header from the source tree.
#pragma once

#include <string>
#include <vector>

// source_dir: the repository (tests pass ZEVRA_SOURCE_DIR).
std::vector<std::string> msv_oracle_run(const std::string &source_dir, const std::vector<std::string> &cases);
