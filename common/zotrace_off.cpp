// Silent trace functions for the automation plug-in: the same names and signatures as the
// tracing build, with empty bodies, so that it never writes a trace whether or not ZOTRACE is
// set. Link zo_trace_off instead of zo_common to get these.
#include "zotrace.h"

void ZOTRACE(const char*, const void*) {}
void ZOTRACE(const char*, double) {}
void ZOTRACE(const char*, const char*) {}
void ZOTRACE(const char*, int) {}
void ZOTRACE_INIT(const char*) {}
