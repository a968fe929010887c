// BlueZ stood in for by tests/support/ble_mock.py: a private dbus-daemon with python-dbusmock's
// bluez5 template and a MeshCore board's UART service. The test points the system bus at it
// (DBUS_SYSTEM_BUS_ADDRESS) while it runs. Single-threaded use; stopped with its bus when it goes.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

struct BleMock {
    static constexpr const char *kBoard =
        "C0:FF:EE:00:00:01";  // "MeshCore-Zevra", the board with the service
    TestTempDir dir{"zevra-blemock"};
    TestChild child;
    std::string bus;  // the private bus's address

    // Why the mock cannot run here (no dbus-daemon, no python-dbusmock), or empty.
    static std::string missing();
    // Starts the mock with the extra switches (--mtu N, --no-service, --pin 123456, --bridge PORT,
    // --name NAME)
    // and points DBUS_SYSTEM_BUS_ADDRESS at its bus; true once it is ready.
    bool start(const std::string &source_dir, const std::vector<std::string> &args = {});
    ~BleMock();
    // One control line ("tx 01ab", "disconnect", "remove", "vanish"); false when the FIFO cannot be written.
    bool control(const std::string &line);
    // The output lines that begin with text, that text cut off.
    std::vector<std::string> lines(const std::string &text) const;
    // True once at least n output lines begin with text, within timeout_ms.
    bool wait_count(const std::string &text, size_t n, int timeout_ms) const;
    std::string output() const { return child.output(); }
};
