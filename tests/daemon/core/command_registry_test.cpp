/*
 * Checks the path of a control request from text to answer, first as plain function calls and then
 * through a running station over UDP. The first half builds small descriptors by hand and feeds
 * them to the name normalizer, the registry, the parser, the validator and the role rules, with no
 * socket involved. The second half starts a fresh ControlStation for each test, signs in where a
 * session is needed and compares answers, mostly as whole strings, so a reworded message breaks a
 * test here. Parsing comes before validation, and validation before the typed argument readers;
 * the tests keep that order.
 */
#include "daemon/core/command_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "daemon/core/cmd_session.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/roles.h"
#include "daemon/control/control_log.h"
#include "tests/daemon/core/control_fixture.h"
#include "tests/daemon/core/control_log_lines.h"

namespace {

// Gives a descriptor a handler where a test stops at registration, validation or role lookup; it
// sends no answer, so a client would wait in vain for one.
void noop(zevrad_daemon *, const command_request *, arena *) {}

// None of these is required, so a request may carry just the member under test. The values text is
// split at '|', so "|x" allows the empty string as well as "x". The last field, where set,
// replaces the generated refusal: {"k":1} answers "call_kind: say real or drill". An
// "array<string>" parameter is not checked for its type here: {"t":5} passes.
const command_param kParams[] = {
    {"n", "int", "", false, nullptr, nullptr, nullptr},
    {"s", "string", "", false, nullptr, "real|drill", nullptr},
    {"b", "bool", "", false, nullptr, nullptr, nullptr},
    {"a", "array", "", false, nullptr, nullptr, nullptr},
    {"o", "object", "", false, nullptr, nullptr, nullptr},
    {"t", "array<string>", "", false, nullptr, nullptr, nullptr},
    {"e", "string", "", false, nullptr, "|x", nullptr},
    {"k", "string", "", false, nullptr, nullptr, "call_kind: say real or drill"},
};
// The 8 is the number of rows in kParams and is kept by hand: a row added there without raising it
// would be refused as an unknown parameter.
const command_descriptor kDesc = {"probe", "", "misc", noop, kParams, 8, false, 0, false};

}  // namespace

// Names are compared in a normalized form, lower case with '-' and '_' dropped: "Send-Emergency_2"
// has 16 characters, loses 2 and returns 14. The result is cut to the buffer and the length leaves
// out the terminator, so 100 letters into 65 bytes give 64, and a one-byte buffer gives 0.
TEST(CommandRegistry, NormalizeAndRegister) {
    char out[65];
    EXPECT_EQ(command_normalize(out, sizeof out, "Send-Emergency_2"), 14u);
    EXPECT_STREQ(out, "sendemergency2");
    EXPECT_EQ(command_normalize(out, 1, "abc"), 0u);
    EXPECT_EQ(command_normalize(out, sizeof out, std::string(100, 'a').c_str()), 64u);

    // The daemon pointer is merely the address of a local buffer, so this test must not dispatch a
    // command whose handler would use it.
    command_registry *r = command_registry_create_empty(reinterpret_cast<zevrad_daemon *>(&out));
    const command_descriptor a = {"get_status", "", "system", noop, nullptr, 0, false, 0, false};
    // Differs from the name above in spelling alone: both normalize to "getstatus", so the second
    // one is refused as a duplicate.
    const command_descriptor b = {"GetStatus", "", "system", noop, nullptr, 0, false, 0, false};
    // Normalizes to nothing, and a command without a name could not be looked up, so it is refused
    // too.
    const command_descriptor empty = {"__", "", "system", noop, nullptr, 0, false, 0, false};
    EXPECT_EQ(command_registry_add(r, &a), 0);
    EXPECT_EQ(command_registry_add(r, &b), -1);
    EXPECT_EQ(command_registry_add(r, &empty), -1);
    EXPECT_EQ(command_registry_failures(r), 2);
    // The lookup normalizes its argument as well, and it returns the very pointer that was added:
    // a descriptor has to outlive the registry that holds it.
    EXPECT_EQ(command_registry_find(r, "Get-Status"), &a);
    EXPECT_EQ(command_registry_at(r, 0), &a);
    // The two refused descriptors took no slot, so index 1 is already past the end and gives null.
    EXPECT_EQ(command_registry_at(r, 1), nullptr);
    command_registry_destroy(r);
}

// The reading -1 means "no id", which is why a negative id cannot be told from a missing one,
// while 0 is a real id. Text that merely looks like the member, inside a nested object or a string
// value, does not count, and a number too large for 64 bits is dropped, not clipped.
TEST(CommandRegistry, ReqIdIsTopLevelNonNegativeNumber) {
    struct Case {
        const char *req;
        int64_t id;
    } cases[] = {
        {"{\"req_id\":12}", 12},
        {"{\"req_id\": 0}", 0},
        {"{\"req_id\":\"7\"}", -1},
        {"{\"req_id\":-3}", -1},
        {"{\"x\":{\"req_id\":5}}", -1},
        {"{\"x\":\"\\\"req_id\\\":5\"}", -1},
        {"{\"req_id\":99999999999999999999}", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(command_envelope_extract_req_id(c.req), c.id) << c.req;
}

// Member names and allowed values are matched exactly, unlike command names: "Real" is not "real",
// and "N" is unknown although "n" is declared. An unknown member refuses the whole request, so a
// misspelled option cannot be silently ignored.
TEST(CommandRegistry, ParameterValidation) {
    struct Case {
        const char *req;
        bool ok;
        // The code and the message are compared for refused rows alone; accepted rows leave them
        // empty.
        const char *code;
        const char *message;
    } cases[] = {
        {"{\"n\":12}", true, "", ""},
        {"{\"n\":\"12\"}", false, "wrong_type", "param 'n' expected int, got string"},
        {"{\"n\":1.5}", false, "wrong_type", "param 'n' expected int, got number with a fraction"},
        {"{\"n\":true}", false, "wrong_type", "param 'n' expected int, got bool"},
        {"{\"s\":\"real\"}", true, "", ""},
        {"{\"s\":\"Real\"}", false, "bad_enum_value", "param 's' value 'Real' is not one of: real|drill"},
        {"{\"s\":{\"a\":1}}", false, "wrong_type", "param 's' expected string, got object"},
        {"{\"s\":5}", false, "wrong_type", "param 's' expected string, got number"},
        {"{\"b\":\"true\"}", false, "wrong_type", "param 'b' expected bool, got non-numeric string"},
        {"{\"a\":null}", false, "wrong_type", "param 'a' expected array, got null"},
        {"{\"o\":[1]}", false, "wrong_type", "param 'o' expected object, got array"},
        {"{\"t\":5}", true, "", ""},
        {"{\"e\":\"\"}", true, "", ""},
        {"{\"k\":1}", false, "wrong_type", "call_kind: say real or drill"},
        // A member inside a nested object or a string never counts.
        {"{\"o\":{\"n\":\"bad\"},\"k\":\"\\\"s\\\":\\\"zzz\\\"\"}", true, "", ""},
        // Every member is an envelope member or a parameter; "pad" lengthens a request.
        {"{\"command\":\"probe\",\"client_id\":1,\"req_id\":2,\"member\":\"\",\"pad\":\"  \"}", true, "", ""},
        {"{\"n\":1,\"secs\":10}", false, "unknown_param", "'secs' is not a parameter of probe"},
        {"{\"o\":{\"x\":1},\"N\":1}", false, "unknown_param", "'N' is not a parameter of probe"},
    };
    for (const auto &c : cases) {
        char code[32], msg[256];
        EXPECT_EQ(command_envelope_validate(&kDesc, c.req, code, sizeof code, msg, sizeof msg), c.ok)
            << c.req;
        if (!c.ok) {
            EXPECT_STREQ(code, c.code) << c.req;
            EXPECT_STREQ(msg, c.message) << c.req;
        }
    }
    // Missing parameters are reported one at a time in declared order. With {} the first one
    // answers with its own text; once call_kind is sent, stream is next and, having no text of its
    // own, gets the generated sentence with its name and type.
    const command_param req[] = {
        {"call_kind", "string", "", true, nullptr, nullptr, "Say which kind of call"},
        {"stream", "string", "", true, nullptr, nullptr, nullptr}};
    const command_descriptor d = {"x", "", "", noop, req, 2, false, 0, false};
    char code[32], msg[256];
    EXPECT_FALSE(command_envelope_validate(&d, "{}", code, sizeof code, msg, sizeof msg));
    EXPECT_STREQ(code, "missing_required");
    EXPECT_STREQ(msg, "Say which kind of call");
    EXPECT_FALSE(
        command_envelope_validate(&d, "{\"call_kind\":\"real\"}", code, sizeof code, msg, sizeof msg));
    EXPECT_STREQ(msg, "required param 'stream' (string) missing");
}

// The validator reads each declared parameter once and hands the handler a typed value. A number
// reads only as what its type holds whole: an "int" without a fraction within 64 bits, a "float"
// finite; a number sent as a string is refused, never read as its leading digits.
TEST(CommandRegistry, TypedParameterValues) {
    // The limits are tried on both sides: 9223372036854775807 is the largest 64-bit value and is
    // read, one more is refused. 1e3 and 2.0 are whole numbers however they are written, while
    // -0.5 is refused instead of being cut to 0. A null is a value of the wrong type, not an
    // absent member, so it is refused where a member left out gives the handler's default.
    struct Case {
        const char *type;
        const char *value;  // the member's JSON text; null: not sent
        const char
            *want;  // the handler's reading (default -1, -1.5, "default" or "<none>"), or the refusal's end
    } cases[] = {
        {"int", "12", "12"},
        {"int", "-9223372036854775808", "-9223372036854775808"},
        {"int", "9223372036854775807", "9223372036854775807"},
        {"int", "1e3", "1000"},
        {"int", "2.0", "2"},
        {"int", "\"12\"", "got string"},
        {"int", "\"-1\"", "got string"},
        {"int", "1.5", "got number with a fraction"},
        {"int", "-0.5", "got number with a fraction"},
        {"int", "9223372036854775808", "got number out of range"},
        {"int", "18446744073709551616", "got number out of range"},
        {"int", "1e308", "got number out of range"},
        {"int", "-1e19", "got number out of range"},
        {"int", "1e999", "got number out of range"},
        {"int", "\"abc\"", "got string"},
        {"int", nullptr, "-1"},
        {"int", "null", "got null"},
        {"float", "2.5", "2.5"},
        {"float", "-1e-3", "-0.001"},
        {"float", "\"2.5\"", "got string"},
        {"float", "1e999", "got number out of range"},
        {"float", nullptr, "-1.5"},
        {"float", "null", "got null"},
        {"bool", "true", "true"},
        {"bool", "12", "got number"},
        {"bool", "\"12\"", "got non-numeric string"},
        {"bool", "\"yes\"", "got non-numeric string"},
        {"bool", nullptr, "default"},
        {"bool", "null", "got null"},
        {"string", "12", "got number"},
        {"string", "\"12\"", "12"},
        {"string", "\"a\\u00e9\\\"b\"", "a\xC3\xA9\"b"},
        {"string", nullptr, "<none>"},
        {"string", "null", "got null"},
        {"string", "{\"x\":1}", "got object"},
        {"string", "[1]", "got array"},
    };
    for (const auto &c : cases) {
        // The descriptor is rebuilt for each row because the type changes. The second parameter
        // keeps the request from being empty when "v" is left out, and puts another member behind
        // "v" when it is sent.
        const command_param params[] = {{"v", c.type, "", false, nullptr, nullptr, nullptr},
                                        {"w", "int", "", false, nullptr, nullptr, nullptr}};
        const command_descriptor desc = {"probe", "", "misc", noop, params, 2, false, 0, false};
        const std::string text =
            c.value ? std::string("{\"v\":") + c.value + ",\"w\":0}" : std::string("{\"w\":0}");
        command_request req;
        command_request_parse(&req, text.c_str());
        // Stops the test here, since a row whose text is not whole JSON would say nothing about
        // how its type is read.
        ASSERT_TRUE(req.whole) << text;
        char code[32], msg[256];
        std::string got;
        // Validation has to run before the command_arg readers, which return the typed values it
        // has worked out.
        if (!command_request_validate(&desc, &req, code, sizeof code, msg, sizeof msg)) {
            EXPECT_STREQ(code, "wrong_type") << text;
            got = msg;
            // Keeps the end of the message, so "param 'v' expected int, got string" becomes "got
            // string". The last "got " is taken; a message without one would make substr throw.
            got = got.substr(got.rfind("got "));
        } else if (std::string(c.type) == "int") {
            got = std::to_string(command_arg_int(&req, "v", -1));
        } else if (std::string(c.type) == "float") {
            char f[32];
            // %g drops trailing zeros, so 2.5 prints as "2.5" and -1e-3 as "-0.001", matching the
            // texts in the table.
            std::snprintf(f, sizeof f, "%g", command_arg_float(&req, "v", -1.5));
            got = f;
        } else if (std::string(c.type) == "bool") {
            // A bool reader can return just two values, so presence is asked first; otherwise a
            // member that was not sent would look the same as one sent as false.
            got = command_arg_find(&req, "v") ? (command_arg_bool(&req, "v", false) ? "true" : "false")
                                              : "default";
        } else {
            const std::string *v = command_arg_string(&req, "v");
            got = v ? *v : "<none>";
        }
        EXPECT_EQ(got, c.want) << c.type << " " << text;
    }
}

// An "int" that allows decimal text reads a string of digits as the number and refuses any other
// string; without the allowance the same text is refused.
TEST(CommandRegistry, WholeNumberAsDigitsWhereAllowed) {
    struct Case {
        const char *value;
        const char *want;  // the handler's reading, or the refusal's end
    } cases[] = {
        {"\"12\"", "12"},
        {"\"007\"", "7"},
        {"\"9223372036854775807\"", "9223372036854775807"},
        {"12", "12"},
        {"\"9999999999999999999\"", "got number out of range"},
        {"\"-1\"", "got non-numeric string"},
        {"\" 12\"", "got non-numeric string"},
        {"\"12abc\"", "got non-numeric string"},
        {"\"1e3\"", "got non-numeric string"},
        {"\"\"", "got non-numeric string"},
        {"\"\\u0031\"", "1"},
    };
    command_param param = {"id", "int", "", false, nullptr, nullptr, nullptr};
    // Set by name after the initializer, which stops short of this field; the other parameters in
    // these tests leave it at its default and so refuse numbers sent as text.
    param.digits_text = true;
    const command_descriptor desc = {"probe", "", "misc", noop, &param, 1, false, 0, false};
    for (const auto &c : cases) {
        const std::string text = std::string("{\"id\":") + c.value + "}";
        command_request req;
        command_request_parse(&req, text.c_str());
        char code[32], msg[256];
        std::string got;
        if (!command_request_validate(&desc, &req, code, sizeof code, msg, sizeof msg)) {
            EXPECT_STREQ(code, "wrong_type") << text;
            got = msg;
            got = got.substr(got.rfind("got "));
        } else {
            got = std::to_string(command_arg_int(&req, "id", -1));
        }
        EXPECT_EQ(got, c.want) << text;
    }
    // The descriptor points at param and holds no copy of it, so clearing the flag here changes
    // what desc accepts without building it again.
    param.digits_text = false;
    char code[32], msg[256];
    EXPECT_FALSE(command_envelope_validate(&desc, "{\"id\":\"12\"}", code, sizeof code, msg, sizeof msg));
    EXPECT_STREQ(msg, "param 'id' expected int, got string");
}

// Allowed values hold for numbers as for texts.
TEST(CommandRegistry, AllowedValuesOfNumbers) {
    // The values are listed as text even for an int, and the refusal shows the number as text too:
    // 7 is reported as '7'.
    const command_param param = {"line", "int", "", false, nullptr, "0|1|2", nullptr};
    const command_descriptor desc = {"probe", "", "misc", noop, &param, 1, false, 0, false};
    char code[32], msg[256];
    EXPECT_TRUE(command_envelope_validate(&desc, "{\"line\":2}", code, sizeof code, msg, sizeof msg));
    EXPECT_FALSE(command_envelope_validate(&desc, "{\"line\":7}", code, sizeof code, msg, sizeof msg));
    EXPECT_STREQ(code, "bad_enum_value");
    EXPECT_STREQ(msg, "param 'line' value '7' is not one of: 0|1|2");
}

// The envelope is read once, from a request that is one whole object naming each member once.
TEST(CommandRegistry, RequestRecordEnvelope) {
    // A record has three outcomes. A text that is not one whole object leaves all fields at their
    // defaults. A whole object with a repeated member names that member in duplicate and also
    // keeps nothing of the envelope, not even a command that appeared once. Otherwise the fields
    // are filled, and one of the wrong type counts as absent: a quoted client_id reads as 0.
    struct Case {
        const char *text;
        bool whole;
        const char *duplicate;
        bool has_command;
        const char *command;
        // As for the id above, -1 stands for none, whereas client_id uses 0 for none.
        int64_t req_id;
        int64_t client_id;
        const char *member;
    } cases[] = {
        {"{\"command\":\"a\\u0062c\",\"req_id\":4,\"client_id\":77,\"member\":\"n2\"}", true, "", true, "abc",
         4, 77, "n2"},
        {" {\"command\":\"x\"}\r\n", true, "", true, "x", -1, 0, ""},
        {"{\"command\":\"x\",\"command\":\"y\"}", true, "command", false, "", -1, 0, ""},
        {"{\"command\":\"x\",\"comm\\u0061nd\":\"y\"}", true, "command", false, "", -1, 0, ""},
        {"{\"req_id\":1,\"command\":\"x\",\"req_id\":2}", true, "req_id", false, "", -1, 0, ""},
        {"{\"args\":{\"command\":\"x\",\"client_id\":5}}", true, "", false, "", -1, 0, ""},
        {"{\"command\":5,\"client_id\":\"77\",\"member\":1}", true, "", false, "", -1, 0, ""},
        // Not one whole object: nothing is read, nothing runs.
        {"{\"command\":\"x\",\"req_id\":4", false, "", false, "", -1, 0, ""},
        {"{\"command\":\"x\"}}", false, "", false, "", -1, 0, ""},
        {"{\"command\":\"x\"} {\"command\":\"y\"}", false, "", false, "", -1, 0, ""},
        {"{\"command\":\"x\"}garbage", false, "", false, "", -1, 0, ""},
        {"{\"command\":\"x\",}", false, "", false, "", -1, 0, ""},
        {"{\"command\":\"x\",\"a\":[1,}", false, "", false, "", -1, 0, ""},
        {"{\"command\":\"x\",\"a\":[}]}", false, "", false, "", -1, 0, ""},
        {"{\"command\":\"x\",\"a\":tru}", false, "", false, "", -1, 0, ""},
        {"[{\"command\":\"x\"}]", false, "", false, "", -1, 0, ""},
        {"not json", false, "", false, "", -1, 0, ""},
        {"", false, "", false, "", -1, 0, ""},
    };
    for (const auto &c : cases) {
        command_request r;
        command_request_parse(&r, c.text);
        EXPECT_EQ(r.whole, c.whole) << c.text;
        EXPECT_EQ(r.duplicate, c.duplicate) << c.text;
        EXPECT_EQ(r.has_command, c.has_command) << c.text;
        EXPECT_EQ(r.command, c.command) << c.text;
        EXPECT_EQ(r.req_id, c.req_id) << c.text;
        EXPECT_EQ(r.client_id, c.client_id) << c.text;
        EXPECT_EQ(r.member, c.member) << c.text;
        // Naming a session gives no rights at this stage: a freshly parsed request has the lowest
        // role, 1, even in the row with client_id 77. A null request gets the same below.
        EXPECT_EQ(command_caller_role(&r), 1);
    }
    EXPECT_EQ(command_caller_role(nullptr), 1);
    // 60,000 unclosed brackets are refused in one pass, nothing read.
    const std::string deep = "{\"command\":\"x\",\"a\":" + std::string(60000, '[');
    command_request r;
    command_request_parse(&r, deep.c_str());
    EXPECT_FALSE(r.whole);
    EXPECT_TRUE(r.members.empty());
}

// Roles rise from 1, operator, through 2, technician, to 3, administrator. A role set in the
// descriptor wins over the one its group implies: "system" asks for 2, but sys1 sets 1 and gets 1.
// A null descriptor asks for the highest role. Names are matched with their case, and a number
// outside the range is shown as the lowest role.
TEST(CommandRegistry, RoleRules) {
    const command_descriptor sys = {"a", "", "system", noop, nullptr, 0, false, 0, false};
    const command_descriptor sys1 = {"a", "", "system", noop, nullptr, 0, false, 1, false};
    const command_descriptor crypto = {"a", "", "crypto", noop, nullptr, 0, false, 0, false};
    const command_descriptor other = {"a", "", "stations", noop, nullptr, 0, false, 0, false};
    EXPECT_EQ(cmd_role_required(&sys), 2);
    EXPECT_EQ(cmd_role_required(&sys1), 1);
    EXPECT_EQ(cmd_role_required(&crypto), 3);
    EXPECT_EQ(cmd_role_required(&other), 1);
    EXPECT_EQ(cmd_role_required(nullptr), 3);
    EXPECT_EQ(cmd_role_from_name("Administrator"), -1);
    EXPECT_STREQ(cmd_role_name(7), "operator");
}

// ---- dispatcher over real UDP ----

namespace {

// GoogleTest builds a new fixture for each test, so passwords, sessions and commands added by one
// test do not reach the next. A failed start in SetUp keeps the test body from running.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(st.start()); }
    ControlStation st;
};

// Expects rest to be one or more members without the outer braces; an empty rest would leave a
// trailing comma, which the parser refuses. The id goes in as a bare number because a quoted one
// counts as missing.
std::string with_id(uint32_t id, const std::string &rest) {
    return "{\"client_id\":" + std::to_string(id) + "," + rest + "}";
}

}  // namespace

// Help needs no session, but before signing in an answer is at most eight times its request: a
// short request is told to sign in first, a padded one (or one from a session) gets the whole help.
TEST_F(Dispatch, HelpWithoutSessionAndReqIdEcho) {
    // The first request is 29 bytes long, so its answer may have 232 at most, far too few for the
    // list of all commands. The refusal still echoes req_id.
    ControlClient c(st.port);
    std::string r = c.request("{\"command\":\"help\",\"req_id\":7}");
    EXPECT_EQ(r,
              "{\"req_id\":7,\"type\":\"error\",\"error\":\"sign in first: this answer is larger than the request "
              "may draw\",\"code\":\"unauthorized\"}");
    // With 2,000 spaces the request may draw an answer of more than 16,000 bytes, enough for the
    // help on one command.
    const std::string pad = ",\"pad\":\"" + std::string(2000, ' ') + "\"";
    r = c.request("{\"command\":\"HELP\",\"command_name\":\"AUTH\"" + pad + "}");
    EXPECT_NE(r.find("\"command_count\":1,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"name\":\"auth\""), std::string::npos);
    EXPECT_NE(r.find("\"role_required\":\"none\""), std::string::npos);
    // Needs no padding, since this error is short enough for the limit of its own request.
    r = c.request("{\"command\":\"help\",\"command_name\":\"nope\"}");
    EXPECT_EQ(r,
              "{\"type\":\"error\",\"error\":\"help: unknown "
              "command\",\"code\":\"not_found\",\"command_name\":\"nope\"}");
    const uint32_t id = control_sign_in(c, "zevra");
    ASSERT_NE(id, 0u);
    r = c.request(with_id(id, "\"command\":\"help\",\"req_id\":7"));
    // Searching backwards from position 0 tests the start of the text. The count is the number of
    // commands registered, so adding or removing a command means changing it both here and in the
    // get_commands check below.
    EXPECT_EQ(r.rfind("{\"req_id\":7,\"type\":\"help\",\"command_count\":284,", 0), 0u) << r;
    // A negative req_id is read as none, so the answer starts directly with its type.
    r = c.request(with_id(id, "\"command\":\"get_commands\",\"req_id\":-3"));
    EXPECT_EQ(r.rfind("{\"type\":\"commands\",\"count\":284,", 0), 0u) << r;
    EXPECT_NE(r.find("{\"name\":\"role\",\"type\":\"string\""), std::string::npos);
    EXPECT_NE(r.find("\"default\":\"operator\",\"values\":\"operator|technician|administrator\""),
              std::string::npos);
}

// The rows also pin the order of the checks. An operator sending the time source "gps" hears about
// the bad value, not about the role, so parameters are checked before roles; with "device" the
// same session is refused for its role. The administrator passes both checks and gets the
// handler's own refusal.
TEST_F(Dispatch, EveryDispatcherError) {
    ControlClient c(st.port);
    // Sign in as operator: set an administrator password first so the base password gives operator.
    const uint32_t admin = control_sign_in(c, "zevra");
    ASSERT_NE(admin, 0u);
    ASSERT_NE(
        c.request(
             with_id(admin, "\"command\":\"set_password\",\"role\":\"administrator\",\"password\":\"boss\""))
            .find("password_updated"),
        std::string::npos);
    // The first session keeps its administrator role after the password change, so the table can
    // use both sessions side by side.
    const uint32_t op = control_sign_in(c, "zevra");
    ASSERT_NE(op, 0u);
    // The id made with XOR differs from the operator's own, as flipping some bits must change the
    // number. Refusals do not end a session: op goes on being used from row to row.
    struct Case {
        std::string req;
        std::string answer;
    } cases[] = {
        {"{\"x\":1}", "{\"type\":\"error\",\"error\":\"Missing 'command' field\"}"},
        {"{\"args\":{\"command\":\"help\"}}", "{\"type\":\"error\",\"error\":\"Missing 'command' field\"}"},
        {"not json",
         "{\"type\":\"error\",\"error\":\"The request is not one whole JSON object: nothing was done. Send "
         "one object, closed, with nothing after it.\",\"code\":\"bad_json\"}"},
        {"{\"command\":\"fly\"}", "{\"type\":\"error\",\"error\":\"Unknown command\"}"},
        {"{\"command\":\"list_sessions\"}",
         "{\"type\":\"error\",\"error\":\"missing 'client_id' — call 'auth' "
         "first\",\"code\":\"unauthorized\"}"},
        {"{\"command\":\"list_sessions\",\"client_id\":\"" + std::to_string(op) + "\"}",
         "{\"type\":\"error\",\"error\":\"missing 'client_id' — call 'auth' "
         "first\",\"code\":\"unauthorized\"}"},
        {"{\"command\":\"list_sessions\",\"client_id\":" + std::to_string(op ^ 0x1234567) + "}",
         "{\"type\":\"error\",\"error\":\"client_id not found or expired — "
         "re-authenticate\",\"code\":\"unauthorized\"}"},
        {with_id(op, "\"command\":\"subscribe\",\"stream\":5"),
         "{\"type\":\"error\",\"error\":\"param 'stream' expected string, got "
         "number\",\"code\":\"wrong_type\","
         "\"command\":\"subscribe\"}"},
        {with_id(op, "\"command\":\"subscribe\""),
         "{\"type\":\"error\",\"error\":\"required param 'stream' (string) "
         "missing\",\"code\":\"missing_required\","
         "\"command\":\"subscribe\"}"},
        {with_id(op, "\"command\":\"set_station_time\",\"unix_ms\":1,\"time_source\":\"gps\""),
         "{\"type\":\"error\",\"error\":\"param 'time_source' value 'gps' is not one of: "
         "internet|device|operator\","
         "\"code\":\"bad_enum_value\",\"command\":\"set_station_time\"}"},
        {with_id(op, "\"command\":\"set_station_time\",\"unix_ms\":1,\"time_source\":\"device\""),
         "{\"type\":\"error\",\"error\":\"insufficient role for this "
         "command\",\"code\":\"insufficient_role\","
         "\"required\":\"technician\",\"role\":\"operator\",\"command\":\"set_station_time\"}"},
        {with_id(admin, "\"command\":\"set_station_time\",\"unix_ms\":1,\"time_source\":\"device\""),
         "{\"type\":\"error\",\"error\":\"The station clock is not available on this daemon "
         "yet.\",\"code\":\"time_refused\"}"},
        {"{\"command\":\"help\",\"member\":\"n2\"}",
         "{\"type\":\"error\",\"error\":\"'member' proxying requires an authenticated "
         "session\",\"code\":\"unauthorized\"}"},
        {with_id(op, "\"command\":\"list_sessions\",\"member\":\"n2\""),
         "{\"type\":\"error\",\"error\":\"'member' proxying requires this daemon to be in a "
         "cluster\",\"code\":\"not_in_cluster\"}"},
    };
    for (const auto &k : cases) EXPECT_EQ(c.request(k.req), k.answer) << k.req;
}

// A session belongs to an address, not to a port: a client that comes back from a new port keeps
// its session, and its events move with it.
TEST_F(Dispatch, SessionIsBoundToItsHost) {
    ControlClient c(st.port);
    const uint32_t id = control_sign_in(c, "zevra");
    ASSERT_NE(id, 0u);
    // Same host, another port: accepted, and events follow the new port.
    ControlClient moved(st.port);
    EXPECT_NE(
        moved.request(with_id(id, "\"command\":\"subscribe\",\"stream\":\"log\"")).find("\"subscribed\""),
        std::string::npos);
    // Publishing puts the stream's name in front as the first member, so the text received is
    // longer than the one passed in.
    udp_server_publish(st.cp->server, "log", "{\"type\":\"event\",\"x\":1}");
    ControlMessage m;
    ASSERT_TRUE(moved.receive(&m));
    EXPECT_EQ(m.text, "{\"stream\":\"log\",\"type\":\"event\",\"x\":1}");
    // The old port has to stay silent; the short wait keeps this check of an absence from slowing
    // the test.
    EXPECT_FALSE(c.receive(&m, 100));
    // Another host (127.0.0.2) naming the session is refused.
    ControlClient other(st.port, 1 << 20, "127.0.0.2");
    EXPECT_EQ(other.request(with_id(id, "\"command\":\"list_subscriptions\"")),
              "{\"type\":\"error\",\"error\":\"client_id not found or expired — "
              "re-authenticate\",\"code\":\"unauthorized\"}");
}

// Goes beyond the refusal itself and checks that a refused request has no effect on the session it
// names.
TEST_F(Dispatch, ForeignHostCanNeitherRedirectNorEndASession) {
    ControlClient owner(st.port);
    const uint32_t id = control_sign_in(owner, "zevra");
    ASSERT_NE(id, 0u);
    ASSERT_NE(
        owner.request(with_id(id, "\"command\":\"subscribe\",\"stream\":\"log\"")).find("\"subscribed\""),
        std::string::npos);
    // The same answer as for an id that does not exist, so another host cannot tell from it
    // whether the session is real. The row with 'member' differs because that check has its own
    // text, but it too treats the caller as having no session.
    const std::string refused =
        "{\"type\":\"error\",\"error\":\"client_id not found or expired — "
        "re-authenticate\",\"code\":\"unauthorized\"}";
    ControlClient other(st.port, 1 << 20, "127.0.0.2");
    // Every command naming the session from another host is refused, whatever it asks for.
    const struct {
        const char *rest;
        std::string want;
    } cases[] = {
        {"\"command\":\"subscribe\",\"stream\":\"log\"", refused},
        {"\"command\":\"logout\"", refused},
        {"\"command\":\"list_sessions\"", refused},
        {"\"command\":\"help\",\"member\":\"x\"",
         "{\"type\":\"error\",\"error\":\"'member' proxying requires an authenticated "
         "session\",\"code\":\"unauthorized\"}"},
    };
    for (const auto &c : cases) EXPECT_EQ(other.request(with_id(id, c.rest)), c.want) << c.rest;
    // The refused attempts moved nothing: events still reach the owner and the session still works.
    udp_server_publish(st.cp->server, "log", "{\"type\":\"event\",\"n\":2}");
    ControlMessage m;
    ASSERT_TRUE(owner.receive(&m));
    EXPECT_EQ(m.text, "{\"stream\":\"log\",\"type\":\"event\",\"n\":2}");
    EXPECT_FALSE(other.receive(&m, 100));
    // A count of 1 shows that the other host's subscribe added nothing, and any answer from the
    // list shows that its logout did not end the session.
    EXPECT_NE(owner.request(with_id(id, "\"command\":\"list_subscriptions\"")).find("\"count\":1"),
              std::string::npos);
}

// A command name is quoted in the log, so its control characters must be replaced first: a line
// feed would start a line of its own, and an escape sequence would act on the terminal showing the
// log.
TEST_F(Dispatch, NetworkTextCannotForgeLogLinesOrDriveTheTerminal) {
    ControlLogLines log;
    ctl_log_set_observer(ControlLogLines::cb, &log);
    ControlClient c(st.port);
    // Replacement goes byte by byte: U+009B is C2 9B in UTF-8 and becomes two question marks. Tabs
    // and ordinary letters such as é stay as they were.
    const struct {
        const char *name;  // as sent, JSON-escaped
        const char *shown;
    } cases[] = {
        {"nope\\n[9.999] [error] forged", "Unknown command: nope?[9.999] [error] forged (normalized: "},
        {"a\\r\\u001b[31mred\\u007f", "Unknown command: a??[31mred? (normalized: "},
        {"c1\\u009b2J", "Unknown command: c1??2J (normalized: "},
        {"tab\\there \\u00e9t\\u00e9", "Unknown command: tab\there \xc3\xa9t\xc3\xa9 (normalized: "},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(c.request(std::string("{\"command\":\"") + k.name + "\"}"),
                  "{\"type\":\"error\",\"error\":\"Unknown command\"}");
        EXPECT_TRUE(log.mentions(k.shown)) << k.name;
    }
    // The observer holds a pointer to a local object while the station lives on in the fixture, so
    // it has to be removed before this function returns.
    ctl_log_set_observer(nullptr, nullptr);
    for (const auto &l : log.lines) {
        // The bytes are read as unsigned, as those of é would be negative in a signed char and
        // fail the comparison.
        for (unsigned char ch : l) EXPECT_TRUE(ch >= 0x20 || ch == '\t') << l;
        // Both bytes of this control character are above 0x20 and pass the loop, so the pair is
        // looked for separately.
        EXPECT_EQ(l.find("\xc2\x9b"), std::string::npos) << l;
    }
}

namespace {
// Handlers are plain functions without room for test data, so they reach the registry and leave
// their findings through globals. The registry belongs to the station of the running test, which
// must set this before it sends the outer command.
command_registry *g_reg = nullptr;
// Zero is no role, so a handler that did not run shows up in the checks.
int g_inner_role = 0, g_after_role = 0;
std::string g_after_in_flight;

// Sends its answer without passing the request along: the req_id in it comes from what the daemon
// holds as the current request. That is why a nested dispatch has to put the outer one back.
void inner_handler(zevrad_daemon *d, const command_request *req, arena *) {
    g_inner_role = command_caller_role(req);
    command_send_success(d, "inner", nullptr);
}

// Runs the inner command to its end before answering, then reads its own role and name, so
// anything the nested call left changed would show.
void outer_handler(zevrad_daemon *d, const command_request *req, arena *) {
    command_registry_dispatch_preauthed(g_reg, "{\"command\":\"inner_cmd\",\"req_id\":99}", 3);
    g_after_role = command_caller_role(req);
    g_after_in_flight = req->name ? req->name : "";
    command_send_success(d, "outer", nullptr);
}

// The true makes the command public, so it runs without a session, at the operator role.
const command_descriptor kOuter = {"outer_cmd", "", "misc", outer_handler, nullptr, 0, true, 0, false};
// Its group asks for role 3, which the outer request does not have; it runs because the nested
// dispatch is given 3 directly.
const command_descriptor kInner = {"inner_cmd", "", "crypto", inner_handler, nullptr, 0, false, 0, false};
}  // namespace

// The inner answer must arrive first with 99, and the outer one after it with 5. If the outer
// request were not restored, the second answer would carry the wrong id or none.
TEST_F(Dispatch, NestedDispatchRestoresTheOuterRequest) {
    g_reg = st.cp->registry;
    ASSERT_EQ(command_registry_add(g_reg, &kOuter), 0);
    ASSERT_EQ(command_registry_add(g_reg, &kInner), 0);
    ControlClient c(st.port);
    c.send_command("{\"command\":\"outer_cmd\",\"req_id\":5}");  // public: runs at operator
    ControlMessage m;
    ASSERT_TRUE(c.receive(&m));
    EXPECT_EQ(m.text, "{\"req_id\":99,\"type\":\"inner\"}");
    ASSERT_TRUE(c.receive(&m));
    EXPECT_EQ(m.text, "{\"req_id\":5,\"type\":\"outer\"}");
    EXPECT_EQ(g_inner_role, 3);
    EXPECT_EQ(g_after_role, 1);
    EXPECT_EQ(g_after_in_flight, "outer_cmd");
}

namespace {
// A null response stands for an answer that could not be put together; the client must still get
// an error with its own req_id instead of waiting for nothing.
void broken_handler(zevrad_daemon *d, const command_request *, arena *) { command_send_response(d, nullptr); }
const command_descriptor kBroken = {"broken_cmd", "", "misc", broken_handler, nullptr, 0, true, 0, false};
}  // namespace

TEST_F(Dispatch, AReplyThatCouldNotBeBuiltBecomesInternalError) {
    ASSERT_EQ(command_registry_add(st.cp->registry, &kBroken), 0);
    ControlClient c(st.port);
    EXPECT_EQ(c.request("{\"command\":\"broken_cmd\",\"req_id\":3}"),
              "{\"req_id\":3,\"type\":\"error\",\"error\":\"internal: response construction "
              "failed\",\"code\":\"internal_error\"}");
}
