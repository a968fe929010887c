// The words every list of the client shows for an outbox row: its state, addressee, kind and
// reason, its ages and clock times, a one-line detail, and the subject offered when a chat text
// was not delivered. Pure functions over one row; each writes a terminated text of at most
// size - 1 bytes into the caller's buffer (nothing without a buffer). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct cs_outbox_row;

// True for "pending", "airing", "deferred" and "transferred".
bool csq_state_waiting(const char *state);
// Sent, to a real station (dst or mail_to), and confirmed: by its flag, or as a chat text sent
// straight to its addressee.
bool csq_delivered(const cs_outbox_row &r);
// Own mail or chat.
bool csq_own_mail_or_chat(const cs_outbox_row &r);
// A chat text that expired unsent (false for no row).
bool csq_expired_chat(const cs_outbox_row *r);

void csq_state_words(const cs_outbox_row &r, char *buf, size_t size);
void csq_to_words(const cs_outbox_row &r, char *buf, size_t size);
void csq_kind_words(const cs_outbox_row &r, char *buf, size_t size);
void csq_reason_words(const cs_outbox_row &r, char *buf, size_t size);
// "just now", "%lld s ago", "%lld min ago", "%lld h ago", "%lld d ago"; empty for a time below 1.
// A time ahead of now is "just now".
void csq_ago(int64_t time_ms, int64_t now_ms, char *buf, size_t size);
// The local clock of time_ms: "%H:%M" on now's local day, else "%d %b %H:%M"; empty below 1.
void csq_clock(int64_t time_ms, int64_t now_ms, char *buf, size_t size);
void csq_time_tip(const cs_outbox_row &r, int64_t now_ms, char *buf, size_t size);
void csq_history_words(const cs_outbox_row &r, int64_t now_ms, char *buf, size_t size);
// One cell by column: 0 state, 1 addressee, 2 what, 3 kind, 4 queued clock, 5 attempts, 6 reason,
// 7 bytes; empty for other columns.
void csq_cell(const cs_outbox_row &r, int column, int64_t now_ms, char *buf, size_t size);
// The column shown in the narrow layout's column 0..7 (0 for other input).
int csq_phone_col(int phone_column);
void csq_detail(const cs_outbox_row &r, int64_t now_ms, char *buf, size_t size);
// "Chat not delivered: " and the text's first words (at most 5, at most 40 characters) with "..."
// when words were left out; "Chat not delivered" alone for an empty text or a first word too long.
void csq_chat_mail_subject(const char *text, char *buf, size_t size);
// The waiting rows' indexes (at most max), by id ascending; the count.
int csq_project(const cs_outbox_row *rows, int count, int *out, int max);
