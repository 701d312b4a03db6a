#include "zo_prefs_check.h"

#include <cstdint>
#include <string>

namespace zo::prefs {
namespace {

// ---- Lines, as QtCore's INI reader splits them -----------------------------------------------

bool isSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isSpecial(char c)
{
  return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// One logical line from `pos`: quotes and backslashes may carry it over line ends, a ';' at its
// start makes it a comment. Answers false after the last line.
bool readLine(const char* data, std::size_t size, std::size_t& pos, std::size_t& lineStart,
              std::size_t& lineEnd, std::size_t& equals, bool& hasEquals)
{
  bool inQuotes = false;
  hasEquals = false;
  lineStart = pos;
  while (lineStart < size && isSpace(data[lineStart])) ++lineStart;
  std::size_t i = lineStart;
  while (i < size) {
    char ch = data[i];
    while (!isSpecial(ch)) {
      if (++i == size) goto done;
      ch = data[i];
    }
    ++i;
    if (ch == '=') {
      if (!inQuotes && !hasEquals) {
        hasEquals = true;
        equals = i - 1;
      }
    } else if (ch == '\n' || ch == '\r') {
      if (i == lineStart + 1) {
        ++lineStart;
      } else if (!inQuotes) {
        --i;
        goto done;
      }
    } else if (ch == '\\') {
      if (i < size) {
        const char escaped = data[i++];
        if (i < size) {
          const char next = data[i];
          if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n')) ++i;
        }
      }
    } else if (ch == '"') {
      inQuotes = !inQuotes;
    } else {  // ';'
      if (i == lineStart + 1) {
        while (i < size && data[i] != '\n' && data[i] != '\r') ++i;
        while (i < size && isSpace(data[i])) ++i;
        lineStart = i;
      } else if (!inQuotes) {
        --i;
        goto done;
      }
    }
  }
done:
  pos = i;
  lineEnd = i;
  return lineEnd > lineStart;
}

// ---- Values, as QtCore unescapes them --------------------------------------------------------

struct Item {
  std::u16string text;
  bool badUtf8 = false;  // raw bytes that are no UTF-8 went into it (as U+FFFD)
};

int hexValue(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int octValue(char c)
{
  return c >= '0' && c <= '7' ? c - '0' : -1;
}

// Appends the UTF-16 of the UTF-8 bytes v[i, j), as QtCore decodes the runs of plain bytes of a
// value. A byte sequence that is no UTF-8 adds U+FFFD and marks the item: QtCore's count of
// replacement characters is not modelled here.
void appendUtf8(const char* v, std::size_t i, std::size_t j, Item& item)
{
  while (i < j) {
    const auto lead = static_cast<unsigned char>(v[i]);
    if (lead < 0x80) {
      item.text += static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
      lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
      lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
      lowest = 0x10000;
    }
    bool valid = length > 0 && j - i >= length;
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(v[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = code << 6 | (next & 0x3F);
    }
    if (valid && (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
      valid = false;
    if (!valid) {
      item.badUtf8 = true;
      item.text += u'\xFFFD';
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      item.text += static_cast<char16_t>(0xD800 + (code >> 10));
      item.text += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      item.text += static_cast<char16_t>(code);
    }
    i += length;
  }
}

void chopSpaces(std::u16string& s, std::size_t limit)
{
  while (s.size() > limit && (s.back() == u' ' || s.back() == u'\t')) s.pop_back();
}

// The value's text, or its items when an unquoted comma makes it a list.
std::vector<Item> unescape(const char* v, std::size_t n)
{
  static const char kCodes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'},
                                   {'r', '\r'}, {'t', '\t'}, {'v', '\v'},  {'"', '"'},
                                   {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
  enum class State { SkipSpaces, Normal, Hex, Oct };
  std::vector<Item> items;
  Item current;
  bool isList = false;
  bool inQuoted = false;
  bool currentQuoted = false;
  char16_t escape = 0;
  std::size_t chopLimit = 0;
  std::size_t i = 0;
  State state = State::SkipSpaces;
  for (;;) {
    if (state == State::SkipSpaces) {
      while (i < n && (v[i] == ' ' || v[i] == '\t')) ++i;
      state = State::Normal;
      chopLimit = current.text.size();
    }
    if (state == State::Hex || state == State::Oct) {
      if (i >= n) {
        current.text += escape;
        break;
      }
      const int digit = state == State::Hex ? hexValue(v[i]) : octValue(v[i]);
      if (digit >= 0) {
        escape = static_cast<char16_t>((escape << (state == State::Hex ? 4 : 3)) + digit);
        ++i;
      } else {
        current.text += escape;
        state = State::Normal;
        chopLimit = current.text.size();
      }
      continue;
    }
    // Normal.
    if (i >= n) {
      if (!currentQuoted) chopSpaces(current.text, chopLimit);
      break;
    }
    const char c = v[i];
    if (c == '\\') {
      ++i;
      if (i >= n) break;
      const char ch = v[i++];
      bool coded = false;
      for (const auto& code : kCodes) {
        if (ch == code[0]) {
          current.text += static_cast<char16_t>(static_cast<unsigned char>(code[1]));
          coded = true;
          break;
        }
      }
      if (!coded && ch == 'x') {
        escape = 0;
        if (i >= n) break;
        if (hexValue(v[i]) >= 0) {
          state = State::Hex;
          continue;
        }
      } else if (!coded && octValue(ch) >= 0) {
        escape = static_cast<char16_t>(octValue(ch));
        state = State::Oct;
        continue;
      } else if (!coded && (ch == '\n' || ch == '\r')) {
        if (i < n && (v[i] == '\n' || v[i] == '\r') && v[i] != ch) ++i;
      }
      chopLimit = current.text.size();
      continue;
    }
    if (c == '"') {
      ++i;
      currentQuoted = true;
      inQuoted = !inQuoted;
      if (!inQuoted) state = State::SkipSpaces;
      continue;
    }
    if (c == ',' && !inQuoted) {
      if (!currentQuoted) chopSpaces(current.text, chopLimit);
      isList = true;
      items.push_back(current);
      current = Item{};
      currentQuoted = false;
      ++i;
      state = State::SkipSpaces;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && v[j] != '\\' && v[j] != '"' && v[j] != ',') ++j;
    appendUtf8(v, i, j, current);
    i = j;
  }
  if (isList || items.empty()) items.push_back(current);
  return items;
}

// ---- CBOR, as QtCore streams its CBOR values ------------------------------------------------

// Whether the CBOR item at `at` ends within `cbor`, every count of elements or bytes it declares
// within the bytes left (QtCore reserves room for the counts it reads), nested at most
// kMaxNesting deep. Advances `at` past the item. A "break" byte is not an item.
bool cborItem(const std::string& cbor, std::size_t& at, int depth)
{
  if (depth > kMaxNesting || at >= cbor.size()) return false;
  const auto initial = static_cast<unsigned char>(cbor[at++]);
  const int major = initial >> 5;
  const int info = initial & 0x1F;
  const std::size_t left = cbor.size() - at;
  std::uint64_t argument = 0;
  bool indefinite = false;
  if (info < 24) {
    argument = std::uint64_t(info);
  } else if (info <= 27) {
    const std::size_t size = std::size_t(1) << (info - 24);
    if (size > left) return false;
    for (std::size_t k = 0; k < size; ++k)
      argument = argument << 8 | static_cast<unsigned char>(cbor[at++]);
  } else if (info == 31 && major >= 2 && major <= 5) {
    indefinite = true;
  } else {
    return false;  // reserved, or a stray break
  }
  auto untilBreak = [&](int itemsPerEntry) {
    for (;;) {
      if (at >= cbor.size()) return false;
      if (static_cast<unsigned char>(cbor[at]) == 0xFF) {
        ++at;
        return true;
      }
      for (int k = 0; k < itemsPerEntry; ++k)
        if (!cborItem(cbor, at, depth + 1)) return false;
    }
  };
  switch (major) {
    case 0:
    case 1:
    case 7:
      return true;
    case 2:
    case 3:
      if (indefinite) {
        // Chunks of the same major type, each of a definite length.
        for (;;) {
          if (at >= cbor.size()) return false;
          const auto chunk = static_cast<unsigned char>(cbor[at]);
          if (chunk == 0xFF) {
            ++at;
            return true;
          }
          if ((chunk >> 5) != major || (chunk & 0x1F) == 31) return false;
          if (!cborItem(cbor, at, depth + 1)) return false;
        }
      }
      if (argument > cbor.size() - at) return false;
      at += std::size_t(argument);
      return true;
    case 4:
    case 5: {
      const int perEntry = major == 4 ? 1 : 2;
      if (indefinite) return untilBreak(perEntry);
      if (argument > (cbor.size() - at) / std::uint64_t(perEntry)) return false;
      for (std::uint64_t k = 0; k < argument * std::uint64_t(perEntry); ++k)
        if (!cborItem(cbor, at, depth + 1)) return false;
      return true;
    }
    case 6:  // a tag, then the tagged item
      return cborItem(cbor, at, depth + 1);
  }
  return false;
}

// ---- Typed values: the bytes of a QDataStream -------------------------------------------------

// Stream versions QtCore writes typed settings values with.
enum class Version { Qt40, Qt56 };

class Stream {
 public:
  Stream(const std::string& bytes, Version version) : bytes_(bytes), version_(version) {}

  std::size_t left() const { return bytes_.size() - pos_; }
  bool skip(std::uint64_t n)
  {
    if (n > left()) return false;
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  bool u32(std::uint32_t& value)
  {
    if (left() < 4) return false;
    value = 0;
    for (int k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(bytes_[pos_++]);
    return true;
  }
  bool u8(std::uint8_t& value)
  {
    if (left() < 1) return false;
    value = static_cast<unsigned char>(bytes_[pos_++]);
    return true;
  }
  bool qt4() const { return version_ == Version::Qt40; }

  // A length-prefixed block (QString, QByteArray); 0xFFFFFFFF stands for a null one.
  bool block()
  {
    std::uint32_t length = 0;
    if (!u32(length)) return false;
    return length == 0xFFFFFFFFu || skip(length);
  }
  // A length-prefixed byte array whose bytes are wanted (a null one reads as empty).
  bool bytes(std::string& out)
  {
    std::uint32_t length = 0;
    if (!u32(length)) return false;
    out.clear();
    if (length == 0xFFFFFFFFu) return true;
    if (length > left()) return false;
    out.assign(bytes_, pos_, length);
    pos_ += length;
    return true;
  }
  // A length-prefixed QString whose text is wanted: true with `text` set (empty for a null one).
  bool text(std::u16string& text)
  {
    std::uint32_t length = 0;
    if (!u32(length)) return false;
    text.clear();
    if (length == 0xFFFFFFFFu) return true;
    if (length > left() || length % 2 != 0) return false;
    for (std::uint32_t k = 0; k < length; k += 2) {
      const auto high = static_cast<unsigned char>(bytes_[pos_ + k]);
      const auto low = static_cast<unsigned char>(bytes_[pos_ + k + 1]);
      text += static_cast<char16_t>(high << 8 | low);
    }
    pos_ += length;
    return true;
  }
  // A count of elements each at least `minimum` bytes long, all of which must fit in the rest.
  bool count(std::uint32_t& n, std::size_t minimum)
  {
    return u32(n) && n <= left() / minimum;
  }

  bool variant(int depth);

 private:
  bool value(std::uint32_t type, int depth);
  bool userValue(int depth);
  bool timeZone();

  const std::string& bytes_;
  Version version_;
  std::size_t pos_ = 0;
};

bool Stream::variant(int depth)
{
  if (depth > kMaxNesting) return false;
  std::uint32_t type = 0;
  if (!u32(type)) return false;
  if (!qt4()) {
    std::uint8_t isNull = 0;
    if (!u8(isNull)) return false;
  } else if (type >= 128) {
    // Types of QtCore 4's second range, moved down since.
    type -= 97;
  } else if (type >= 75 && type <= 86) {
    return false;  // widget and GUI types whose layout is not bounded here
  } else if (type == 127) {
    return userValue(depth);
  }
  return value(type, depth);
}

bool Stream::value(std::uint32_t type, int depth)
{
  std::uint32_t n = 0;
  switch (type) {
    case 0:  // invalid: a text follows in the old format
      return !qt4() || block();
    case 1:   // bool
    case 34:  // char
    case 37:  // unsigned char
    case 40:  // signed char
      return skip(1);
    case 7:   // QChar
    case 33:  // short
    case 36:  // unsigned short
      return skip(2);
    case 2:  // int
    case 3:  // unsigned int
    case 15:  // QTime
      return skip(4);
    case 4:   // long long
    case 5:   // unsigned long long
    case 6:   // double
    case 32:  // long, streamed as long long
    case 35:  // unsigned long
    case 21:  // QSize
    case 25:  // QPoint
      return skip(8);
    case 38:  // float: single precision in the old format, double since
      return skip(qt4() ? 4 : 8);
    case 14:  // QDate
      return skip(qt4() ? 4 : 8);
    case 16: {  // QDateTime: date, time, time kind (and an offset from UTC, or a time zone)
      if (!skip(qt4() ? 4 : 8) || !skip(4)) return false;
      std::uint8_t timeKind = 0;
      if (!u8(timeKind)) return false;
      if (qt4()) return true;
      switch (timeKind) {
        case 0:  // local time
        case 1:  // UTC
          return true;
        case 2:  // offset from UTC
          return skip(4);
        case 3:  // a time zone
          return timeZone();
        default:
          return false;
      }
    }
    case 10:  // QString
    case 12:  // QByteArray
    case 17:  // QUrl (a byte array, later a text)
    case 18:  // QLocale (its name)
      return block();
    case 13: {  // QBitArray
      if (!u32(n)) return false;
      return skip((std::uint64_t{n} + 7) / 8);
    }
    case 19:  // QRect
    case 23:  // QLine
    case 22:  // QSizeF
    case 26:  // QPointF
      return skip(16);
    case 20:  // QRectF
    case 24:  // QLineF
      return skip(32);
    case 30:  // QUuid
      return skip(16);
    case 67:  // QColor: colour model, alpha, red, green, blue, padding
      return skip(11);
    case 11:  // QStringList
      if (!count(n, 4)) return false;
      for (std::uint32_t k = 0; k < n; ++k)
        if (!block()) return false;
      return true;
    case 9:  // QVariantList
      if (!count(n, 4)) return false;
      for (std::uint32_t k = 0; k < n; ++k)
        if (!variant(depth + 1)) return false;
      return true;
    case 8:   // QVariantMap
    case 28:  // QVariantHash
      if (!count(n, 8)) return false;
      for (std::uint32_t k = 0; k < n; ++k)
        if (!block() || !variant(depth + 1)) return false;
      return true;
    case 41:  // QVariant
      return variant(depth + 1);
    case 29: {  // QEasingCurve: its type, a function address, no custom configuration
      std::uint8_t hasConfig = 0;
      return skip(1) && skip(8) && u8(hasConfig) && hasConfig == 0;
    }
    case 44:  // QRegularExpression: the pattern and the options
      return block() && skip(4);
    case 45: {  // QJsonValue: its kind, then what that kind holds
      std::uint8_t kind = 0;
      if (!u8(kind)) return false;
      switch (kind) {
        case 0x00:  // null
        case 0x80:  // undefined
          return true;
        case 0x01:  // bool
          return skip(1);
        case 0x02:  // double
          return skip(8);
        case 0x03:  // string
        case 0x04:  // array, as JSON text
        case 0x05:  // object, as JSON text
          return block();
        default:
          return false;
      }
    }
    case 46:  // QJsonObject, as JSON text
    case 47:  // QJsonArray
    case 48:  // QJsonDocument
      return block();
    case 49:  // QByteArrayList
      if (!count(n, 4)) return false;
      for (std::uint32_t k = 0; k < n; ++k)
        if (!block()) return false;
      return true;
    case 51:  // nullptr
      return true;
    case 52:  // QCborSimpleType
      return skip(1);
    case 53:  // QCborValue, as CBOR bytes
    case 54:  // QCborArray
    case 55: {  // QCborMap
      std::string cbor;
      if (!bytes(cbor)) return false;
      std::size_t at = 0;
      return cbor.empty() || cborItem(cbor, at, 0);
    }
    default:
      return false;
  }
}

// Types QtCore 6 streams by name in the old format (the name with its terminating zero).
bool Stream::userValue(int depth)
{
  std::string name;
  if (!bytes(name)) return false;
  if (name == std::string("QUuid", 6)) return skip(16);
  if (name == std::string("char16_t", 9)) return skip(2);
  if (name == std::string("char32_t", 9)) return skip(4);
  if (name == std::string("qfloat16", 9)) return skip(2);
  if (name == std::string("QVariantPair", 13)) return variant(depth + 1) && variant(depth + 1);
  return false;
}

bool equals(const std::u16string& s, const char* ascii)
{
  std::size_t k = 0;
  for (; ascii[k]; ++k)
    if (k >= s.size() || s[k] != static_cast<char16_t>(ascii[k])) return false;
  return k == s.size();
}

// A QTimeZone: its IANA id; or the marker "OffsetFromUtc" followed by the id, the offset, the
// name, the abbreviation, the territory and a comment; or (newer QtCore) the marker
// "AheadOfUtcBy" followed by the offset.
bool Stream::timeZone()
{
  std::u16string id;
  if (!text(id)) return false;
  if (equals(id, "OffsetFromUtc"))
    return block() && skip(4) && block() && block() && skip(4) && block();
  if (equals(id, "AheadOfUtcBy")) return skip(4);
  return true;
}

bool startsWith(const std::u16string& s, const char* prefix)
{
  std::size_t k = 0;
  for (; prefix[k]; ++k)
    if (k >= s.size() || s[k] != static_cast<char16_t>(prefix[k])) return false;
  return true;
}

// Whether QtCore decodes the item within its own bytes.
bool usable(const Item& item)
{
  const std::u16string& s = item.text;
  if (s.empty() || s.front() != u'@' || s.back() != u')') return true;
  std::size_t offset = 0;
  Version version = Version::Qt40;
  if (startsWith(s, "@Variant(")) {
    offset = 9;
  } else if (startsWith(s, "@DateTime(")) {
    offset = 10;
    version = Version::Qt56;
  } else {
    return true;
  }
  // QtCore writes typed values in plain ASCII; one whose bytes are no UTF-8 is not vouched for.
  if (item.badUtf8) return false;
  std::string bytes;
  bytes.reserve(s.size() - offset);
  for (std::size_t k = offset; k < s.size(); ++k)
    bytes += s[k] <= 0xFF ? static_cast<char>(s[k]) : '?';
  Stream stream(bytes, version);
  return stream.variant(0);
}

}  // namespace

std::vector<LineSpan> unusableValueLines(const char* data, std::size_t size)
{
  std::vector<LineSpan> lines;
  std::size_t base = 0;
  if (size >= 3 && static_cast<unsigned char>(data[0]) == 0xEF &&
      static_cast<unsigned char>(data[1]) == 0xBB && static_cast<unsigned char>(data[2]) == 0xBF) {
    base = 3;
  }
  const char* text = data + base;
  const std::size_t length = size - base;
  std::size_t pos = 0;
  std::size_t lineStart = 0;
  std::size_t lineEnd = 0;
  std::size_t equals = 0;
  bool hasEquals = false;
  while (readLine(text, length, pos, lineStart, lineEnd, equals, hasEquals)) {
    if (text[lineStart] == '[' || !hasEquals) continue;
    for (const Item& item : unescape(text + equals + 1, lineEnd - equals - 1)) {
      if (!usable(item)) {
        lines.push_back(LineSpan{base + lineStart, base + lineEnd});
        break;
      }
    }
  }
  return lines;
}

}  // namespace zo::prefs
