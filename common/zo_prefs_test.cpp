// The plug-ins' preferences reader against settings files: typed values QtCore wrote read back,
// values whose counts ask for more than the file holds found by the check and read as absent.
#include <gtest/gtest.h>

#include <QBitArray>
#include <QByteArray>
#include <QByteArrayList>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QDir>
#include <QEasingCurve>
#include <QFloat16>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLine>
#include <QLocale>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "zo_identity.h"
#include "zo_prefs.h"
#include "zo_prefs_check.h"

namespace {

std::size_t unusableCount(const QByteArray& text)
{
  return zo::prefs::unusableValueLines(text.constData(), std::size_t(text.size())).size();
}

TEST(PrefsCheck, CountsAreBoundedByTheValuesOwnBytes)
{
  struct Case {
    const char* name;
    const char* line;
    bool usable;
  };
  // Type 9 is a list of variants, 11 a list of texts, 8 a map, 12 a byte array (QtCore 4 ids).
  const Case cases[] = {
      {"plain number", "A=1", true},
      {"text with an at sign", "A=@home (x)", true},
      {"empty list", "A=@Variant(\\0\\0\\0\\t\\0\\0\\0\\0)", true},
      {"list of two ints", "A=@Variant(\\0\\0\\0\\t\\0\\0\\0\\x2\\0\\0\\0\\x2\\0\\0\\0\\x1\\0\\0\\0\\x2"
                          "\\0\\0\\0\\x5)",
       true},
      {"list claiming three, holding two",
       "A=@Variant(\\0\\0\\0\\t\\0\\0\\0\\x3\\0\\0\\0\\x2\\0\\0\\0\\x1\\0\\0\\0\\x2\\0\\0\\0\\x5)", false},
      {"list of 400 million (12.8 GB)", "A=@Variant(\\0\\0\\0\\t\\x17\\xd7\\x84\\0)", false},
      {"text list of 4 billion", "A=@Variant(\\0\\0\\0\\v\\xff\\xff\\xff\\xff)", false},
      {"map of 2^31", "A=@Variant(\\0\\0\\0\\b\\x80\\0\\0\\0)", false},
      {"byte array longer than the value", "A=@Variant(\\0\\0\\0\\f\\0\\0\\0\\x10\\x41)", false},
      {"null byte array", "A=@Variant(\\0\\0\\0\\f\\xff\\xff\\xff\\xff)", true},
      {"unknown type", "A=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1\\x41)", false},
      {"the prefix escaped", "A=\\x40Variant(\\0\\0\\0\\t\\x17\\xd7\\x84\\0)", false},
      {"huge list as an item of a text list", "A=a, @Variant(\\0\\0\\0\\t\\x17\\xd7\\x84\\0)", false},
      {"quoted huge list", "A=\"@Variant(\\0\\0\\0\\t\\x17\\xd7\\x84\\0)\"", false},
      {"no closing parenthesis: plain text", "A=@Variant(\\0\\0\\0\\t\\x17\\xd7\\x84\\0", true},
      {"in a comment", "; A=@Variant(\\0\\0\\0\\t\\x17\\xd7\\x84\\0)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray text = QByteArray("[General]\nB=2\n") + c.line + "\nC=3\n";
    EXPECT_EQ(unusableCount(text), c.usable ? 0u : 1u) << c.line;
  }

  // Nesting: lists in lists up to the limit are read, one more level is not.
  auto nested = [](int depth) {
    QByteArray line = "A=@Variant(";
    for (int k = 0; k < depth; ++k) line += "\\0\\0\\0\\t\\0\\0\\0\\x1";
    line += "\\0\\0\\0\\x2\\0\\0\\0\\x1)";
    return line;
  };
  EXPECT_EQ(unusableCount(nested(zo::prefs::kMaxNesting)), 0u);
  EXPECT_EQ(unusableCount(nested(zo::prefs::kMaxNesting + 1)), 1u);
}

class PrefsFile : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    path = dir.path() + "/" ZO_ORGANIZATION_NAME "/" ZO_APPLICATION_NAME ".conf";
    QDir().mkpath(dir.path() + "/" ZO_ORGANIZATION_NAME);
  }
  void write(const QByteArray& text)
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
  QByteArray read()
  {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir;
  QString path;
};

TEST_F(PrefsFile, TypedValuesQtWroteAreReadBack)
{
  {
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue("LIST", QVariantList{1, QStringLiteral("two"), 3.5});
    settings.setValue("TEXTS", QStringList{QStringLiteral("a,b"), QStringLiteral("c")});
    settings.setValue("MAP", QVariantMap{{QStringLiteral("k"), QVariantList{1, 2}}});
    settings.setValue("BYTES", QByteArray("\0\x01\xff", 3));
    settings.setValue("USE_LAYER_MASK", 1);
  }
  EXPECT_EQ(unusableCount(read()), 0u) << read().toStdString();
  bool exists = false;
  EXPECT_TRUE(zo::prefs::readBool("USE_LAYER_MASK", &exists));
  EXPECT_TRUE(exists);
  zo::prefs::writeInt("CREATE_NEW_LAYER", 0);
  EXPECT_FALSE(zo::prefs::readBool("CREATE_NEW_LAYER", &exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("LIST").toList().size(), 3);
}

// Everything QtCore itself writes passes the check, so that no later write is refused for it:
// date-times of every kind (in a named time zone too), text with any characters, and the typed
// values of QtCore, alone and inside lists and maps.
TEST_F(PrefsFile, EverythingQtCoreWritesPassesTheCheck)
{
  const QDate date(2026, 3, 29);
  const QTime time(2, 30, 15, 250);
  const QList<QDateTime> dateTimes = {
      QDateTime(date, time, Qt::LocalTime),
      QDateTime(date, time, Qt::UTC),
      QDateTime(date, time, Qt::OffsetFromUTC, 5400),
      QDateTime(date, time, QTimeZone("Europe/Paris")),
      QDateTime(date, time, QTimeZone("America/St_Johns")),
      QDateTime(date, time, QTimeZone(-12600)),
      QDateTime(),
  };
  const QStringList texts = {
      QStringLiteral("id@host (caf\u00e9)"),
      QStringLiteral("@home (x)"),
      QStringLiteral("@Variant(\u00e9)"),
      QStringLiteral("@DateTime(\u20ac)"),
      QStringLiteral("\u00e9@("),
      QString::fromUtf8("\xf0\x9f\x98\x80@(\xe2\x82\xac)"),
      QStringLiteral("\u00ff\u0100 ; = , \" \\ \t\n\r end "),
      QString(QChar(0)) + QStringLiteral("@(x)"),
      QStringLiteral("  spaced  "),
      QStringLiteral("\x01\x1f 0 \x7f"),
  };
  QByteArray allBytes;
  for (int b = 0; b < 256; ++b) allBytes += char(b);
  QVariantList values;
  for (const QDateTime& dt : dateTimes) values << dt;
  for (const QString& t : texts) values << t;
  values << QVariant(QStringList(texts)) << QVariant(allBytes) << QVariant(date)
         << QVariant(time) << QVariant(QUrl(QStringLiteral("https://example.org/a b?c=\u00e9")))
         << QVariant(QLocale(QLocale::French, QLocale::Canada))
         << QVariant(QUuid::fromString(QStringLiteral("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}")))
         << QVariant(QRect(1, 2, 3, 4)) << QVariant(QRectF(1.5, 2, 3, 4))
         << QVariant(QSizeF(1.5, 2)) << QVariant(QPointF(1.5, 2)) << QVariant(QLine(1, 2, 3, 4))
         << QVariant(QLineF(1, 2, 3, 4.5)) << QVariant(QBitArray(13, true))
         << QVariant(QVariantMap{{QStringLiteral("when"), dateTimes[3]},
                                 {QStringLiteral("list"), QVariantList{dateTimes[2], texts[0]}}})
         << QVariant(QVariantHash{{QStringLiteral("h"), 1.25}}) << QVariant(qint64(-1))
         << QVariant(quint64(~0ull)) << QVariant(1.0 / 3) << QVariant(true)
         << QVariant(QRegularExpression(QStringLiteral("a(b)*"),
                                        QRegularExpression::CaseInsensitiveOption))
         << QVariant(QJsonValue(QStringLiteral("j")))
         << QVariant(QJsonObject{{QStringLiteral("k"), 1}})
         << QVariant(QJsonArray{1, QStringLiteral("x")})
         << QVariant(QJsonDocument(QJsonArray{1, 2}))
         << QVariant::fromValue(QByteArrayList{QByteArray("a"), QByteArray("b,c")})
         << QVariant(QEasingCurve(QEasingCurve::InOutQuad))
         << QVariant::fromValue(QCborValue(42)) << QVariant::fromValue(QCborArray{1, 2})
         << QVariant::fromValue(QCborMap{{1, QStringLiteral("one")}}) << QVariant::fromValue(char16_t(0x20ac))
         << QVariant::fromValue(char32_t(0x1f600)) << QVariant::fromValue(nullptr)
         << QVariant::fromValue(QVariantPair(1, QStringLiteral("two")))
         << QVariant::fromValue(QCborSimpleType::True) << QVariant::fromValue(qfloat16(1.5))
         << QVariant(QChar(0xe9)) << QVariant::fromValue(short(-2))
         << QVariant::fromValue(static_cast<signed char>(-3)) << QVariant::fromValue(2.5f);

  for (qsizetype k = 0; k < values.size(); ++k) {
    const QString key = QStringLiteral("K%1").arg(k);
    SCOPED_TRACE(key.toStdString() + " " + values[k].toString().toStdString());
    {
      QSettings settings(path, QSettings::IniFormat);
      settings.clear();
      settings.setValue(key, values[k]);
    }
    const QByteArray text = read();
    EXPECT_EQ(unusableCount(text), 0u) << text.toStdString();
    // Read back by QtCore as written (a list of texts comes back as one).
    QVariant back = QSettings(path, QSettings::IniFormat).value(key);
    if (values[k].typeId() != QMetaType::QStringList) {
      EXPECT_EQ(back, values[k]);
    } else {
      EXPECT_EQ(back.toStringList(), values[k].toStringList());
    }
  }

  // The plug-ins' own writes: a text with '@' and '(' and non-ASCII letters reads back, and a
  // date-time in a named time zone in the file leaves later writes in effect.
  zo::prefs::writeText("AUTO_PLUGIN_LISTENING_ID", "id@host (caf\xc3\xa9)");
  char id[64];
  ASSERT_TRUE(zo::prefs::readText("AUTO_PLUGIN_LISTENING_ID", id, sizeof id));
  EXPECT_STREQ(id, "id@host (caf\xc3\xa9)");
  QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("WHEN"), dateTimes[3]);
  zo::prefs::writeInt("USE_LAYER_MASK", 1);
  bool exists = false;
  EXPECT_TRUE(zo::prefs::readBool("USE_LAYER_MASK", &exists));
  EXPECT_TRUE(exists);
}

// A value shaped as a typed one whose bytes are no UTF-8, or a time zone that overruns the value,
// is not vouched for; text that only holds such bytes is.
TEST_F(PrefsFile, TypedValuesOutsideWhatQtCoreWritesAreRefused)
{
  QSettings(path, QSettings::IniFormat)
      .setValue(QStringLiteral("A"),
                QDateTime(QDate(2026, 3, 29), QTime(2, 30), QTimeZone("Europe/Paris")));
  const QByteArray zone = read();
  // The zone's name ends the value, in UTF-16.
  ASSERT_TRUE(zone.contains("\\0r\\0i\\0s)")) << zone.toStdString();
  EXPECT_EQ(unusableCount(zone), 0u);
  EXPECT_EQ(unusableCount(QByteArray(zone).replace("\\0r\\0i\\0s)", ")")), 1u);

  const struct {
    const char* line;
    bool usable;
  } cases[] = {
      {"A=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)", true},
      {"A=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1\xc3\xa9)", true},
      {"A=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1\xff)", false},
      {"A=@Variant(\\0\\0\\0\\x2\\0\\0\\0\xc3)", false},
      {"A=caf\xc3 @(x)", true},
      {"A=@caf\xc3\xa9 (x)", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unusableCount(QByteArray("[General]\n") + c.line + "\n"), c.usable ? 0u : 1u)
        << c.line;
}

// The reads of a file with the 12.8 GB value, in a child whose address space is capped at 1 GB:
// an unbounded request ends it.
TEST_F(PrefsFile, AHugeValueFallsBackToTheDefaultWithinBoundedMemory)
{
  const QByteArray text =
      "[General]\n"
      "USE_LAYER_MASK=1\n"
      "CREATE_NEW_LAYER=@Variant(\\0\\0\\0\\t\\x17\\xd7\\x84\\0)\n"
      "AUTO_PLUGIN_LISTENING_ID=abc\n";
  write(text);
  auto readAll = []() {
    bool maskExists = false;
    bool layerExists = false;
    const bool mask = zo::prefs::readBool("USE_LAYER_MASK", &maskExists);
    zo::prefs::readBool("CREATE_NEW_LAYER", &layerExists);
    char id[16];
    const bool idFound = zo::prefs::readText("AUTO_PLUGIN_LISTENING_ID", id, sizeof id);
    return mask && maskExists && !layerExists && idFound && std::string(id) == "abc";
  };
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer reserves more address space than any cap allows; the fuzz target bounds the
  // memory asked for there.
  EXPECT_TRUE(readAll());
#else
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const rlimit cap{rlim_t(1) << 30, rlim_t(1) << 30};
    setrlimit(RLIMIT_AS, &cap);
    _exit(readAll() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
#endif

  // Writes leave the file as it is while it holds such a value; nothing of it is lost.
  zo::prefs::writeInt("USE_LAYER_MASK", 0);
  zo::prefs::remove("AUTO_PLUGIN_LISTENING_ID");
  EXPECT_EQ(read(), text);
}

}  // namespace
