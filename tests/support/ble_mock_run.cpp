#include "tests/support/ble_mock_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "common/platform.h"

std::string BleMock::missing() {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) return "dbus-daemon is not installed";
    if (std::system("/usr/bin/python3 -c 'import dbusmock, gi' >/dev/null 2>&1") != 0)
        return "python3-dbusmock is not installed";
    return "";
}

bool BleMock::start(const std::string &source_dir, const std::vector<std::string> &args) {
    std::vector<std::string> all = {source_dir + "/tests/support/ble_mock.py", "--dir", dir.path};
    all.insert(all.end(), args.begin(), args.end());
    TestChildOptions o;
    o.own_group = true;
    if (!child.start("/usr/bin/python3", all, dir.path, o)) return false;
    if (!wait_count("bus ", 1, test_wait_ms(15000))) return false;
    bus = lines("bus ")[0];
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
    return true;
}

BleMock::~BleMock() {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    child.stop_group();
}

bool BleMock::control(const std::string &line) {
    const int fd = open((dir.path + "/control").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    const std::string text = line + "\n";
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

std::vector<std::string> BleMock::lines(const std::string &text) const {
    std::istringstream in(child.output());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(text, 0) == 0) out.push_back(line.substr(text.size()));
    return out;
}

bool BleMock::wait_count(const std::string &text, size_t n, int timeout_ms) const {
    const uint64_t until = platform_raw_ms() + uint64_t(timeout_ms);
    while (lines(text).size() < n) {
        if (platform_raw_ms() > until) return false;
        platform_sleep_us(10000);
    }
    return true;
}
