// sha256_test.cpp - the marks' SHA-256 against Qt's, whole and in parts, at every length around
// the block and padding boundaries.
#include "sha256.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <random>

#include "file_io.h"

namespace {

QByteArray randomBytes(qsizetype size, std::mt19937& generator)
{
  QByteArray bytes(size, '\0');
  for (char& c : bytes) c = char(generator());
  return bytes;
}

QByteArray reference(const QByteArray& bytes)
{
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

}  // namespace

// Every length up to three blocks (the padding fits the last block or takes another), then
// lengths around a megabyte block of the file reads; each whole, in random parts, and byte by
// byte for the short ones. The standard's own example too.
TEST(Sha256, GivesQtsDigestAtEveryLengthAndInAnyParts)
{
  EXPECT_EQ(QByteArray::fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
            zotiff::sha256("abc", 3));
  std::mt19937 generator(7);
  QList<qsizetype> sizes;
  for (qsizetype n = 0; n <= 192; ++n) sizes.append(n);
  for (qsizetype n : {qsizetype(1) << 20, (qsizetype(1) << 20) + 55, (qsizetype(3) << 20) - 1})
    sizes.append(n);
  for (const qsizetype size : sizes) {
    SCOPED_TRACE(size);
    const QByteArray bytes = randomBytes(size, generator);
    const QByteArray expected = reference(bytes);
    EXPECT_EQ(expected, zotiff::sha256(bytes.constData(), size_t(size)));
    EXPECT_EQ(expected, file_io::digestOf(bytes));
    zotiff::Sha256 parts;
    for (qsizetype at = 0; at < size;) {
      const qsizetype part = std::min<qsizetype>(size - at, qsizetype(generator() % 200));
      parts.add(bytes.constData() + at, size_t(part));
      at += part;
    }
    EXPECT_EQ(expected, parts.result());
    if (size <= 192) {
      zotiff::Sha256 bytewise;
      for (const char c : bytes) bytewise.add(&c, 1);
      EXPECT_EQ(expected, bytewise.result());
    }
  }
}
