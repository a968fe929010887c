// The crypto commands in a real zevrad over UDP: provisioning is refused with its code at every
// role, the capability report says encryption is unavailable, and each command keeps its role.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/core/command_station.h"

using CmdCrypto = CommandStation;

TEST_F(CmdCrypto, ProvisioningIsRefusedAndTheStatusSaysUnavailable) {
    start();
    // A well-formed 32-byte key is refused all the same.
    const std::string key = "\"key\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\"";
    run_cases(
        op,
        {
            {"\"command\":\"crypto_add_psk\",\"key_id\":7," + key,
             {"{\"type\":\"error\",\"error\":\"crypto_add_psk: encryption is not available in this build\","
              "\"code\":\"encryption_unavailable\"}"}},
            {"\"command\":\"crypto_add_peer_cert\",\"callsign\":\"N0BBB\",\"cert\":\"MIIB\"",
             {"\"error\":\"crypto_add_peer_cert: encryption is not available in this build\"",
              "\"code\":\"encryption_unavailable\""}},
            {"\"command\":\"crypto_add_psk\",\"key\":\"x\"", {"\"code\":\"missing_required\""}},
            {"\"command\":\"get_crypto_status\"",
             {"{\"type\":\"crypto_status\",\"available\":false,\"reason\":\"encryption is not available "
              "in this build\",\"identity\":false,\"can_encrypt\":false,\"group_key_ids\":[],\"peers\":[]}"}},
        });
    EXPECT_TRUE(has(without_session("\"command\":\"get_crypto_status\""), "\"code\":\"unauthorized\""));
}

TEST_F(CmdCrypto, ProvisioningNeedsAnAdministratorAndTheStatusAnOperator) {
    start();
    check_roles({
        {"\"command\":\"crypto_add_psk\",\"key_id\":1,\"key\":\"AA==\"", 3},
        {"\"command\":\"crypto_add_peer_cert\",\"callsign\":\"N0BBB\",\"cert\":\"AA==\"", 3},
        {"\"command\":\"get_crypto_status\"", 1},
    });
}
