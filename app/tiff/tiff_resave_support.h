// tiff_resave_support.h - what the tests of photos saved twice share: a photo opened and saved
// over itself, then saved again, gives the same bytes, and lists every entry it listed.
#ifndef TIFF_RESAVE_SUPPORT_H
#define TIFF_RESAVE_SUPPORT_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace zotifftest {

// A saved photo saved again gives the same bytes, and every entry it listed once saved it still
// lists; `path` holds the photo saved once.
void expectSavedAgainTheSame(const QString& path, const QString& again);

// Writes `file` into `dir` as `name`, opens and saves it over itself, and expects it saved again
// to give the same bytes and every entry it listed.
void expectOpenedAndSavedTwiceTheSame(const QTemporaryDir& dir, const QByteArray& file,
                                      const QString& name);

// The seed `name` of the photo fuzz target's corpus (ZO_FUZZ_TIFF_CORPUS), opened and saved as
// expectOpenedAndSavedTwiceTheSame does.
void expectSeedSavedTwiceTheSame(const QTemporaryDir& dir, const char* name);

}  // namespace zotifftest

#endif
