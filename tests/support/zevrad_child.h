// Runs the real zevrad as a child process for tests: its own data folder (ZEVRA_DATA_DIR, so the
// station database is <folder>/zevra.db), a control port on 127.0.0.1, no web bridge, and its
// output captured in a file of that folder. Stopped with SIGTERM (and reaped) by stop() or the
// destructor. Single-threaded use; the test owns the data folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A UDP port of 127.0.0.1 that was free a moment ago.
uint16_t test_free_udp_port();

struct ZevradChild {
  pid_t pid = -1;
  std::string out_path;

  // Starts program (tests pass ZEVRA_BIN_DIR "/zevrad") with --port port --local-only --ws 0
  // --no-log-file and the extra arguments.
  bool start(const std::string& program, const std::string& data_dir, uint16_t port,
             const std::vector<std::string>& extra = {});
  // Everything the child has written so far (stdout and stderr).
  std::string output() const;
  // True once text appears in the output within timeout_ms.
  bool wait_for_output(const std::string& text, int timeout_ms) const;
  // SIGTERM and wait: the exit code, or -1 when it did not exit normally.
  int stop();
  ~ZevradChild() { stop(); }
};
