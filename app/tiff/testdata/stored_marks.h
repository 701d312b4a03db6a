// stored_marks.h - for tests: the mark a save gives the files it leaves beside a photo, as the
// file system stores it (the extended attribute "user.quarnpellix4.save"), read and written
// byte for byte, and changed the way a test plays another photo or an earlier file system.
#ifndef STORED_MARKS_H
#define STORED_MARKS_H

#include <QByteArray>
#include <QString>

// The mark's text on the file at `path`; empty when it has none.
QByteArray zoStoredMark(const QString& path);
// Stores `text` as the mark of the file at `path`; false (errno set) when it cannot.
bool zoStoreMark(const QString& path, const QByteArray& text);
// The mark whose lines before its seal are `body` (each ending in a newline), sealed: the seal
// is the SHA-256 digest of those lines in hex, computed here on its own.
QByteArray zoSealedMark(const QByteArray& body);
// The sealed mark `mark` with its birth time 0, sealed again: as a file system that keeps no
// birth time leaves it.
QByteArray zoMarkWithoutBirthTime(const QByteArray& mark);

#endif
