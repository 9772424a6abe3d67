// The console: a command and chat line under the message ring. Lines that
// begin with "/" or "\" are commands; any other line is chat for the server.
#pragma once

#include "engine/widgets.h"
#include "platform/platform.h"

const int console_line_max = 119;
const int console_history_entries = 100;
const int console_scroll_max = 950;

extern UiTextEntry console_entry;  // prompt "> "
// Entry 0 is the line being edited, then earlier lines, newest first.
extern char console_history[console_history_entries][console_line_max + 1];
extern int console_history_count;   // 1..100
extern int console_history_cursor;  // the entry shown in the line
extern int console_scroll;          // lines scrolled back, 0..950
extern double console_last_chat_time;

// One pressed key on the console screen.
void console_handle_key(InputCode code);
// Runs a finished line as enter does (also used by tests).
void console_run_line();
// Empties the line, the history and the scroll.
void console_reset();
