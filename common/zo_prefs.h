// The application's preferences, read and written from outside the application (the plug-ins,
// inside the photo editor's process): the same settings store the application's default
// QSettings uses, chosen by the organisation and application names of zo_identity.h
// ($XDG_CONFIG_HOME/QuarnLabs/quarnpellix4.conf).
//
// Every write and every removal is synchronised to the file at once. Only that file is read (no
// organisation-wide or system-wide fallback). A value the file holds that cannot be decoded
// within its own size (a list whose count asks for more than the file holds, see
// zo_prefs_check.h) is never decoded: it reads as absent, like any other unusable value, and
// while the file holds one, writes and removals leave the file as it is.
#pragma once

#include <cstddef>

namespace zo::prefs {

// The value of `key` as a boolean: "true" or a non-zero integer is true, "false" or 0 is false.
// *exists tells whether the key holds one of these; any other value counts as absent (false).
bool readBool(const char* key, bool* exists);

// Copies the text of `key` into `buffer` (`size` bytes, at least 1), cut to size - 1 bytes at
// most and always terminated. Answers whether the key exists and holds a text; when not, the
// buffer holds an empty text.
bool readText(const char* key, char* buffer, std::size_t size);

void writeBool(const char* key, bool value);
void writeInt(const char* key, int value);
void writeText(const char* key, const char* text);
void remove(const char* key);

// Whether the key exists at all, whatever it holds.
bool contains(const char* key);

}  // namespace zo::prefs
