// The run modes end to end: run_driver (the application's entry with a scripted user) and the
// application itself as child processes, on copies of the sample photo (file runs) and on
// channels this test creates and fills as the filter plug-in does (host runs). Also the check
// of a host record's sizes alone.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app_test_support.h"
#include "image_view.h"
#include "ipc_params.h"
#include "my_main_window.h"
#include "run_modes.h"
#include "tiff_file.h"
#include "zo_app.h"
#include "zo_image.h"
#include "zo_improc.h"
#include "zoipc.h"

namespace {

const QString kSample = QStringLiteral(ZO_SAMPLES_DIR "/chelsea.tif");

struct Child {
  int exitCode = -1000;  // -1000: did not end normally
  QByteArray out;
  QByteArray err;
};

// Runs `program` with `arguments` offscreen, ZO_TEST_SCRIPT set to `script` (unset when empty),
// ZO_TEST_SET to `settings` (unset when empty), `inChild` run in the child before it starts,
// XDG_CONFIG_HOME `configHome` when given, and waits for it to end.
Child runChild(const QString& program, const QStringList& arguments, const QByteArray& script,
               const QByteArray& settings = QByteArray(),
               const std::function<void()>& inChild = nullptr,
               const QString& configHome = QString())
{
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!configHome.isEmpty()) env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("passive"));
  for (const auto& [name, value] : {std::pair{QStringLiteral("ZO_TEST_SCRIPT"), script},
                                    std::pair{QStringLiteral("ZO_TEST_SET"), settings}}) {
    if (value.isEmpty()) {
      env.remove(name);
    } else {
      env.insert(name, QString::fromLatin1(value));
    }
  }
  process.setProcessEnvironment(env);
  if (inChild) process.setChildProcessModifier(inChild);
  process.start(program, arguments);
  Child child;
  if (!process.waitForStarted() || !process.waitForFinished(600000)) {
    process.kill();
    process.waitForFinished();
  } else if (process.exitStatus() == QProcess::NormalExit) {
    child.exitCode = process.exitCode();
  }
  child.out = process.readAllStandardOutput();
  child.err = process.readAllStandardError();
  return child;
}

QByteArray readAll(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The photo at `path` as the file run reads it (null when refused).
QImage loadPhoto(const QString& path)
{
  const auto photo = ZoTiffPhoto::load(path);
  return photo ? photo->image().copy() : QImage();
}

// SamplesPerPixel of the first picture of a TIFF (1 when the tag is absent), -1 when the bytes
// are no TIFF.
int tiffSamplesPerPixel(const QByteArray& bytes)
{
  if (bytes.size() < 8) return -1;
  const bool little = bytes.startsWith("II");
  if (!little && !bytes.startsWith("MM")) return -1;
  auto byteAt = [&](qsizetype at) { return quint32(quint8(bytes.at(at))); };
  auto u16 = [&](qsizetype at) {
    return little ? byteAt(at) | byteAt(at + 1) << 8 : byteAt(at) << 8 | byteAt(at + 1);
  };
  auto u32 = [&](qsizetype at) {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  const qsizetype ifd = u32(4);
  if (ifd + 2 > bytes.size()) return -1;
  const quint32 entries = u16(ifd);
  for (quint32 i = 0; i < entries; ++i) {
    const qsizetype entry = ifd + 2 + 12 * qsizetype(i);
    if (entry + 12 > bytes.size()) return -1;
    if (u16(entry) == 277) return int(u16(entry + 8));
  }
  return 1;
}

// The column the mark-ok script cuts along, and its compute band (see run_driver.cpp).
int cutColumn(int width)
{
  return width / 4;
}

// ---------------------------------------------------------------------------------------------
// File runs.

class FileRunTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    if (!QFileInfo::exists(kSample)) GTEST_SKIP() << "no sample photo";
    copy = dir.filePath(QStringLiteral("copy.tif"));
    ASSERT_TRUE(QFile::copy(kSample, copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::WriteOwner));
    original = readAll(copy);
  }

  QTemporaryDir dir;
  QString copy;
  QByteArray original;
};

TEST_F(FileRunTest, ConfirmedRunsWriteTheMaskIntoTheAlphaChannel)
{
  struct Case {
    const char* name;
    QStringList arguments;  // "COPY" stands for the copy's path
  };
  const Case cases[] = {
      {"two arguments", {QStringLiteral("x"), QStringLiteral("COPY")}},
      {"three arguments: the first and third are not read",
       {QStringLiteral("first.tif"), QStringLiteral("COPY"), QStringLiteral("third.tif")}},
  };
  const QImage before = loadPhoto(kSample);
  ASSERT_FALSE(before.isNull());
  const int w = before.width();
  const int h = before.height();
  const int cut = cutColumn(w);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QFile::remove(copy) && QFile::copy(kSample, copy));
    QStringList arguments = c.arguments;
    arguments.replaceInStrings(QStringLiteral("COPY"), copy);
    const Child child = runChild(QStringLiteral(ZO_RUN_DRIVER), arguments, "mark-ok");
    ASSERT_EQ(0, child.exitCode) << child.out.toStdString() << child.err.toStdString();
    EXPECT_FALSE(child.out.contains("modal")) << child.out.toStdString();

    const QByteArray written = readAll(copy);
    EXPECT_EQ(4, tiffSamplesPerPixel(written));
    const QImage after = loadPhoto(copy);
    ASSERT_EQ(before.size(), after.size());
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(0, qAlpha(after.pixel(cut, y))) << y;      // the cut stroke
      EXPECT_EQ(255, qAlpha(after.pixel(0, y))) << y;      // kept left of it
      EXPECT_EQ(255, qAlpha(after.pixel(w - 1, y))) << y;  // kept right of the band
    }
    int opaque = 0;
    int changed = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        opaque += qAlpha(after.pixel(x, y)) == 255;
        if ((after.pixel(x, y) ^ before.pixel(x, y)) & 0xffffffu) ++changed;
      }
    }
    EXPECT_GT(opaque, w * h / 2);
    EXPECT_EQ(0, changed) << "colours changed without a colour control";
    EXPECT_EQ(QStringList{QStringLiteral("copy.tif")}, QDir(dir.path()).entryList(QDir::Files));
  }
}

TEST_F(FileRunTest, EndingsWithoutAResultLeaveTheFileUntouched)
{
  // A 16-bit TIFF, a PNG named .tif and a text file, beside the copy.
  const QString deep = dir.filePath(QStringLiteral("deep.tif"));
  QImage sixteen(8, 8, QImage::Format_RGBA64);
  sixteen.fill(Qt::darkCyan);
  ASSERT_TRUE(sixteen.save(deep, "TIFF"));
  const QString png = dir.filePath(QStringLiteral("png.tif"));
  ASSERT_TRUE(QImage(kSample).save(png, "PNG"));
  const QString text = dir.filePath(QStringLiteral("text.tif"));
  {
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no picture\n");
  }

  struct Case {
    const char* name;
    QString program;
    QStringList arguments;
    QByteArray script;
    QString file;        // must stay byte-identical
    const char* reason;  // of the one line on standard error, or null for none
  };
  const QString driver = QStringLiteral(ZO_RUN_DRIVER);
  const QString none = dir.filePath(QStringLiteral("none.tif"));
  const Case cases[] = {
      {"cancel", driver, {QStringLiteral("x"), copy}, "cancel", copy, nullptr},
      {"a failure inside the window", driver, {QStringLiteral("x"), copy}, "throw:20", copy,
       nullptr},
      {"one argument", driver, {copy}, "mark-ok", copy, nullptr},
      {"the application with one argument",
       QStringLiteral(ZO_APP_PROGRAM),
       {QStringLiteral("x")},
       "",
       copy,
       nullptr},
      {"missing file", driver, {QStringLiteral("x"), none}, "mark-ok", none, "no such file"},
      {"16 bits a sample", driver, {QStringLiteral("x"), deep}, "mark-ok", deep,
       "16 bits a sample cannot be edited"},
      {"the application on 16 bits a sample", QStringLiteral(ZO_APP_PROGRAM),
       {QStringLiteral("x"), deep}, "", deep, "16 bits a sample cannot be edited"},
      {"not a TIFF", driver, {QStringLiteral("x"), png}, "mark-ok", png, "not a TIFF file"},
      {"not a picture", driver, {QStringLiteral("x"), text}, "mark-ok", text, "not a TIFF file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray before = readAll(c.file);
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    const Child child = runChild(c.program, c.arguments, c.script);
    EXPECT_EQ(255, child.exitCode) << child.out.toStdString() << child.err.toStdString();
    // Silent: no box.
    EXPECT_EQ(QByteArray(), child.out);
    EXPECT_EQ(before, readAll(c.file));
    EXPECT_EQ(files, QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
    if (c.reason) {
      const QByteArray line =
          "quarnpellix4: " + QFile::encodeName(c.file) + ": " + QByteArray(c.reason) + "\n";
      EXPECT_TRUE(child.err.contains(line)) << child.err.toStdString();
      EXPECT_EQ(1, child.err.count("quarnpellix4:")) << child.err.toStdString();
    } else {
      EXPECT_FALSE(child.err.contains("quarnpellix4:")) << child.err.toStdString();
    }
  }
  EXPECT_EQ(original, readAll(copy));
}

// The file's colours as they were, the mask as the run's alpha: no colour control moved.
TEST_F(FileRunTest, ColoursUnderStraightAlphaSurviveARun)
{
  // A photo that an earlier run left: straight alpha with colours under alpha 0, among them
  // (204, 0, 51).
  {
    const auto photo = ZoTiffPhoto::load(copy);
    ASSERT_TRUE(photo);
    QImage alpha(photo->image().size(), QImage::Format_Indexed8);
    for (int y = 0; y < alpha.height(); ++y)
      for (int x = 0; x < alpha.width(); ++x) alpha.scanLine(y)[x] = uchar(x < 20 ? 0 : x < 40 ? 3 : 255);
    photo->image().setPixel(0, 0, qRgba(204, 0, 51, 255));
    ASSERT_TRUE(photo->save(alpha, copy));
  }
  const QImage before = loadPhoto(copy);
  ASSERT_EQ(qRgba(204, 0, 51, 0), before.pixel(0, 0));
  const Child child = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "mark-ok");
  ASSERT_EQ(0, child.exitCode) << child.out.toStdString() << child.err.toStdString();
  const QImage after = loadPhoto(copy);
  ASSERT_EQ(before.size(), after.size());
  for (int y = 0; y < before.height(); ++y)
    for (int x = 0; x < before.width(); ++x)
      ASSERT_EQ(before.pixel(x, y) & 0xffffffu, after.pixel(x, y) & 0xffffffu) << x << "," << y;
  EXPECT_EQ(255, qAlpha(after.pixel(0, 0)));
  EXPECT_EQ(0, qAlpha(after.pixel(cutColumn(before.width()), 0)));
}

// Recovery and Desaturation set through the window's controls reach the photo: desaturated
// colours equal the engine's desaturation of the photo by the mask written, recovered colours
// change only where the mask is neither transparent nor opaque.
TEST_F(FileRunTest, ColourControlsReachTheFile)
{
  zoTestUseRealEngine();
  const QImage before = loadPhoto(copy);
  ASSERT_FALSE(before.isNull());
  const int w = before.width();
  const int h = before.height();
  for (const QByteArray& settings : {QByteArray("desaturation=100"), QByteArray("recovery=40")}) {
    SCOPED_TRACE(settings.toStdString());
    ASSERT_TRUE(QFile::remove(copy) && QFile::copy(kSample, copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::WriteOwner));
    const Child child =
        runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "mark-ok", settings);
    ASSERT_EQ(0, child.exitCode) << child.out.toStdString() << child.err.toStdString();
    const QImage after = loadPhoto(copy);
    ASSERT_EQ(before.size(), after.size());
    int changed = 0;
    if (settings.startsWith("desaturation")) {
      // The map OK desaturated by: the alpha written, its 0 and 1 exchanged back.
      QImage map(w, h, QImage::Format_Grayscale8);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const int a = qAlpha(after.pixel(x, y));
          map.scanLine(y)[x] = uchar(a == 0 ? 1 : a == 1 ? 0 : a);
        }
      }
      QImage expected = before.copy();
      ASSERT_EQ(1, gZoLib_p->zoDesaturation(expected.bits(), int(expected.bytesPerLine()), w, h,
                                            map.constBits(), int(map.bytesPerLine()), 1.0f));
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          ASSERT_EQ(expected.pixel(x, y) & 0xffffffu, after.pixel(x, y) & 0xffffffu)
              << x << "," << y;
          changed += ((after.pixel(x, y) ^ before.pixel(x, y)) & 0xffffffu) != 0;
        }
      }
    } else {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          if (((after.pixel(x, y) ^ before.pixel(x, y)) & 0xffffffu) == 0) continue;
          ++changed;
          const int a = qAlpha(after.pixel(x, y));
          ASSERT_TRUE(a > 1 && a < 255) << x << "," << y << " alpha " << a;
        }
      }
    }
    EXPECT_GT(changed, 0);
  }
}

// A photo that cannot be written: the file stays as it was, a message names it and the reason,
// and the window stays open (the driver then gives up, ending the run with -1). The read-only
// folder stops only a user other than root: run as root, the child becomes "nobody".
TEST_F(FileRunTest, FailedSaveKeepsTheFileAndTheWindow)
{
  const bool root = ::geteuid() == 0;
  // Settings the child can read whoever it runs as: the first-start guide stays hidden.
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("QuarnLabs")));
  {
    QFile file(config.filePath(QStringLiteral("QuarnLabs/quarnpellix4.conf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nZO_SHOW_FIRST_TIME_UI=true\n");
  }
  const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::ExeOther;
  for (const QString& folder :
       {config.path(), config.filePath(QStringLiteral("QuarnLabs"))})
    ASSERT_TRUE(QFile::setPermissions(folder, readable | QFileDevice::WriteOwner));
  ASSERT_TRUE(QFile::setPermissions(config.filePath(QStringLiteral("QuarnLabs/quarnpellix4.conf")),
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ReadOther));

  struct Case {
    const char* name;
    std::function<void()> inChild;
    bool readOnlyFolder;
  };
  const Case cases[] = {
      {"a full disk",
       [] {
         ::signal(SIGXFSZ, SIG_IGN);
         rlimit limit{4096, 4096};
         ::setrlimit(RLIMIT_FSIZE, &limit);
       },
       false},
      {"a read-only folder",
       [root] {
         if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
           ::_exit(99);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.readOnlyFolder) {
      // The photo may be written, its folder not.
      ASSERT_TRUE(QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                  QFileDevice::ReadOther | QFileDevice::WriteOther));
      ASSERT_TRUE(QFile::setPermissions(dir.path(), readable));
    }
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    const Child child = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy},
                                 "mark-ok", QByteArray(), c.inChild, config.path());
    if (c.readOnlyFolder) {
      ASSERT_TRUE(QFile::setPermissions(dir.path(), readable | QFileDevice::WriteOwner));
    }
    EXPECT_EQ(255, child.exitCode) << child.out.toStdString() << child.err.toStdString();
    const QByteArray box = "run_driver: modal: <h3>Failed to Save the Photo</h3><p>" +
                           copy.toHtmlEscaped().toLocal8Bit() + ": ";
    EXPECT_TRUE(child.out.contains(box)) << child.out.toStdString();
    if (c.readOnlyFolder) {
      EXPECT_TRUE(child.out.contains("Permission denied")) << child.out.toStdString();
    }
    EXPECT_EQ(1, child.out.count("modal:")) << child.out.toStdString();
    EXPECT_TRUE(child.out.contains("run_driver: the window is still open"))
        << child.out.toStdString();
    EXPECT_EQ(original, readAll(copy));
    EXPECT_EQ(files, QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
  }
}

// ---------------------------------------------------------------------------------------------
// Host runs: this test plays the filter.

class HostRunTest : public ::testing::Test {
 public:
  static constexpr int kWidth = 122;  // mask rows padded to 124 bytes
  static constexpr int kHeight = 90;

  void SetUp() override
  {
    // Channels live in a folder named after USER: one of this process, never the developer's.
    qputenv("USER", "zotest_runmodes_" + QByteArray::number(qint64(::getpid())));
    if (!QFileInfo::exists(kSample)) GTEST_SKIP() << "no sample photo";
    picture = loadPhoto(kSample).copy(150, 60, kWidth, kHeight);
    ASSERT_EQ(QSize(kWidth, kHeight), picture.size());
  }

  // Creates and fills the three channels in the filter's order: the record (status pending),
  // the mask (255: opaque), the picture.
  void createChannels()
  {
    param = std::make_unique<CZOIPC<IPCParams2>>(kIpcParamChannel, 1);
    IPCParams2& r = record();
    r.status = kIpcStatusPending;
    ipcSetMessage(r, "");
    r.width = kWidth;
    r.height = kHeight;
    r.argbRowBytes = int(ipcArgbRowBytes(kWidth));
    r.maskRowBytes = int(ipcMaskRowBytes(kWidth));
    r.hasLayerMask = 0;
    r.colorsApplied = 0;
    r.filterParams.intParam = 1;
    r.filterParams.realParam = 2.0;
    mask = std::make_unique<CZOIPC<unsigned char>>(kIpcMaskChannel,
                                                   std::uint64_t(r.maskRowBytes) * kHeight);
    std::memset(mask->getDataPtr(), 255, mask->getCount());
    argb = std::make_unique<CZOIPC<unsigned char>>(kIpcArgbChannel,
                                                   std::uint64_t(r.argbRowBytes) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(argb->getDataPtr() + std::size_t(y) * r.argbRowBytes, picture.constScanLine(y),
                  std::size_t(r.argbRowBytes));
  }

  // The mask as a trimap: the left third transparent (cut), the middle 126 (compute), the rest
  // opaque (keep).
  void markThirds()
  {
    const std::int64_t rowBytes = ipcMaskRowBytes(kWidth);
    for (int y = 0; y < kHeight; ++y) {
      unsigned char* row = mask->getDataPtr() + y * rowBytes;
      std::memset(row, 0, kWidth / 3);
      std::memset(row + kWidth / 3, 126, 2 * kWidth / 3 - kWidth / 3);
    }
  }

  IPCParams2& record() { return *param->getDataPtr(); }
  std::vector<unsigned char> maskBytes() const
  {
    return {mask->getDataPtr(), mask->getDataPtr() + mask->getCount()};
  }
  std::vector<unsigned char> argbBytes() const
  {
    return {argb->getDataPtr(), argb->getDataPtr() + argb->getCount()};
  }
  unsigned char maskAt(int x, int y) const
  {
    return mask->getDataPtr()[std::size_t(y) * ipcMaskRowBytes(kWidth) + x];
  }

  QImage picture;
  std::unique_ptr<CZOIPC<IPCParams2>> param;
  std::unique_ptr<CZOIPC<unsigned char>> mask;
  std::unique_ptr<CZOIPC<unsigned char>> argb;
};

TEST_F(HostRunTest, OutcomesReachTheRecord)
{
  enum class Planes { Unchanged, Masked, Thirds };
  struct Case {
    const char* name;
    QByteArray script;
    std::function<void(HostRunTest&)> damage;
    int exitCode;
    std::uint8_t status;
    std::string message;
    const char* report;  // text of the one modal box expected, or null for none
    Planes planes;
  };
  const Case cases[] = {
      {"mark-ok", "mark-ok", nullptr, 0, kIpcStatusDone, "", nullptr, Planes::Masked},
      {"compute-ok on a mask that marks cut, compute and keep", "compute-ok",
       [](HostRunTest& t) { t.markThirds(); }, 0, kIpcStatusDone, "", nullptr, Planes::Thirds},
      {"cancel", "cancel", nullptr, 0, kIpcStatusCancelled, "", nullptr, Planes::Unchanged},
      {"damaged guard bytes", "mark-ok",
       [](HostRunTest& t) { t.argb->getDataPtr()[t.argb->getCount() + 5] = 0; }, 255,
       kIpcStatusError, "IPC memory verify fail", "IPC Memory Verify Failed - Error Code: 2005",
       Planes::Unchanged},
      {"record larger than its channels", "mark-ok",
       [](HostRunTest& t) { t.record().height = kHeight + 1; }, 255, kIpcStatusError,
       "IPC record: the picture is larger than its channel", nullptr, Planes::Unchanged},
      {"a text thrown inside the window", "throw:300", nullptr, 255, kIpcStatusError,
       std::string(kIpcMessageMaxLength, 'x'), nullptr, Planes::Unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    createChannels();
    if (c.damage) c.damage(*this);
    const std::vector<unsigned char> maskBefore = maskBytes();
    const std::vector<unsigned char> argbBefore = argbBytes();

    const Child child = runChild(QStringLiteral(ZO_RUN_DRIVER), {}, c.script);
    EXPECT_EQ(c.exitCode, child.exitCode) << child.out.toStdString() << child.err.toStdString();
    EXPECT_EQ(c.status, ipcReadStatus(record()));
    EXPECT_EQ(c.message, std::string(record().message));
    if (c.report) {
      EXPECT_TRUE(child.out.startsWith(QByteArray("run_driver: modal: ") + c.report))
          << child.out.toStdString();
      EXPECT_EQ(1, child.out.count("modal:")) << child.out.toStdString();
    } else {
      EXPECT_FALSE(child.out.contains("modal:")) << child.out.toStdString();
    }
    EXPECT_EQ(0, record().colorsApplied);
    EXPECT_EQ(1, record().filterParams.intParam);
    EXPECT_EQ(2.0, record().filterParams.realParam);

    if (c.planes == Planes::Unchanged) {
      EXPECT_EQ(maskBefore, maskBytes());
      EXPECT_EQ(argbBefore, argbBytes());
    } else if (c.planes == Planes::Thirds) {
      // Cut stays transparent, keep opaque; the compute third holds computed alpha.
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth / 3; ++x) EXPECT_EQ(0, maskAt(x, y)) << x << "," << y;
        for (int x = 2 * kWidth / 3; x < kWidth; ++x) EXPECT_EQ(255, maskAt(x, y)) << x << "," << y;
      }
      // Computed alpha may take the mark's value by chance, but not over the whole third.
      int marks = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int x = kWidth / 3; x < 2 * kWidth / 3; ++x) marks += maskAt(x, y) == 126;
      EXPECT_LT(marks, kWidth / 3 * kHeight / 10) << "compute marks left in the mask";
    } else {
      const int cut = cutColumn(kWidth);
      for (int y = 0; y < kHeight; ++y) {
        EXPECT_EQ(0, maskAt(cut, y)) << y;
        EXPECT_EQ(255, maskAt(0, y)) << y;
        EXPECT_EQ(255, maskAt(kWidth - 1, y)) << y;
        for (int x = kWidth; x < ipcMaskRowBytes(kWidth); ++x) EXPECT_EQ(255, maskAt(x, y));
      }
    }
    argb.reset();
    mask.reset();
    param.reset();
  }
}

TEST_F(HostRunTest, SizesChangedByAPeerAfterTheCheckAreNotUsed)
{
  createChannels();
  zoTestUseRealEngine();
  ZoRunHooks hooks;
  hooks.arguments = QStringList{QStringLiteral("quarnpellix4")};
  // A peer process between the check and the use: sizes far beyond the channels.
  hooks.recordChecked = [this]() {
    std::thread peer([this]() {
      IPCParams2& r = record();
      r.width = kWidth * 8;
      r.height = kHeight * 8;
      r.argbRowBytes = int(ipcArgbRowBytes(kWidth * 8));
      r.maskRowBytes = int(ipcMaskRowBytes(kWidth * 8));
    });
    peer.join();
  };
  QSize picture;
  hooks.windowShown = [&](MyMainWindow& window) {
    picture = window.panes[window.activePane]->canvas->image->size();
    QTimer::singleShot(0, &window, [&window]() { window.cancelClicked(); });
  };
  EXPECT_EQ(0, zoRunMode(static_cast<ZOApp&>(*qApp), hooks));
  EXPECT_EQ(QSize(kWidth, kHeight), picture);
  EXPECT_EQ(kIpcStatusCancelled, ipcReadStatus(record()));
}

TEST_F(HostRunTest, ALayerTooWideToEditIsNamed)
{
  // Rows of 2^26 pixels: within the record's limits, beyond the rows of a 32-bit Qt image. The
  // channels are sparse files: nothing but the guard bytes is ever touched.
  const std::int32_t width = 1 << 26;
  param = std::make_unique<CZOIPC<IPCParams2>>(kIpcParamChannel, 1);
  IPCParams2& r = record();
  r.status = kIpcStatusPending;
  ipcSetMessage(r, "");
  r.width = width;
  r.height = 1;
  r.argbRowBytes = int(ipcArgbRowBytes(width));
  r.maskRowBytes = int(ipcMaskRowBytes(width));
  r.colorsApplied = 0;
  mask = std::make_unique<CZOIPC<unsigned char>>(kIpcMaskChannel, std::uint64_t(r.maskRowBytes));
  argb = std::make_unique<CZOIPC<unsigned char>>(kIpcArgbChannel, std::uint64_t(r.argbRowBytes));

  const Child child = runChild(QStringLiteral(ZO_RUN_DRIVER), {}, "cancel");
  EXPECT_EQ(255, child.exitCode) << child.err.toStdString();
  EXPECT_EQ(kIpcStatusError, ipcReadStatus(record()));
  EXPECT_STREQ("the layer is too large to edit", record().message);
  EXPECT_TRUE(child.out.startsWith(
      "run_driver: modal: The layer is too large to edit - Error Code: 2007"))
      << child.out.toStdString();
  EXPECT_EQ(1, child.out.count("modal:"));
}

// The colour controls at OK: colorsApplied 1 and the recovered (or desaturated) colours in the
// picture's channel with either above 0; 0 and the picture as it came with both at 0.
TEST_F(HostRunTest, ColourControlsReachTheRecord)
{
  struct Case {
    QByteArray settings;
    int colorsApplied;
    bool coloursChange;
  };
  const Case cases[] = {
      {"", 0, false},
      {"recovery=0,desaturation=0", 0, false},
      {"recovery=40", 1, true},
      {"desaturation=100", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.toStdString());
    createChannels();
    const std::vector<unsigned char> argbBefore = argbBytes();
    const Child child = runChild(QStringLiteral(ZO_RUN_DRIVER), {}, "mark-ok", c.settings);
    ASSERT_EQ(0, child.exitCode) << child.out.toStdString() << child.err.toStdString();
    EXPECT_EQ(kIpcStatusDone, ipcReadStatus(record()));
    EXPECT_EQ(c.colorsApplied, record().colorsApplied);
    const std::vector<unsigned char> argbAfter = argbBytes();
    const std::int64_t rowBytes = ipcArgbRowBytes(kWidth);
    int changed = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const size_t at = size_t(y * rowBytes + 4 * x);
        if (std::memcmp(&argbBefore[at], &argbAfter[at], 4) == 0) continue;
        ++changed;
        // Recovery changes colours only where the mask is soft.
        if (c.settings.startsWith("recovery")) {
          EXPECT_TRUE(maskAt(x, y) > 1 && maskAt(x, y) < 255) << x << "," << y;
        }
      }
    }
    EXPECT_EQ(c.coloursChange, changed > 0) << changed;
    argb.reset();
    mask.reset();
    param.reset();
  }
}

TEST_F(HostRunTest, NoChannelsGiveReport2007)
{
  const Child child = runChild(QStringLiteral(ZO_RUN_DRIVER), {}, "mark-ok");
  EXPECT_EQ(255, child.exitCode) << child.err.toStdString();
  EXPECT_TRUE(
      child.out.startsWith("run_driver: modal: Unknown Exception from GUI - Error Code: 2007"))
      << child.out.toStdString();
  EXPECT_EQ(1, child.out.count("modal:"));
}

TEST(HostRecordCheck, SizesMustFitTheChannels)
{
  struct Case {
    const char* name;
    std::int32_t width, height, argbRowBytes, maskRowBytes;
    std::uint64_t argbCount, maskCount;
    const char* expected;
  };
  const char* positive = "IPC record: the picture size is not positive";
  const char* argbRows = "IPC record: the picture rows are shorter than 4 x width";
  const char* maskRows = "IPC record: the mask rows are shorter than the width";
  const char* argbSize = "IPC record: the picture is larger than its channel";
  const char* maskSize = "IPC record: the mask is larger than its channel";
  const std::int32_t big = 0x7fffffff;
  const Case cases[] = {
      {"as the filter makes it", 5, 3, 20, 8, 60, 24, nullptr},
      {"padded rows", 5, 3, 24, 12, 72, 36, nullptr},
      {"zero width", 0, 3, 0, 0, 60, 24, positive},
      {"negative height", 5, -3, 20, 8, 60, 24, positive},
      {"picture rows short", 5, 3, 19, 8, 60, 24, argbRows},
      {"negative picture rows", 5, 3, -20, 8, 60, 24, argbRows},
      {"width whose 4 x overflows 32 bits", big, 1, big, big, ~0ull, ~0ull, argbRows},
      {"mask rows short", 5, 3, 20, 4, 60, 24, maskRows},
      {"picture beyond its channel", 5, 3, 20, 8, 59, 24, argbSize},
      {"mask beyond its channel", 5, 3, 20, 8, 60, 23, maskSize},
      {"height x rows beyond 32 bits", 1 << 20, 1 << 12, 1 << 22, 1 << 20, 1ull << 33, 1ull << 32,
       argbSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IPCParams2 record{};
    record.width = c.width;
    record.height = c.height;
    record.argbRowBytes = c.argbRowBytes;
    record.maskRowBytes = c.maskRowBytes;
    const char* got = zoCheckHostRecord(record, c.argbCount, c.maskCount);
    EXPECT_STREQ(c.expected, got);
  }
}

}  // namespace
