// stored_marks.cpp - a save's mark as the file system stores it, for tests.
#include "stored_marks.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>

#include <sys/xattr.h>

namespace {

constexpr char kAttribute[] = "user.quarnpellix4.save";

}  // namespace

QByteArray zoStoredMark(const QString& path)
{
  // getxattr answers -1 on any error, including a mark longer than 8192 bytes, and both cases
  // leave the result empty.
  QByteArray text(8192, '\0');
  const ssize_t got = ::getxattr(QFile::encodeName(path).constData(), kAttribute, text.data(),
                                 size_t(text.size()));
  text.truncate(got > 0 ? got : 0);
  return text;
}

bool zoStoreMark(const QString& path, const QByteArray& text)
{
  return ::setxattr(QFile::encodeName(path).constData(), kAttribute, text.constData(),
                    size_t(text.size()), 0) == 0;
}

QByteArray zoSealedMark(const QByteArray& body)
{
  return body + "seal " + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() +
         "\n";
}

QByteArray zoMarkWithoutBirthTime(const QByteArray& mark)
{
  // Without "seal ", lastIndexOf answers -1 and left() keeps the whole mark. The empty piece after
  // the last newline puts that newline back on join, so "born 5\nseal …\n" becomes "born 0\n" and
  // is sealed again.
  QList<QByteArray> lines = mark.left(mark.lastIndexOf("seal ")).split('\n');
  for (QByteArray& line : lines) {
    if (line.startsWith("born ")) line = "born 0";
  }
  return zoSealedMark(lines.join('\n'));
}
