// The plug-ins' preferences reader against settings files: typed values QtCore wrote read back,
// values whose counts ask for more than the file holds found by the check and read as absent.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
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
