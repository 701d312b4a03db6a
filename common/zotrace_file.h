// The file side of the trace functions, apart from the fixed path and the ZOTRACE switch so that
// it can be exercised on a path of the caller's choice. Nothing here reads the environment.
#pragma once

#include <string>

namespace zo::trace {

// The trace file every tracing process appends to.
inline constexpr char kTraceFilePath[] = "/tmp/zotrace.txt";
// The environment variable whose presence turns tracing on.
inline constexpr char kTraceSwitch[] = "ZOTRACE";

// True while the trace switch is set in the environment (any value, also empty).
bool tracingEnabled();

// Appends text to the file at path with one write. The file is opened for appending without
// following a symbolic link at path and, when missing, created with mode 0600 (before the
// process's file-creation mask). Returns false, writing nothing, when it cannot be opened, and
// false as well when the write comes up short.
bool appendToFile(const char* path, const std::string& text);

// Replaces the content of the file at path with text, with the same opening rules as
// appendToFile. Returns false when the file cannot be opened or written.
bool replaceFile(const char* path, const std::string& text);

// The session header that ZOTRACE_INIT writes: "<title> new session", "System Information",
// a rule, one line each for the processor architecture, the machine model, the kernel release,
// the number of processors, the processor frequency in Hz, the physical memory in bytes and
// the memory usable by programs in bytes, and a closing rule. Values that cannot be read are
// written as empty texts or 0.
std::string sessionHeader(const char* title);

}  // namespace zo::trace
