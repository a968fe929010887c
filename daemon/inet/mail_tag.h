// The 2-byte tag at the end of a mail sent by a station that holds a mail key: a truncated
// HMAC-SHA-256 under the key shared with the mail server, over the tag label and every payload
// byte before the tag, so the server can tell the mail came from a station registered for its
// mailbox. No state: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the tag of the first len bytes of data into out2 (may point right after them); false
// (nothing written) for a missing argument, len 0 or a library failure.
bool mail_tag_compute(const uint8_t mail_key[32], const uint8_t *data, size_t len, uint8_t out2[2]);
// True when the payload has its tag flag set, more than 3 bytes, and ends with the right tag.
bool mail_tag_verify(const uint8_t mail_key[32], const uint8_t *payload, size_t size);
