// Message bodies as the control commands take and give them: standard Base64 text to bytes and
// back, and the body input shared by the outbox commands ("message" as UTF-8 text, else
// "body_b64"). Control server thread; results are owned by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct command_request;

// The bytes in standard Base64 ("" for none, or when encoding fails).
std::string cmd_body_base64(const uint8_t *bytes, size_t len);
// Decodes Base64 text into *out; false when the text is malformed.
bool cmd_body_from_base64(const std::string &text, std::vector<uint8_t> *out);

enum cmd_body_input {
    CMD_BODY_NONE = 0,   // neither member given with text
    CMD_BODY_GIVEN = 1,  // *out holds the body
    CMD_BODY_BAD = 2,    // "body_b64" did not decode
};

// "message" when non-empty, else "body_b64" when non-empty (decoded), else none.
cmd_body_input cmd_body_parse(const command_request *req, std::vector<uint8_t> *out);
