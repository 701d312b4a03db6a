// path_text.cpp - a path as words for a message.
#include "path_text.h"

QString zoPathText(const QByteArray& path)
{
  QString text;
  const auto* bytes = reinterpret_cast<const unsigned char*>(path.constData());
  const qsizetype size = path.size();
  for (qsizetype at = 0; at < size;) {
    const unsigned char lead = bytes[at];
    // The length of a well-formed UTF-8 sequence from `lead`, and the range of its second byte
    // (which rules out overlong forms, surrogates and values past U+10FFFF).
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    bool whole = length > 0 && at + length <= size;
    for (int i = 1; whole && i < length; ++i) {
      const unsigned char next = bytes[at + i];
      whole = i == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    }
    if (!whole) {
      text += QStringLiteral("\\x") +
              QString::number(lead, 16).rightJustified(2, QLatin1Char('0')).toUpper();
      ++at;
      continue;
    }
    text += QString::fromUtf8(path.constData() + at, length);
    at += length;
  }
  return text;
}
