// path_text.h - a path as words for a message, whatever its bytes.
#ifndef PATH_TEXT_H
#define PATH_TEXT_H

#include <QByteArray>
#include <QString>

// A path as words for a message: UTF-8 shown as it is, each byte that is no part of a
// well-formed UTF-8 character as \xNN ("p\xFF\xFE.tif"), so that a name that is not UTF-8 is
// readable and tells its bytes.
QString zoPathText(const QByteArray& path);

#endif
