/*
 * Runs the companion script as a child process and talks to it in two ways: commands go in through
 * the FIFO beside its port, and results are read from the child's collected output. start must
 * come first, since it sets the port that control builds the FIFO's name from.
 */
#include "tests/support/scripted_companion_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "common/platform.h"

bool ScriptedCompanion::start(const std::string &source_dir, const std::vector<std::string> &args) {
    port = dir.path + "/radio";
    std::vector<std::string> all = {source_dir + "/tests/support/scripted_companion.py", "--port",
                                    port};
    all.insert(all.end(), args.begin(), args.end());
    TestChildOptions o;
    o.own_group = true;
    if (!child.start("/usr/bin/python3", all, dir.path, o)) return false;
    return child.wait_for_output("ready", test_wait_ms(15000));
}

bool ScriptedCompanion::control(const std::string &line) {
    // With O_NONBLOCK, opening a FIFO that nobody reads fails at once instead of hanging the test.
    const int fd = open((port + ".ctl").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    const std::string text = line + "\n";
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

size_t ScriptedCompanion::count(const std::string &text) const {
    std::istringstream in(child.output());
    size_t n = 0;
    // rfind from position 0 can match only at the line's beginning, so text further along does not
    // count.
    for (std::string line; std::getline(in, line);) n += line.rfind(text, 0) == 0 ? 1 : 0;
    return n;
}

bool ScriptedCompanion::wait_count(const std::string &text, size_t n, int timeout_ms) const {
    const uint64_t until = platform_raw_ms() + uint64_t(timeout_ms);
    // Counting comes before the deadline check, so lines already there succeed even with a timeout
    // of 0.
    while (count(text) < n) {
        if (platform_raw_ms() > until) return false;
        platform_sleep_us(10000);
    }
    return true;
}
