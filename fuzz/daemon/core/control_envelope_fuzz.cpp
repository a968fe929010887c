// Bytes from the control port: fragments through the reassembler, texts through the request
// reader and the parameter validator with its typed values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/core/command_registry.h"
#include "common/control_datagram.h"
#include "daemon/control/control_envelope.h"

namespace {

void noop(zevrad_daemon *, const command_request *, arena *) {}

// One row per value type, three of them with a list split by bars; the list of s ends in a bar, so
// its last item is empty.
const command_param kParams[] = {
    {"command", "string", "", true, nullptr, nullptr, nullptr},
    {"n", "int", "", false, nullptr, nullptr, nullptr},
    {"s", "string", "", false, nullptr, "a|b|", nullptr},
    {"b", "bool", "", false, nullptr, nullptr, nullptr},
    {"a", "array", "", false, nullptr, nullptr, nullptr},
    {"o", "object", "", false, nullptr, "x", nullptr},
    {"f", "float", "", false, nullptr, "1|2.5", nullptr},
};
// The 7 is the number of rows in kParams and has to change with it.
const command_descriptor kDesc = {"probe", "", "misc", noop, kParams, 7, false, 0, false};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The reassembler keeps its slots across inputs, like the daemon across datagrams.
    static ctrl_reasm reasm;
    static int64_t now = 0;
    if (size >= 2) {
        // The clock moves on by 0 to 10200 per input: a first byte of 25 adds 1000.
        now += data[0] * 40;
        std::string out;
        ctrl_reasm_feed(&reasm, data[1] & 3, data + 2, size - 2, now, &out);
    }
    // The same bytes again, with the two used above. The parser gets a C string, which ends at the
    // first NUL, while the ctrl_ calls below get the full size.
    const std::string text(reinterpret_cast<const char *>(data), size);
    command_request req;
    command_request_parse(&req, text.c_str());
    char code[32], msg[256];
    // Each typed read asks for a name by the type its kParams row declares.
    if (command_request_validate(&kDesc, &req, code, sizeof code, msg, sizeof msg)) {
        command_arg_int(&req, "n", 0);
        command_arg_float(&req, "f", 0);
        command_arg_bool(&req, "b", false);
        command_arg_string(&req, "s");
    }
    command_request_wipe(&req);
    std::string with = ctrl_insert_req_id(text.c_str(), text.size(), 7);
    if (!ctrl_has_stream_key(text.data(), text.size())) ctrl_insert_stream(text.c_str(), text.size(), "log");
    return 0;
}
