/*
 * Converts message bodies to and from base64 and picks a command's body from its arguments, where
 * a non-empty message text wins over body_b64.
 */
#include "daemon/core/cmd_body.h"

#include "common/base64.h"
#include "daemon/control/control_envelope.h"

std::string cmd_body_base64(const uint8_t *bytes, size_t len) {
    std::string b64(base64_encoded_size(len), '\0');
    const int64_t n = base64_encode(bytes, len, b64.data(), b64.size());
    b64.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b64;
}

bool cmd_body_from_base64(const std::string &text, std::vector<uint8_t> *out) {
    // Three bytes for every four characters, plus 4 spare: 10 characters give 30 / 4 + 4 = 11
    // bytes, trimmed below.
    out->assign(text.size() * 3 / 4 + 4, 0);
    const int64_t n = base64_decode(text.c_str(), text.size(), out->data(), out->size());
    if (n < 0) {
        out->clear();
        return false;
    }
    out->resize(static_cast<size_t>(n));
    return true;
}

cmd_body_input cmd_body_parse(const command_request *req, std::vector<uint8_t> *out) {
    out->clear();
    const std::string *text = command_arg_string(req, "message");
    if (text && !text->empty()) {
        out->assign(text->begin(), text->end());
        return CMD_BODY_GIVEN;
    }
    const std::string *b64 = command_arg_string(req, "body_b64");
    if (!b64 || b64->empty()) return CMD_BODY_NONE;
    if (!cmd_body_from_base64(*b64, out)) return CMD_BODY_BAD;
    // Base64 that decodes to nothing counts as no body, not as a bad one.
    return out->empty() ? CMD_BODY_NONE : CMD_BODY_GIVEN;
}
