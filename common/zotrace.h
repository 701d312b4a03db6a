// Trace functions of the desktop application and the filter plug-in.
//
// Each call appends one line of diagnostic text to the trace file "/tmp/zotrace.txt", but only
// while the environment variable ZOTRACE is set; its presence is what counts, any value (also
// the empty text) turns tracing on. The switch is read at every call, so tracing can be turned on
// or off while a program runs. The file is opened and closed around every line, so the lines of
// a process that is killed at any moment are kept, and the lines of several processes interleave
// line by line. A call whose file cannot be opened returns without effect; no call ever throws.
//
// The file is opened for appending without following a symbolic link and is created readable and
// writable by its owner only, so a link or a file planted under the fixed name by someone else
// never receives our lines.
#pragma once

// Writes "<name> - <value as %p>\n".
void ZOTRACE(const char* name, const void* value);
// Writes "<name> - <value as %e>\n".
void ZOTRACE(const char* name, double value);
// Writes "<name> - <value>\n"; a null text is written as "(null)".
void ZOTRACE(const char* name, const char* value);
// Writes "<name> - <value as %d>\n".
void ZOTRACE(const char* name, int value);

// Starts a fresh trace file: empties it and writes "<title> new session" followed by a short
// block of system information. Does nothing while ZOTRACE is not set.
void ZOTRACE_INIT(const char* title);
