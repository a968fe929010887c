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
    run_cases(op, {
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
    split_roles();
    auto tech = session(COMMAND_STATION_TECH_PASSWORD);
    auto oper = session();
    run_cases(*tech, {
                         {"\"command\":\"crypto_add_psk\",\"key_id\":1,\"key\":\"AA==\"",
                          {"\"code\":\"insufficient_role\",\"required\":\"administrator\",\"role\":\"technician\""}},
                         {"\"command\":\"crypto_add_peer_cert\",\"callsign\":\"N0BBB\",\"cert\":\"AA==\"",
                          {"\"code\":\"insufficient_role\""}},
                     });
    auto admin = session(COMMAND_STATION_ADMIN_PASSWORD);
    run_cases(*admin, {{"\"command\":\"crypto_add_psk\",\"key_id\":1,\"key\":\"AA==\"",
                        {"\"code\":\"encryption_unavailable\""}}});
    run_cases(*oper, {{"\"command\":\"get_crypto_status\"", {"\"type\":\"crypto_status\""}}});
}
