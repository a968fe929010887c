// The attention badges on five windows' launchers and taskbar buttons: a count, -1 for a mark
// without a number, 0 for nothing. Mail, chat, Emergency and Settings obey the badge channel of
// their notification kind; the Notifications badge is always on. Asked every frame. UI thread only.
#pragma once

struct client_state;

// Unread Inbox mail while mail_arrived has its badge on.
int attn_badge_mail(const client_state *cs);
// The chat applet's badge from what the applet host says of it: run 1 running (its own attention
// count shows), 0 present but stopped (a mark), below 0 none (nothing); 0 while chat_unread's badge is off.
int attn_badge_chat(const client_state *cs, int run, int attention);
// A mark while a distress call is open (the channel is locked on).
int attn_badge_emergency(const client_state *cs);
int attn_badge_notifications(const client_state *cs);
// A mark while the radio settings reminder stands and rig_proposal has its badge on.
int attn_badge_settings(const client_state *cs);
