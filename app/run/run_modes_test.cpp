// The run modes end to end: run_driver (the application's entry with a scripted user) and the
// application itself as child processes, on copies of the sample photo (file runs) and on
// channels this test creates and fills as the filter plug-in does (host runs). Also the check
// of a host record's sizes alone.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <tiffio.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "app_test_support.h"
#include "file_io.h"
#include "fuse_card.h"
#include "image_view.h"
#include "interrupted_save.h"
#include "ipc_params.h"
#include "lock_holder_process.h"
#include "my_main_window.h"
#include "run_modes.h"
#include "save_mark.h"
#include "stored_marks.h"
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

// The environment of a child: offscreen, ZO_TEST_SCRIPT set to `script` (unset when empty),
// ZO_TEST_SET to `settings` (unset when empty), XDG_CONFIG_HOME `configHome` when given.
QProcessEnvironment childEnvironment(const QByteArray& script, const QByteArray& settings,
                                    const QString& configHome)
{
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
  return env;
}

// Runs `program` with `arguments` in childEnvironment, `inChild` run in the child before it
// starts, and waits for it to end.
Child runChild(const QString& program, const QStringList& arguments, const QByteArray& script,
               const QByteArray& settings = QByteArray(),
               const std::function<void()>& inChild = nullptr,
               const QString& configHome = QString())
{
  QProcess process;
  process.setProcessEnvironment(childEnvironment(script, settings, configHome));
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

// OK in the run driver on `photo`, the save killed at `point` (ZO_TEST_KILL_AT: "written",
// "block:<offset>", ...); `inChild` as for runChild.
Child okKilledAt(const QString& photo, const QByteArray& point,
                 const std::function<void()>& inChild = nullptr)
{
  const ZoScopedEnv killAt("ZO_TEST_KILL_AT", point);
  return runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), photo}, "mark-ok",
                  QByteArray(), inChild);
}

// Runs run_driver's mark-pause-ok on the photo `path`: once the driver has marked and computed
// and waits before OK, `meanwhile` plays another program; the driver then goes on, answering
// Yes to a question when `answerYes`. With `saveStep` (a point of ZO_TEST_PAUSE_AT, "written",
// ...) the driver runs mark-ok and waits at that point of OK's save instead.
Child runPaused(const QString& path, const std::function<void()>& meanwhile, bool answerYes,
                const QByteArray& saveStep = QByteArray())
{
  QProcess process;
  QProcessEnvironment env =
      childEnvironment(saveStep.isEmpty() ? "mark-pause-ok" : "mark-ok", QByteArray(), QString());
  if (answerYes) env.insert(QStringLiteral("ZO_TEST_ANSWER"), QStringLiteral("yes"));
  if (!saveStep.isEmpty())
    env.insert(QStringLiteral("ZO_TEST_PAUSE_AT"), QString::fromLatin1(saveStep));
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), path});
  const QByteArray paused =
      saveStep.isEmpty() ? "run_driver: paused\n" : "run_driver: paused at " + saveStep + "\n";
  Child child;
  while (!child.out.contains(paused) && process.waitForReadyRead(600000))
    child.out += process.readAllStandardOutput();
  if (child.out.contains(paused)) meanwhile();
  process.write("\n");
  process.closeWriteChannel();
  if (!process.waitForFinished(600000)) {
    process.kill();
    process.waitForFinished();
  } else if (process.exitStatus() == QProcess::NormalExit) {
    child.exitCode = process.exitCode();
  }
  child.out += process.readAllStandardOutput();
  child.err = process.readAllStandardError();
  return child;
}

QByteArray readAll(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The copies a save kept under `folder` and the folders in it.
QStringList copiesIn(const QString& folder)
{
  QStringList copies;
  QDirIterator it(folder, {QStringLiteral("*quarnpellix4-backup-*")}, QDir::Files | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) copies.append(it.next());
  return copies;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(bytes.size(), file.write(bytes));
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

// Writes a 32 x 32 RGB photo with an 8 x 8 page behind it marked as a reduced version, sample i
// of each given by `photo(i)` and `page(i)`.
bool writePhotoAndReducedPage(const QString& path, const std::function<std::uint8_t(size_t)>& photo,
                              const std::function<std::uint8_t(size_t)>& page)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
  if (!tif) return false;
  bool written = true;
  for (const int side : {32, 8}) {
    if (side == 8) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
    std::vector<std::uint8_t> samples(size_t(side) * side * 3);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = side == 32 ? photo(i) : page(i);
    written = written &&
              TIFFWriteEncodedStrip(tif, 0, samples.data(), tmsize_t(samples.size())) >= 0 &&
              TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  return written;
}

// The column the mark-ok script cuts along, and its compute band (see run_driver.cpp).
int cutColumn(int width)
{
  return width / 4;
}

// ---------------------------------------------------------------------------------------------
// File runs.

QStringList copiesBeside(const QString& photo);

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

  // Gives the photo a second name, `other`, so that OK writes it in place, and kills OK once the
  // photo is written: its one copy stays beside it, named in `copies`.
  void killOnceWrittenWithASecondName(QString* other, QStringList* copies)
  {
    *other = dir.filePath(QStringLiteral("other-name.tif"));
    ASSERT_EQ(0, ::link(QFile::encodeName(copy).constData(),
                        QFile::encodeName(*other).constData()));
    const Child killed = okKilledAt(copy, "written");
    ASSERT_EQ(-1000, killed.exitCode) << "not killed: " << killed.out.toStdString();
    *copies = copiesBeside(copy);
    ASSERT_EQ(1, copies->size());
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

// A photo named with bytes that are not UTF-8 ("p\xff\xfe.tif", as old cameras and other
// systems' shares make them) is opened and saved by that very name, given on the command line
// as those bytes; a refusal names it readably, each such byte as \xNN.
TEST_F(FileRunTest, APhotoWhoseNameIsNotUtf8IsOpenedAndSavedByThatName)
{
  const QByteArray folder = QFile::encodeName(dir.path());
  const QByteArray photo = folder + "/p\xff\xfe.tif";
  const QByteArray notTiff = folder + "/q\xff.tif";
  auto put = [](const QByteArray& name, const QByteArray& bytes) {
    QFile file;
    const int fd = ::open(name.constData(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_LE(0, fd);
    ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    ASSERT_EQ(bytes.size(), file.write(bytes));
  };
  put(photo, original);
  put(notTiff, "not a photo");
  // The shell's printf turns the octal escapes into the bytes themselves.
  auto runOn = [](const QByteArray& escaped, const QByteArray& script) {
    return runChild(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("exec \"$0\" x \"$(printf \"$1\")\""),
                     QStringLiteral(ZO_RUN_DRIVER), QString::fromLatin1(escaped)},
                    script);
  };

  const Child saved = runOn(folder + "/p\\377\\376.tif", "mark-ok");
  ASSERT_EQ(0, saved.exitCode) << saved.out.toStdString() << saved.err.toStdString();
  EXPECT_FALSE(saved.out.contains("modal")) << saved.out.toStdString();
  const auto after = ZoTiffPhoto::load(photo);
  ASSERT_TRUE(after);
  const int cut = cutColumn(after->image().width());
  for (int y = 0; y < after->image().height(); ++y)
    EXPECT_EQ(0, qAlpha(after->image().pixel(cut, y))) << y;
  // The photo keeps its name and nothing is left beside it (Qt lists no such name: the folder's
  // bytes are counted here).
  int entries = 0;
  if (DIR* listing = ::opendir(folder.constData())) {
    while (const dirent* entry = ::readdir(listing)) entries += entry->d_name[0] != '.';
    ::closedir(listing);
  }
  EXPECT_EQ(3, entries) << "copy.tif and the two above";

  const Child refused = runOn(folder + "/q\\377.tif", "mark-ok");
  EXPECT_EQ(255, refused.exitCode);
  EXPECT_TRUE(refused.err.contains("quarnpellix4: " + folder + "/q\\xFF.tif: not a TIFF file"))
      << refused.err.toStdString();
  // QTemporaryDir cannot remove names that are not UTF-8.
  ::unlink(photo.constData());
  ::unlink(notTiff.constData());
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
  // A page marked as a reduced version whose picture is another: refused only once its pixels
  // are compared, which goes on while the window is built.
  const QString pages = dir.filePath(QStringLiteral("pages.tif"));
  ASSERT_TRUE(writePhotoAndReducedPage(pages, [](size_t i) { return std::uint8_t(i * 7 / 3); },
                                       [](size_t i) { return std::uint8_t(i % 3 == 1 ? 200 : 0); }));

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
       "16 bits a sample cannot be edited: export the photo again with 8 bits a sample"},
      {"not a TIFF", driver, {QStringLiteral("x"), png}, "mark-ok", png, "not a TIFF file"},
      {"not a picture", driver, {QStringLiteral("x"), text}, "mark-ok", text, "not a TIFF file"},
      {"a page of its own", driver, {QStringLiteral("x"), pages}, "mark-ok", pages,
       "several pages cannot be kept (a file of 2 pages): save each page as a photo of its own "
       "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray before = readAll(c.file);
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    const Child child = runChild(c.program, c.arguments, c.script);
    EXPECT_EQ(255, child.exitCode) << child.out.toStdString() << child.err.toStdString();
    if (c.reason) {
      // A refused photo: with a screen (offscreen here) its reason shows in one box too.
      const QByteArray box = "run_driver: modal: <h3>Cannot Open the Photo</h3><p>" +
                             c.file.toHtmlEscaped().toLocal8Bit() + "</p><p>" +
                             QByteArray(c.reason) + "</p> | \n";
      EXPECT_EQ(box, child.out);
    } else {
      EXPECT_EQ(QByteArray(), child.out);
    }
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

// A FIFO under the photo's name (a named pipe a user or a program left there) is refused at
// once, in the same one line and box as any photo that cannot be opened: the run never waits
// for a writer, and it is left as it is.
TEST_F(FileRunTest, AFifoUnderThePhotosNameIsRefusedAtOnce)
{
  const QString fifo = dir.filePath(QStringLiteral("pipe.tif"));
  ASSERT_EQ(0, ::mkfifo(QFile::encodeName(fifo).constData(), 0600));
  const Child child =
      runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), fifo}, "mark-ok");
  EXPECT_EQ(255, child.exitCode) << child.out.toStdString() << child.err.toStdString();
  const QByteArray reason = "a FIFO (named pipe), not a photo";
  EXPECT_EQ("run_driver: modal: <h3>Cannot Open the Photo</h3><p>" +
                fifo.toHtmlEscaped().toLocal8Bit() + "</p><p>" + reason + "</p> | \n",
            child.out);
  EXPECT_TRUE(child.err.contains("quarnpellix4: " + QFile::encodeName(fifo) + ": " + reason +
                                 "\n"))
      << child.err.toStdString();
  struct stat st {};
  ASSERT_EQ(0, ::lstat(QFile::encodeName(fifo).constData(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The file's colours as they were, the mask as the run's alpha: no colour control moved.
// A photo an earlier run left: a cut (alpha 0) with colours hidden under it, among them
// (204, 0, 51), a soft edge of even alpha values, the rest opaque. The run starts from that
// alpha: Cancel leaves the file as it was, a compute of the photo as it came in re-solves only
// the soft edge, a new compute band changes only its own columns; the old cut and every colour
// survive.
TEST_F(FileRunTest, APriorCutAndTheColoursUnderItSurviveARun)
{
  auto priorAlpha = [](int x) { return x < 20 ? 0 : x < 40 ? 6 * (x - 19) : 255; };
  QByteArray edited;
  {
    const auto photo = ZoTiffPhoto::load(copy);
    ASSERT_TRUE(photo);
    QImage alpha(photo->image().size(), QImage::Format_Indexed8);
    for (int y = 0; y < alpha.height(); ++y)
      for (int x = 0; x < alpha.width(); ++x) alpha.scanLine(y)[x] = uchar(priorAlpha(x));
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 10; ++x) photo->image().setPixel(x, y, qRgba(204, 0, 51, 255));
    ASSERT_TRUE(photo->save(alpha, copy));
    edited = readAll(copy);
  }
  const QImage before = loadPhoto(copy);
  ASSERT_EQ(qRgba(204, 0, 51, 0), before.pixel(0, 0));
  const int w = before.width();
  const int h = before.height();
  const int cut = cutColumn(w);

  // A compute re-solves the soft edge (columns 20 to 39) and the band of a new stroke.
  struct Case {
    QByteArray script;
    int exitCode;
    int bandFrom, bandTo;  // the columns of a new compute band
  };
  const Case cases[] = {
      {"cancel", 255, 0, -1},
      {"compute-ok", 0, 0, -1},
      {"mark-ok", 0, cut - 3, cut + 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.toStdString());
    {
      QFile file(copy);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(edited.size(), file.write(edited));
    }
    const Child child = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, c.script);
    ASSERT_EQ(c.exitCode, child.exitCode) << child.out.toStdString() << child.err.toStdString();
    EXPECT_FALSE(child.out.contains("modal")) << child.out.toStdString();
    if (c.exitCode != 0) {
      EXPECT_EQ(edited, readAll(copy));
      continue;
    }
    const QImage after = loadPhoto(copy);
    ASSERT_EQ(before.size(), after.size());
    int changed = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(before.pixel(x, y) & 0xffffffu, after.pixel(x, y) & 0xffffffu) << x << "," << y;
        const int a = qAlpha(after.pixel(x, y));
        const bool solved = (x >= 20 && x <= 39) || (x >= c.bandFrom && x <= c.bandTo);
        if (!solved) {
          ASSERT_EQ(priorAlpha(x), a) << x << "," << y;
        } else {
          changed += a != priorAlpha(x);
        }
      }
    }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(0, qAlpha(after.pixel(0, 0)));
  }
}

// Recovery and Desaturation set through the window's controls reach the photo, and only where
// the mask written is soft (5 to 250): every other pixel keeps its bytes, also at Desaturation 1.
TEST_F(FileRunTest, ColourControlsReachTheFile)
{
  const QImage before = loadPhoto(copy);
  ASSERT_FALSE(before.isNull());
  const int w = before.width();
  const int h = before.height();
  for (const QByteArray& settings :
       {QByteArray("desaturation=100"), QByteArray("desaturation=1"), QByteArray("recovery=40")}) {
    SCOPED_TRACE(settings.toStdString());
    ASSERT_TRUE(QFile::remove(copy) && QFile::copy(kSample, copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::WriteOwner));
    const Child child =
        runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "mark-ok", settings);
    ASSERT_EQ(0, child.exitCode) << child.out.toStdString() << child.err.toStdString();
    const QImage after = loadPhoto(copy);
    ASSERT_EQ(before.size(), after.size());
    int changed = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (((after.pixel(x, y) ^ before.pixel(x, y)) & 0xffffffu) == 0) continue;
        ++changed;
        const int a = qAlpha(after.pixel(x, y));
        ASSERT_TRUE(a >= 5 && a <= 250) << x << "," << y << " alpha " << a;
      }
    }
    if (settings != "desaturation=1") {
      EXPECT_GT(changed, 0);
    }
  }
}

// What the Keep view shows just before OK is what OK writes: the photo written, composed over
// the view's checkerboard by its alpha (trunc(c a + g (1 - a)), a = alpha / 255, g 255 or 160 by
// squares of trunc(8 / zoom) pixels, at least 3), gives the view's pixels exactly, and the mask
// the view composed with is the alpha written. Over the shaping controls and the colour
// controls, alone and together.
TEST_F(FileRunTest, KeepViewShowsWhatOkWrites)
{
  const QImage before = loadPhoto(copy);
  ASSERT_FALSE(before.isNull());
  const int w = before.width();
  const int h = before.height();
  const QString viewPath = dir.filePath(QStringLiteral("keep.png"));
  const char* const settingsTable[] = {
      "",
      "recovery=60",
      "desaturation=100",
      "desaturation=1",
      "hardness=55,strength=20",
      "hardness=100,strength=50,recovery=60,desaturation=100",
      "hardness=-50,recovery=40,desaturation=50",
      "shift=3,recovery=100,desaturation=30",
      "hardness=30,shift=-2,desaturation=100",
  };
  for (const char* settings : settingsTable) {
    SCOPED_TRACE(settings);
    ASSERT_TRUE(QFile::remove(copy) && QFile::copy(kSample, copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::WriteOwner));
    QFile::remove(viewPath);
    // The driver saves the Keep view when ZO_TEST_KEEP_VIEW names a file.
    qputenv("ZO_TEST_KEEP_VIEW", viewPath.toLocal8Bit());
    const Child run = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy},
                               "mark-ok", settings);
    qunsetenv("ZO_TEST_KEEP_VIEW");
    ASSERT_EQ(0, run.exitCode) << run.out.toStdString() << run.err.toStdString();
    const float zoom = readAll(viewPath + QStringLiteral(".zoom")).toFloat();
    ASSERT_GT(zoom, 0.0f);
    const float q = 8.0f / zoom;
    const int side = q > 3.0f ? int(q) : 3;

    const QImage view(viewPath);
    const QImage mask = QImage(viewPath + QStringLiteral(".mask.pgm"))
                            .convertToFormat(QImage::Format_Grayscale8);
    const QImage after = loadPhoto(copy);
    ASSERT_EQ(before.size(), view.size());
    ASSERT_EQ(before.size(), mask.size());
    ASSERT_EQ(before.size(), after.size());
    int soft = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const QRgb written = after.pixel(x, y);
        const int alpha = qAlpha(written);
        ASSERT_EQ(mask.constScanLine(y)[x], alpha) << x << "," << y;
        soft += alpha >= 5 && alpha <= 250;
        const float a = float(alpha) / 255.0f;
        const float g = ((x / side) % 2 == (y / side) % 2) ? 255.0f : 160.0f;
        auto composed = [&](int c) { return int(float(c) * a + g * (1.0f - a)); };
        const QRgb shown = view.pixel(x, y);
        ASSERT_EQ(composed(qRed(written)), qRed(shown)) << x << "," << y;
        ASSERT_EQ(composed(qGreen(written)), qGreen(shown)) << x << "," << y;
        ASSERT_EQ(composed(qBlue(written)), qBlue(shown)) << x << "," << y;
      }
    }
    EXPECT_GT(soft, 0);
  }
}

// Settings in a folder any user can read, for a child that runs as "nobody": the first-start
// guide stays hidden.
class SharedConfig {
 public:
  SharedConfig()
  {
    const QString folder = config.filePath(QStringLiteral("QuarnLabs"));
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/quarnpellix4.conf"));
    if (file.open(QIODevice::WriteOnly)) file.write("[General]\nZO_SHOW_FIRST_TIME_UI=true\n");
    file.close();
    ::chmod(QFile::encodeName(config.path()).constData(), 0755);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ::chmod(QFile::encodeName(file.fileName()).constData(), 0644);
  }
  QString path() const { return config.path(); }

 private:
  QTemporaryDir config;
};

// The child becomes "nobody" when the test runs as root (a read-only folder or file stops only
// a user other than root); ends with 99 when it cannot.
void becomeNobodyWhenRoot()
{
  if (::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
    ::_exit(99);
}

struct stat statOf(const QString& path)
{
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st;
}

// The hidden copies an interrupted save of `photo` left beside it.
QStringList copiesBeside(const QString& photo)
{
  const QFileInfo info(photo);
  return QDir(info.absolutePath())
      .entryList({QStringLiteral(".") + info.fileName() + QStringLiteral(".quarnpellix4-backup-*")},
                 QDir::Files | QDir::Hidden);
}

// Every extended attribute of the file (the ACL among them), name and value.
std::map<std::string, QByteArray> attributesOf(const QString& path)
{
  std::map<std::string, QByteArray> attributes;
  const QByteArray file = QFile::encodeName(path);
  const ssize_t listed = ::listxattr(file.constData(), nullptr, 0);
  std::vector<char> names(size_t(std::max<ssize_t>(0, listed)) + 1);
  const ssize_t size = ::listxattr(file.constData(), names.data(), names.size());
  for (ssize_t at = 0; at < size;) {
    const std::string name(names.data() + at);
    at += ssize_t(name.size()) + 1;
    const ssize_t length = ::getxattr(file.constData(), name.c_str(), nullptr, 0);
    QByteArray value(qsizetype(std::max<ssize_t>(0, length)), 0);
    ::getxattr(file.constData(), name.c_str(), value.data(), size_t(value.size()));
    attributes[name] = value;
  }
  return attributes;
}

// OK keeps the photo the same file: its other names see the new pixels, and its owner, group,
// mode, extended attributes and ACL stay as they were.
TEST_F(FileRunTest, SavedPhotoStaysTheSameFile)
{
  const bool root = ::geteuid() == 0;
  // scripts/setup.sh installs setfacl (Debian's acl); without it the attributes alone are kept.
  const QString setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
  const QString other = dir.filePath(QStringLiteral("other-name.tif"));
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<void(const QByteArray& photo)> prepare;
  };
  const Case cases[] = {
      {"a second name (hard link)", false,
       [&](const QByteArray& p) {
         ASSERT_EQ(0, ::link(p.constData(), QFile::encodeName(other).constData()));
       }},
      {"owned by nobody:nogroup, mode 640", true,
       [](const QByteArray& p) {
         ASSERT_EQ(0, ::chown(p.constData(), 65534, 65534));
         ASSERT_EQ(0, ::chmod(p.constData(), 0640));
       }},
      {"desktop tags, a rating and an ACL", false,
       [&](const QByteArray& p) {
         ASSERT_EQ(0, ::setxattr(p.constData(), "user.xdg.tags", "cat,cut-out", 11, 0));
         ASSERT_EQ(0, ::setxattr(p.constData(), "user.baloo.rating", "8", 1, 0));
         if (!setfacl.isEmpty()) {
           ASSERT_EQ(0, QProcess::execute(setfacl, {QStringLiteral("-m"),
                                                    QStringLiteral("u:nobody:rw"),
                                                    QFile::decodeName(p)}));
         }
       }},
      {"read-only 400, saved by root", true,
       [](const QByteArray& p) { ASSERT_EQ(0, ::chmod(p.constData(), 0400)); }},
      {"read-only 444, saved by root", true,
       [](const QByteArray& p) { ASSERT_EQ(0, ::chmod(p.constData(), 0444)); }},
  };
  const QImage sample = loadPhoto(kSample);
  const int cut = cutColumn(sample.width());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) {
      std::printf("skipped \"%s\": needs root\n", c.name);
      continue;
    }
    QFile::remove(copy);
    QFile::remove(other);
    ASSERT_TRUE(QFile::copy(kSample, copy));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(copy).constData(), 0644));
    c.prepare(QFile::encodeName(copy));
    const struct stat before = statOf(copy);
    const std::map<std::string, QByteArray> attributes = attributesOf(copy);
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);

    const Child child =
        runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "mark-ok");
    ASSERT_EQ(0, child.exitCode) << child.out.toStdString() << child.err.toStdString();

    const struct stat after = statOf(copy);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_gid, after.st_gid);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_nlink, after.st_nlink);
    EXPECT_EQ(attributes, attributesOf(copy));
    const QImage saved = loadPhoto(copy);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(0, qAlpha(saved.pixel(cut, 0)));
    if (before.st_nlink > 1) {
      EXPECT_EQ(before.st_ino, after.st_ino);
      EXPECT_EQ(readAll(copy), readAll(other)) << "the other name kept the old picture";
    }
    EXPECT_EQ(files, QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
  }
}

// A photo that may be written in a folder that may not: saved into the photo itself, which
// stays the same file; no copy is left anywhere.
// What saving will leave out (here a preview page) is told on standard error and, once the
// window shows, in one notice over it that does not hold the run: the script runs on and
// Cancel leaves the photo as it was.
TEST_F(FileRunTest, WhatASaveLeavesOutIsShownOnceWhenThePhotoOpens)
{
  const QString path = dir.filePath(QStringLiteral("with preview.tif"));
  const auto grey = [](size_t) { return std::uint8_t(90); };
  ASSERT_TRUE(writePhotoAndReducedPage(path, grey, grey));
  const QByteArray before = readAll(path);
  const QByteArray note = "its preview image will be left out when saving";
  for (const QByteArray& script : {QByteArray("cancel"), QByteArray("mark-ok")}) {
    SCOPED_TRACE(script.constData());
    const Child child = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), path}, script);
    EXPECT_EQ(1, child.out.count("run_driver: modal: ")) << child.out.toStdString();
    EXPECT_TRUE(child.out.startsWith("run_driver: modal: <h3>When the Photo Is Saved</h3><p>" +
                                     path.toHtmlEscaped().toLocal8Bit() + ":</p><ul><li>" + note))
        << child.out.toStdString();
    EXPECT_TRUE(child.err.contains("quarnpellix4: " + QFile::encodeName(path) + ": " + note))
        << child.err.toStdString();
    if (script == "cancel") {
      EXPECT_EQ(255, child.exitCode);
      EXPECT_EQ(before, readAll(path));
    } else {
      // The notice did not keep the run from saving.
      EXPECT_EQ(0, child.exitCode) << child.out.toStdString() << child.err.toStdString();
      EXPECT_NE(before, readAll(path));
    }
  }
}

TEST_F(FileRunTest, WritablePhotoInAReadOnlyFolderIsSaved)
{
  const SharedConfig config;
  // The copy of the old contents goes to the saving user's own cache folder, which a restart
  // leaves as it is.
  QTemporaryDir cache;
  ASSERT_TRUE(cache.isValid());
  if (::geteuid() == 0) {
    ASSERT_EQ(0, ::chown(QFile::encodeName(cache.path()).constData(), 65534, 65534));
  }
  const ZoScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
  ASSERT_EQ(0, ::chmod(QFile::encodeName(copy).constData(), 0666));
  ASSERT_EQ(0, ::chmod(QFile::encodeName(dir.path()).constData(), 0555));
  const struct stat before = statOf(copy);
  const Child child = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy},
                               "mark-ok", QByteArray(), becomeNobodyWhenRoot, config.path());
  ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
  ASSERT_EQ(0, child.exitCode) << child.out.toStdString() << child.err.toStdString();
  const struct stat after = statOf(copy);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_uid, after.st_uid);
  EXPECT_EQ(before.st_mode, after.st_mode);
  const QImage saved = loadPhoto(copy);
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(0, qAlpha(saved.pixel(cutColumn(saved.width()), 0)));
  EXPECT_EQ(QStringList{QStringLiteral("copy.tif")},
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
  EXPECT_EQ(QStringList(), copiesBeside(QDir::tempPath() + QStringLiteral("/copy.tif")));
}

// A photo that cannot be written: the file stays as it was, a message names it and the cause,
// and the window stays open (the driver then gives up, ending the run with -1).
TEST_F(FileRunTest, FailedSaveKeepsTheFileAndTheWindow)
{
  const SharedConfig config;
  struct Case {
    const char* name;
    std::function<void()> inChild;
    bool readOnly;      // the photo and its folder may not be written
    const char* cause;  // in the box
  };
  const Case cases[] = {
      // The limit alone: the application itself turns SIGXFSZ into a failed write.
      {"a file size limit",
       [] {
         rlimit limit{4096, 4096};
         ::setrlimit(RLIMIT_FSIZE, &limit);
       },
       false, "File too large"},
      {"a read-only photo in a read-only folder", becomeNobodyWhenRoot, true,
       "neither the file nor its folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.readOnly) {
      ASSERT_EQ(0, ::chmod(QFile::encodeName(copy).constData(), 0444));
      ASSERT_EQ(0, ::chmod(QFile::encodeName(dir.path()).constData(), 0555));
    }
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    const Child child = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy},
                                 "mark-ok", QByteArray(), c.inChild, config.path());
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    EXPECT_EQ(255, child.exitCode) << child.out.toStdString() << child.err.toStdString();
    const QByteArray box = "run_driver: modal: <h3>Failed to Save the Photo</h3><p>" +
                           copy.toHtmlEscaped().toLocal8Bit() + ": ";
    EXPECT_TRUE(child.out.contains(box)) << child.out.toStdString();
    EXPECT_TRUE(child.out.contains(c.cause)) << child.out.toStdString();
    EXPECT_TRUE(child.out.contains("The file is unchanged.")) << child.out.toStdString();
    EXPECT_EQ(1, child.out.count("modal:")) << child.out.toStdString();
    EXPECT_TRUE(child.out.contains("run_driver: the window is still open"))
        << child.out.toStdString();
    EXPECT_EQ(original, readAll(copy));
    EXPECT_EQ(files, QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
  }
}

// A full file system: the box says so in words, the photo stays as it was. Needs a small file
// system of its own (a tmpfs, which root can mount).
TEST_F(FileRunTest, AFullDiskIsNamedAndKeepsThePhoto)
{
  QTemporaryDir mountPoint;
  ASSERT_TRUE(mountPoint.isValid());
  const QByteArray where = QFile::encodeName(mountPoint.path());
  const QByteArray options = "size=" + QByteArray::number(original.size() + 512 * 1024);
  if (::mount("tmpfs", where.constData(), "tmpfs", 0, options.constData()) != 0)
    GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno)
                 << "; root can)";
  struct Unmount {
    QByteArray where;
    ~Unmount() { ::umount2(where.constData(), MNT_DETACH); }
  } unmount{where};
  const QString photo = mountPoint.filePath(QStringLiteral("photo.tif"));
  const QString link = mountPoint.filePath(QStringLiteral("link.tif"));
  const QString filler = mountPoint.filePath(QStringLiteral("filler"));
  // A single name is replaced by a new file, which finds no room; a second name makes the save
  // write into the photo itself, which finds no room for the larger picture.
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "two names: written in place" : "one name: renamed over");
    QFile::remove(filler);
    QFile::remove(link);
    QFile::remove(photo);
    ASSERT_TRUE(QFile::copy(copy, photo));
    if (linked) {
      ASSERT_EQ(0, ::link(QFile::encodeName(photo).constData(),
                          QFile::encodeName(link).constData()));
    }
    {
      // Another program fills what is left.
      QFile file(filler);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
      const QByteArray block(4096, 'f');
      while (file.write(block) == block.size()) {
      }
    }
    const QStringList files = QDir(mountPoint.path()).entryList(QDir::Files | QDir::Hidden);
    const Child child =
        runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), photo}, "mark-ok");
    EXPECT_EQ(255, child.exitCode) << child.out.toStdString() << child.err.toStdString();
    EXPECT_TRUE(child.out.contains("No space left on device")) << child.out.toStdString();
    EXPECT_TRUE(child.out.contains("The file is unchanged.")) << child.out.toStdString();
    EXPECT_EQ(original, readAll(photo));
    EXPECT_EQ(files, QDir(mountPoint.path()).entryList(QDir::Files | QDir::Hidden));
    if (linked) {
      EXPECT_EQ(2u, statOf(photo).st_nlink);
    }
  }
}

// Another program changes the photo while the window is open: OK asks before overwriting; a No
// keeps the other program's file and the window, a Yes saves. A symbolic link put in the photo's
// place is never written through, not even after a Yes: the save fails and names it.
TEST_F(FileRunTest, AChangeByAnotherProgramIsNotOverwrittenUnasked)
{
  QByteArray theirs = original;
  theirs.append("another program's bytes");
  const QString mine = dir.filePath(QStringLiteral("mine.txt"));
  struct Case {
    const char* name;
    bool replace;  // a new file renamed over the photo, else written into it
    bool link;     // with replace: a symbolic link to another file of the user's
    bool answerYes;
    const char* why;
  };
  const Case cases[] = {
      {"written into, declined", false, false, false, "has been changed by another program"},
      {"replaced, declined", true, false, false, "has been replaced by another file"},
      {"written into, accepted", false, false, true, "has been changed by another program"},
      {"a symbolic link put in its place, accepted", true, true, true,
       "has been replaced by a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QFile::remove(copy) && QFile::copy(kSample, copy));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(copy).constData(), 0644));
    const Child child = runPaused(
        copy,
        [&] {
          const QString target = c.replace ? dir.filePath(QStringLiteral("new.tif")) : copy;
          QFile file(c.link ? mine : target);
          ASSERT_TRUE(file.open(QIODevice::WriteOnly));
          file.write(theirs);
          file.close();
          if (c.link) {
            ASSERT_TRUE(QFile::link(mine, target));
          }
          if (c.replace) {
            ASSERT_EQ(0, ::rename(QFile::encodeName(target).constData(),
                                  QFile::encodeName(copy).constData()));
          }
        },
        c.answerYes);
    EXPECT_TRUE(child.out.contains("run_driver: modal: <h3>The Photo Has Changed</h3><p>" +
                                   copy.toHtmlEscaped().toLocal8Bit() + " " + c.why))
        << child.out.toStdString();
    if (c.link) {
      EXPECT_TRUE(child.out.contains("run_driver: modal: <h3>Failed to Save the Photo</h3><p>" +
                                     copy.toLocal8Bit() + ": a symbolic link has been put in"))
          << child.out.toStdString();
      EXPECT_EQ(255, child.exitCode) << child.out.toStdString() << child.err.toStdString();
      EXPECT_EQ(theirs, readAll(mine));
      EXPECT_TRUE(QFileInfo(copy).isSymLink());
      QFile::remove(mine);
      continue;
    }
    EXPECT_EQ(1, child.out.count("modal:")) << child.out.toStdString();
    if (c.answerYes) {
      EXPECT_EQ(0, child.exitCode) << child.out.toStdString() << child.err.toStdString();
      const QImage saved = loadPhoto(copy);
      ASSERT_FALSE(saved.isNull());
      EXPECT_EQ(0, qAlpha(saved.pixel(cutColumn(saved.width()), 0)));
    } else {
      EXPECT_EQ(255, child.exitCode) << child.out.toStdString() << child.err.toStdString();
      EXPECT_TRUE(child.out.contains("run_driver: the window is still open"));
      EXPECT_EQ(theirs, readAll(copy));
    }
    EXPECT_EQ(QStringList{QStringLiteral("copy.tif")},
              QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
  }
}

// A change that leaves the photo's size and times as they were (a FAT or exFAT card through
// FUSE keeps no times for a write in place; a kernel FAT mount keeps them to 2 seconds) is still
// seen by OK, by the photo's bytes: OK asks, and a No keeps the other program's bytes. Four
// bytes changed anywhere (in the header, in the middle, in the last bytes) are told; a photo no
// one changed is not asked about.
TEST_F(FileRunTest, AChangeThatKeepsTheSizeAndTimesIsStillAskedAbout)
{
  QString skipped;
  const int mounted = zoOnEachCard(&skipped, [&](FuseCard& card) {
    const QString photo = card.mountPoint() + QStringLiteral("/p.tif");
    const qint64 size = original.size();
    for (const qint64 at : {qint64(8), size / 2, size - 4, qint64(-1)}) {
      SCOPED_TRACE(at);
      QFile::remove(photo);
      ASSERT_TRUE(QFile::copy(kSample, photo));
      ZoFileState before;
      ZoFileState after;
      const Child child = runPaused(
          photo,
          [&] {
            before = zoFileState(photo);
            if (at < 0) return;
            const int fd = ::open(QFile::encodeName(photo).constData(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(4, ::pwrite(fd, "\xA5\x5A\xA5\x5A", 4, off_t(at)));
            ::close(fd);
            after = zoFileState(photo);
          },
          false);
      if (at < 0) {
        // The save itself may fail on fusefat, which reads back other bytes than it was given
        // for some writes; no question comes before it.
        EXPECT_FALSE(child.out.contains("The Photo Has Changed")) << child.out.toStdString();
        continue;
      }
      // fusefat leaves the size and times of a file written in place as they were (exfat-fuse
      // moves the modification time).
      if (card.kind() == FuseCard::Kind::kFat) {
        EXPECT_TRUE(before == after);
      }
      EXPECT_TRUE(child.out.contains("run_driver: modal: <h3>The Photo Has Changed</h3><p>" +
                                     photo.toHtmlEscaped().toLocal8Bit() +
                                     " has been changed by another program"))
          << child.out.toStdString();
      EXPECT_EQ(255, child.exitCode) << child.out.toStdString() << child.err.toStdString();
      QByteArray theirs = original;
      theirs.replace(int(at), 4, QByteArray("\xA5\x5A\xA5\x5A", 4));
      EXPECT_EQ(theirs, readAll(photo));
    }
  });
  if (mounted == 0) GTEST_SKIP() << skipped.toStdString();
}

// While util-linux flock holds the photo's lock, OK's save waits in a box that names flock and
// its pid (run_driver prints it): stopped, it writes nothing and the window stays open; left
// waiting, it saves once flock lets go.
TEST_F(FileRunTest, OkWaitsForAnotherProgramsLockAndNamesIt)
{
  const QByteArray afterwards =
      " OK saves the photo once that is done. Stop Waiting leaves the photo as it is and the "
      "window open.\n";
  {
    ZoTestLockHolder holder(QFile::encodeName(copy), ZoTestLockHolder::Kind::kFlockProgram);
    ASSERT_TRUE(holder.held());
    const ZoScopedEnv stop("ZO_TEST_STOP_WAITING", "1");
    const Child child =
        runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "mark-ok");
    EXPECT_EQ(255, child.exitCode) << child.out.toStdString() << child.err.toStdString();
    const QByteArray named = "another program (flock, pid " + QByteArray::number(holder.pid()) + ")";
    EXPECT_TRUE(child.out.contains("run_driver: progress: The photo " + copy.toLocal8Bit() +
                                   " is in use: " + named + " is writing it. " + afterwards))
        << child.out.toStdString();
    EXPECT_TRUE(child.out.contains("run_driver: modal: <h3>Failed to Save the Photo</h3><p>" +
                                   copy.toLocal8Bit() + ": the save stopped waiting while " +
                                   named + " was writing it; save again once it is done. "
                                           "Nothing was written."))
        << child.out.toStdString();
    EXPECT_TRUE(child.out.contains("run_driver: the window is still open"));
    EXPECT_EQ(original, readAll(copy));
    EXPECT_EQ(QStringList{QStringLiteral("copy.tif")},
              QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
  }

  ZoTestLockHolder holder(QFile::encodeName(copy), ZoTestLockHolder::Kind::kFlockProgram);
  ASSERT_TRUE(holder.held());
  QProcess process;
  process.setProcessEnvironment(childEnvironment("mark-ok", QByteArray(), QString()));
  process.start(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy});
  ASSERT_TRUE(process.waitForStarted());
  // flock lets go once the save is seen waiting.
  QByteArray out;
  while (!out.contains("run_driver: progress: ") && process.waitForReadyRead(-1))
    out += process.readAllStandardOutput();
  EXPECT_TRUE(out.contains("run_driver: progress: ")) << out.toStdString();
  holder.release();
  ASSERT_TRUE(process.waitForFinished(-1));
  out += process.readAllStandardOutput();
  EXPECT_EQ(QProcess::NormalExit, process.exitStatus());
  EXPECT_EQ(0, process.exitCode()) << out.toStdString();
  const QImage saved = loadPhoto(copy);
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(0, qAlpha(saved.pixel(cutColumn(saved.width()), 0)));
  EXPECT_EQ(QStringList{QStringLiteral("copy.tif")},
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
}

// After OK's change check, another user of the folder puts a symbolic link to one of this
// user's files over the photo's name: the save writes nothing, neither into that file nor
// anywhere else, says why, and leaves the window open.
TEST_F(FileRunTest, ANameSwappedAfterOkIsNotWrittenThrough)
{
  const QString mine = dir.filePath(QStringLiteral("mine.txt"));
  const QByteArray theirs = "this user's own file";
  QFile file(mine);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(theirs);
  file.close();
  const struct stat before = statOf(mine);
  qputenv("ZO_TEST_SWAP_TO", QFile::encodeName(mine));
  const Child child =
      runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "mark-ok");
  qunsetenv("ZO_TEST_SWAP_TO");
  EXPECT_EQ(255, child.exitCode) << child.out.toStdString() << child.err.toStdString();
  EXPECT_TRUE(child.out.contains("run_driver: modal: <h3>Failed to Save the Photo</h3><p>" +
                                 copy.toLocal8Bit() +
                                 ": a symbolic link has been put in the file's place since "
                                 "it was opened. Nothing was written."))
      << child.out.toStdString();
  EXPECT_TRUE(child.out.contains("run_driver: the window is still open"));
  EXPECT_EQ(theirs, readAll(mine));
  EXPECT_EQ(before.st_ino, statOf(mine).st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, statOf(mine).st_mtim.tv_nsec);
  EXPECT_TRUE(QFileInfo(copy).isSymLink());
  EXPECT_EQ((QStringList{QStringLiteral("copy.tif"), QStringLiteral("mine.txt")}),
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System));
}

// A save killed while it wrote a photo with two names (so into the photo itself): the next open
// tells what the save left and asks, its default button changing nothing unless the photo is
// provably incomplete; declined, the photo and the copy stay for later; accepted, the photo's
// old contents are put back and the window says so, or, when the save had written it
// completely, the copy is removed. What the photo held is kept: only the save's half-written
// contents are never offered (no box at the next open) and go with the next save; another
// program's are offered once at the next open, where putting them back undoes the answer. A
// photo another program wrote after the kill is not called incomplete. The photo keeps both
// names throughout.
TEST_F(FileRunTest, ASaveKilledPartWayIsOfferedAtTheNextOpen)
{
  // Uncompressed and larger than one block (1 MB) of the in-place write.
  const QImage big = QImage(kSample).scaled(1400, 930).convertToFormat(QImage::Format_RGB32);
  const QString other = dir.filePath(QStringLiteral("other-name.tif"));
  // What happens to the photo after the kill.
  enum class After { kNothing, kRewritten, kOneByteChanged, kMarkWithoutBirthTime };
  struct Case {
    const char* name;
    const char* killAt;  // ZO_TEST_KILL_AT
    After after;
    const char* told;
    const char* byDefault;
    bool putBack;  // else the photo keeps the new contents
  };
  const Case cases[] = {
      {"killed after the first block", "block:1048576", After::kNothing,
       "so the photo is incomplete", "Put Back", true},
      {"killed after the first block, then written by another program", "block:1048576",
       After::kRewritten, "or another program may have changed it since", "Decide Later", true},
      {"killed once written, before the copy was removed", "written", After::kNothing,
       "after the photo had been written completely", "Decide Later", false},
      {"killed once written, then one byte changed by another program", "written",
       After::kOneByteChanged, "or another program may have changed it since", "Decide Later",
       true},
      {"killed after the first block, where no birth time proves the photo", "block:1048576",
       After::kMarkWithoutBirthTime, "keeps no record of when a file was made", "Put Back",
       true},
      {"cut inside the first block", "cut:4096", After::kNothing, "so the photo is incomplete",
       "Put Back", true},
      {"cut inside a middle block", "cut:2101248", After::kNothing,
       "so the photo is incomplete", "Put Back", true},
      {"cut inside the last block", "cut:last", After::kNothing, "so the photo is incomplete",
       "Put Back", true},
  };
  const QStringList names{QStringLiteral("copy.tif"), QStringLiteral("other-name.tif")};
  // The size of what OK writes, for a cut in its last block: a save killed once written shows.
  qint64 written = 0;
  {
    const QString scratch = dir.filePath(QStringLiteral("scratch.tif"));
    ASSERT_TRUE(big.save(scratch, "TIFF"));
    ASSERT_EQ(0, ::link(QFile::encodeName(scratch).constData(),
                        QFile::encodeName(scratch + QStringLiteral(".2")).constData()));
    ASSERT_EQ(-1000, okKilledAt(scratch, "written").exitCode);
    written = readAll(scratch).size();
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
      if (name.contains(QStringLiteral("scratch"))) QFile::remove(dir.filePath(name));
    }
  }
  ASSERT_GT(written, 3 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray killAt =
        c.killAt == QByteArray("cut:last")
            ? "cut:" + QByteArray::number((written - 1) / (1 << 20) * (1 << 20) + 4321)
            : QByteArray(c.killAt);
    QFile::remove(copy);
    QFile::remove(other);
    ASSERT_TRUE(big.save(copy, "TIFF"));
    ASSERT_EQ(0, ::link(QFile::encodeName(copy).constData(), QFile::encodeName(other).constData()));
    const QByteArray before = readAll(copy);
    ASSERT_GT(before.size(), 1 << 20);
    const ino_t inode = statOf(copy).st_ino;

    const Child killed = okKilledAt(copy, killAt);
    ASSERT_EQ(-1000, killed.exitCode) << "not killed: " << killed.out.toStdString();
    const QStringList copies = copiesBeside(copy);
    ASSERT_EQ(1, copies.size());
    const bool changedAfter = c.after == After::kRewritten || c.after == After::kOneByteChanged;
    if (changedAfter) {
      // Another program saves another picture into the same file, or changes one byte of it.
      QByteArray other = original;
      if (c.after == After::kOneByteChanged) {
        other = readAll(copy);
        other[300000] = char(other[300000] ^ 0x5a);
      }
      QFile file(copy);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(other);
    } else if (c.after == After::kMarkWithoutBirthTime) {
      // As made where the file system keeps no birth time.
      const QString copyPath = dir.filePath(copies[0]);
      ASSERT_TRUE(zoStoreMark(copyPath, zoMarkWithoutBirthTime(zoStoredMark(copyPath))));
    }
    const QByteArray left = readAll(copy);
    EXPECT_NE(before, left);

    // The next open, the question declined: both stay.
    const Child later =
        runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "cancel");
    EXPECT_EQ(255, later.exitCode);
    EXPECT_TRUE(later.out.contains("run_driver: modal: <h3>The Last Save Was Interrupted</h3><p>" +
                                   copy.toLocal8Bit()))
        << later.out.toStdString();
    EXPECT_TRUE(later.out.contains(c.told)) << later.out.toStdString();
    EXPECT_TRUE(later.out.contains(QByteArray("run_driver: default: ") + c.byDefault + "\n"))
        << later.out.toStdString();
    EXPECT_TRUE(later.err.contains("quarnpellix4: " + copy.toLocal8Bit() + ": A save of this photo"))
        << later.err.toStdString();
    EXPECT_TRUE(
        later.err.contains(dir.filePath(copies[0]).toLocal8Bit() + " stays; it is offered again"))
        << later.err.toStdString();
    EXPECT_EQ(left, readAll(copy));
    EXPECT_EQ(copies, copiesBeside(copy));

    // The next open, accepted.
    qputenv("ZO_TEST_ANSWER", "yes");
    const Child settled =
        runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "cancel");
    qunsetenv("ZO_TEST_ANSWER");
    EXPECT_EQ(255, settled.exitCode);
    EXPECT_TRUE(settled.err.contains(!c.putBack     ? "was removed"
                                     : changedAfter ? "were put back; what the photo held "
                                                      "until then is kept in "
                                                    : "were put back; what the photo held "
                                                      "until then was only what an interrupted "
                                                      "write had left, and is not kept."))
        << settled.err.toStdString();
    EXPECT_EQ(inode, statOf(copy).st_ino);
    EXPECT_EQ(2u, statOf(copy).st_nlink);
    EXPECT_EQ(readAll(copy), readAll(other));
    if (!c.putBack) {
      EXPECT_EQ(left, readAll(copy));
      const QImage saved = loadPhoto(copy);
      ASSERT_FALSE(saved.isNull());
      EXPECT_EQ(0, qAlpha(saved.pixel(cutColumn(saved.width()), 0)));
      EXPECT_EQ(names, QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
      continue;
    }
    EXPECT_TRUE(settled.err.contains("The copy put back was removed.")) << settled.err.toStdString();
    EXPECT_EQ(before, readAll(copy));
    EXPECT_TRUE(settled.out.contains("run_driver: modal: <h3>The Photo Was Put Back</h3>"))
        << settled.out.toStdString();
    const QStringList kept = copiesBeside(copy);
    if (!changedAfter) {
      // Only the save's own half-written contents: nothing of them is kept, nothing is asked
      // at the next open, and the next save is as any other.
      EXPECT_TRUE(kept.isEmpty()) << kept.join(' ').toStdString();
      const Child quiet =
          runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "cancel");
      EXPECT_FALSE(quiet.out.contains("run_driver: modal:")) << quiet.out.toStdString();
      EXPECT_EQ(names, QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
      const Child saved =
          runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "mark-ok");
      EXPECT_EQ(0, saved.exitCode) << saved.err.toStdString();
      EXPECT_FALSE(saved.out.contains("run_driver: modal:")) << saved.out.toStdString();
      EXPECT_EQ(names, QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
      EXPECT_EQ(inode, statOf(copy).st_ino);
      EXPECT_EQ(readAll(copy), readAll(other));
      continue;
    }

    ASSERT_EQ(1, kept.size());
    EXPECT_NE(copies, kept);
    EXPECT_EQ(left, readAll(dir.filePath(kept[0])));

    // The open after that offers what was kept; putting it back undoes the answer.
    qputenv("ZO_TEST_ANSWER", "Put It Back");
    const Child undone =
        runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "cancel");
    qunsetenv("ZO_TEST_ANSWER");
    EXPECT_TRUE(undone.out.contains("When a copy was put back into this photo"))
        << undone.out.toStdString();
    EXPECT_TRUE(undone.out.contains("run_driver: default: Decide Later\n"))
        << undone.out.toStdString();
    EXPECT_EQ(left, readAll(copy));
    EXPECT_EQ(inode, statOf(copy).st_ino);
    const QStringList keptAgain = copiesBeside(copy);
    ASSERT_EQ(1, keptAgain.size());
    EXPECT_EQ(before, readAll(dir.filePath(keptAgain[0])));

    // And that copy goes when the user says so.
    qputenv("ZO_TEST_ANSWER", "Remove the Copy");
    const Child removed =
        runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "cancel");
    qunsetenv("ZO_TEST_ANSWER");
    EXPECT_TRUE(removed.err.contains("was removed.")) << removed.err.toStdString();
    EXPECT_EQ(left, readAll(copy));
    EXPECT_EQ(2u, statOf(copy).st_nlink);
    EXPECT_EQ(names, QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
  }
}

// After a real OK killed at a moment drawn at random, a photo the save did not leave as it is
// (another photo put at its path, or edited by another program) is never called what that save
// left: the next open does not offer Put Back by default, and yes keeps what the photo held. A
// copy whose bytes the file at its photo's old path holds, made for that photo renamed since,
// is neither removed nor put back there; the renamed photo is offered it, proved cut short.
TEST_F(FileRunTest, AFileTheSaveDidNotLeaveIsNeverPutBackByDefault)
{
  // Uncompressed and larger than one block (1 MB) of the in-place write.
  const QImage big = QImage(kSample).scaled(1400, 930).convertToFormat(QImage::Format_RGB32);
  const QString other = dir.filePath(QStringLiteral("other-name.tif"));
  std::mt19937 draw(20261214);
  enum class Then { kAnotherPhoto, kEdited };
  struct Case {
    const char* name;
    bool cut;  // else killed once its copy was kept
    Then then;
    qint64 at;  // where 4 bytes are changed
  };
  const Case cases[] = {
      {"cut at a random byte, then another photo put at the path", true, Then::kAnotherPhoto, 0},
      {"cut at a random byte, then 4 bytes at 8 changed", true, Then::kEdited, 8},
      {"killed once its copy was kept, then 4 bytes at 8 changed", false, Then::kEdited, 8},
      {"killed once its copy was kept, then 4 bytes at 300,000 changed", false, Then::kEdited,
       300000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
      QFile::remove(dir.filePath(name));
    ASSERT_TRUE(big.save(copy, "TIFF"));
    ASSERT_EQ(0, ::link(QFile::encodeName(copy).constData(), QFile::encodeName(other).constData()));
    const QByteArray before = readAll(copy);
    const QByteArray killAt =
        c.cut ? "cut:" + QByteArray::number(std::uniform_int_distribution<qint64>(
                                                 4096, before.size() - 1)(draw))
              : QByteArray("copy-kept");
    const Child killed = okKilledAt(copy, killAt);
    ASSERT_EQ(-1000, killed.exitCode) << killAt.toStdString() << ": " << killed.out.toStdString();
    ASSERT_EQ(1, copiesBeside(copy).size());
    if (c.then == Then::kAnotherPhoto) {
      ASSERT_TRUE(QFile::remove(copy) && QFile::remove(other));
      ASSERT_TRUE(QFile::copy(kSample, copy));
    } else {
      QByteArray edited = readAll(copy);
      for (qint64 i = c.at; i < c.at + 4; ++i) edited[i] = char(edited[i] ^ 0x5a);
      QFile file(copy);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      ASSERT_TRUE(file.seek(0) && file.write(edited) == edited.size());
    }
    const QByteArray now = readAll(copy);

    const Child asked =
        runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "cancel");
    EXPECT_FALSE(asked.out.contains("run_driver: default: Put Back")) << asked.out.toStdString();
    EXPECT_FALSE(asked.out.contains("so the photo is incomplete")) << asked.out.toStdString();
    EXPECT_EQ(now, readAll(copy));

    // Yes to every question: what the photo held stays, in the photo or in a copy of it.
    qputenv("ZO_TEST_ANSWER", "yes");
    const Child yes =
        runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "cancel");
    qunsetenv("ZO_TEST_ANSWER");
    bool kept = readAll(copy) == now;
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
      kept = kept || readAll(dir.filePath(name)) == now;
    EXPECT_TRUE(kept) << yes.err.toStdString();
  }

  // The photo cut short renamed, and the same original put at its old path.
  for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
    QFile::remove(dir.filePath(name));
  ASSERT_TRUE(big.save(copy, "TIFF"));
  ASSERT_EQ(0, ::link(QFile::encodeName(copy).constData(), QFile::encodeName(other).constData()));
  const QByteArray before = readAll(copy);
  ASSERT_EQ(-1000, okKilledAt(copy, "cut:2101248").exitCode);
  const QStringList copies = copiesBeside(copy);
  ASSERT_EQ(1, copies.size());
  const QString renamed = dir.filePath(QStringLiteral("cut.tif"));
  ASSERT_TRUE(QFile::rename(copy, renamed));
  {
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
  }
  const Child here = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "cancel");
  EXPECT_FALSE(here.err.contains("which was removed")) << here.err.toStdString();
  EXPECT_FALSE(here.out.contains("run_driver: default: Put Back")) << here.out.toStdString();
  EXPECT_EQ(copies, copiesBeside(copy));
  const Child there =
      runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), renamed}, "cancel");
  EXPECT_TRUE(there.out.contains("so the photo is incomplete")) << there.out.toStdString();
  EXPECT_TRUE(there.out.contains("run_driver: default: Put Back\n")) << there.out.toStdString();
}

// Files named like a save's copies that another user put beside the photo in a shared folder
// are never offered, whatever their name: the next open shows no box, names each on standard
// error, and leaves every file as it was. A copy the user's own save left, which the user may no
// longer remove from its folder, is put back, and the message says the copy stays. Needs root,
// to play two users.
TEST_F(FileRunTest, OnlyTheUsersOwnCopiesAreOfferedAndTheOutcomeIsTold)
{
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant files as another user (setresuid)";
  const QImage big = QImage(kSample).scaled(1400, 930).convertToFormat(QImage::Format_RGB32);
  ASSERT_TRUE(big.save(copy, "TIFF"));
  const QByteArray before = readAll(copy);
  ASSERT_EQ(0, ::chmod(QFile::encodeName(dir.path()).constData(), 01777));
  ASSERT_EQ(0, ::chmod(QFile::encodeName(copy).constData(), 0666));
  const QStringList planted{QStringLiteral("copy.tif.backup-evil01"),
                            QStringLiteral(".copy.tif.quarnpellix4-backup-evil000001"),
                            QStringLiteral(".copy.tif.quarnpellix4-temp-evil000002")};
  {
    const pid_t child = ::fork();
    if (child == 0) {
      becomeNobodyWhenRoot();
      for (const QString& name : planted) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(5000, 'e')) != 5000)
          ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const struct stat photoBefore = statOf(copy);
  qputenv("ZO_TEST_ANSWER", "yes");
  const Child run = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "cancel");
  qunsetenv("ZO_TEST_ANSWER");
  EXPECT_FALSE(run.out.contains("The Last Save Was Interrupted")) << run.out.toStdString();
  for (const QString& name : planted) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(run.err.contains(dir.filePath(name).toLocal8Bit() +
                                 " is left as it is: another user's file."))
        << run.err.toStdString();
    EXPECT_EQ(QByteArray(5000, 'e'), readAll(dir.filePath(name)));
    EXPECT_EQ(1u, statOf(dir.filePath(name)).st_nlink);
  }
  EXPECT_EQ(before, readAll(copy));
  EXPECT_EQ(photoBefore.st_ino, statOf(copy).st_ino);
  for (const QString& name : planted) QFile::remove(dir.filePath(name));

  // The user's own save, killed part way, in a folder of the user's that is read-only later.
  const QString second = dir.filePath(QStringLiteral("second.tif"));
  ASSERT_EQ(0, ::link(QFile::encodeName(copy).constData(), QFile::encodeName(second).constData()));
  ASSERT_EQ(0, ::chown(QFile::encodeName(dir.path()).constData(), 65534, 65534));
  ASSERT_EQ(0, ::chmod(QFile::encodeName(dir.path()).constData(), 0755));
  QTemporaryDir cache;
  ASSERT_TRUE(cache.isValid());
  ASSERT_EQ(0, ::chown(QFile::encodeName(cache.path()).constData(), 65534, 65534));
  const ZoScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
  const Child killed = okKilledAt(copy, "block:1048576", becomeNobodyWhenRoot);
  ASSERT_EQ(-1000, killed.exitCode) << "not killed: " << killed.out.toStdString();
  const QStringList copies = copiesBeside(copy);
  ASSERT_EQ(1, copies.size());
  ASSERT_EQ(0, ::chmod(QFile::encodeName(dir.path()).constData(), 0555));
  qputenv("ZO_TEST_ANSWER", "yes");
  const Child settled = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy},
                                 "cancel", QByteArray(), becomeNobodyWhenRoot);
  qunsetenv("ZO_TEST_ANSWER");
  ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
  EXPECT_TRUE(settled.out.contains("run_driver: default: Put Back\n")) << settled.out.toStdString();
  EXPECT_TRUE(settled.err.contains("were put back; what the photo held until then was only what "
                                   "an interrupted write had left, and is not kept."))
      << settled.err.toStdString();
  QDirIterator inCache(cache.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  EXPECT_FALSE(inCache.hasNext()) << inCache.next().toStdString();
  EXPECT_TRUE(settled.err.contains("The copy put back could not be removed (Permission denied)."))
      << settled.err.toStdString();
  EXPECT_FALSE(settled.err.contains("The copy put back was removed")) << settled.err.toStdString();
  EXPECT_EQ(before, readAll(copy));
  EXPECT_EQ(before, readAll(second));
  EXPECT_EQ(photoBefore.st_ino, statOf(copy).st_ino);
  EXPECT_EQ(copies, copiesBeside(copy));
}

// A cut photo opened by another of its names in another folder, and after it was moved to yet
// another folder, gets its box (the photo names its copy, and the copy's mark names the photo by
// its identity, not by the name it was saved under); a photo that cannot be read while such a
// copy remains is refused with that copy named, not with the advice to copy the photo again,
// and so is one whose copy nothing proves its own any more, made for its path (the copy is then
// offered as one that cannot be told, and named).
TEST_F(FileRunTest, ACutPhotoIsOfferedUnderAnyOfItsNames)
{
  const QImage big = QImage(kSample).scaled(1400, 930).convertToFormat(QImage::Format_RGB32);
  const QString folder = dir.filePath(QStringLiteral("card"));
  const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
  const QString moved = dir.filePath(QStringLiteral("moved to"));
  ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(elsewhere) && QDir().mkpath(moved));
  const QString saved = folder + QStringLiteral("/p.tif");
  ASSERT_TRUE(big.save(saved, "TIFF"));
  const QString second = elsewhere + QStringLiteral("/p2.tif");
  ASSERT_EQ(0, ::link(QFile::encodeName(saved).constData(), QFile::encodeName(second).constData()));
  const QByteArray before = readAll(saved);
  const Child killed = okKilledAt(saved, "block:1048576");
  ASSERT_EQ(-1000, killed.exitCode) << "not killed: " << killed.out.toStdString();
  const QByteArray left = readAll(saved);
  const QString copyPath = folder + QStringLiteral("/") + copiesBeside(saved).value(0);

  // By the other name, in another folder, declined.
  const Child declined =
      runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), second}, "cancel");
  EXPECT_TRUE(declined.out.contains("run_driver: modal: <h3>The Last Save Was Interrupted</h3><p>" +
                                    second.toLocal8Bit()))
      << declined.out.toStdString();
  EXPECT_TRUE(declined.out.contains("so the photo is incomplete")) << declined.out.toStdString();
  EXPECT_TRUE(declined.out.contains("run_driver: default: Put Back\n"))
      << declined.out.toStdString();
  EXPECT_EQ(left, readAll(second));
  // The new directory's offset, written first, points past the old contents: refused.
  ASSERT_TRUE(loadPhoto(second).isNull());
  EXPECT_TRUE(declined.err.contains("A copy of its earlier contents is kept in " +
                                    QFile::encodeName(copyPath)))
      << declined.err.toStdString();
  EXPECT_FALSE(declined.err.contains("copy the photo again")) << declined.err.toStdString();

  // Moved to another folder with `mv`, accepted there.
  const QString movedPhoto = moved + QStringLiteral("/p.tif");
  ASSERT_EQ(0, ::rename(QFile::encodeName(saved).constData(), QFile::encodeName(movedPhoto).constData()));
  qputenv("ZO_TEST_ANSWER", "yes");
  const Child accepted = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), movedPhoto}, "cancel");
  qunsetenv("ZO_TEST_ANSWER");
  EXPECT_TRUE(accepted.err.contains("were put back")) << accepted.err.toStdString();
  EXPECT_EQ(before, readAll(movedPhoto));
  EXPECT_EQ(before, readAll(second));
  EXPECT_FALSE(QFileInfo::exists(copyPath));

  // Cut again; then its copy's mark no longer names it (as where no birth time is kept) and
  // another program cut the photo short: nothing proves the copy this photo's, only that it was
  // made for its path. It is offered all the same, Decide Later the default, in words that say
  // what cannot be told; the refusal names the copy, which stays as it is.
  for (const QString& kept : copiesBeside(movedPhoto)) QFile::remove(moved + "/" + kept);
  ASSERT_EQ(-1000, okKilledAt(movedPhoto, "block:1048576").exitCode);
  const QStringList copies = copiesBeside(movedPhoto);
  ASSERT_EQ(1, copies.size());
  const QString unproved = moved + QStringLiteral("/") + copies[0];
  ASSERT_TRUE(zoStoreMark(unproved, zoMarkWithoutBirthTime(zoStoredMark(unproved))));
  {
    QFile file(movedPhoto);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(200000));
  }
  const QByteArray cut = readAll(movedPhoto);
  const QByteArray copyBytes = readAll(unproved);
  const Child refused = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), movedPhoto}, "cancel");
  EXPECT_TRUE(refused.out.contains("The Last Save Was Interrupted")) << refused.out.toStdString();
  EXPECT_TRUE(refused.out.contains("which cannot be told")) << refused.out.toStdString();
  EXPECT_TRUE(refused.out.contains("run_driver: default: Decide Later\n"))
      << refused.out.toStdString();
  EXPECT_TRUE(refused.err.contains("A copy of its earlier contents is kept in " +
                                   QFile::encodeName(unproved)))
      << refused.err.toStdString();
  EXPECT_FALSE(refused.err.contains("copy the photo again")) << refused.err.toStdString();
  EXPECT_EQ(cut, readAll(movedPhoto));
  EXPECT_EQ(copyBytes, readAll(unproved));
}

// The box says what each answer does: Put Back keeps what the photo holds in a new copy, and
// which; Decide Later asks again at the next open. "Keep the Photo, Remove the Copy" on a photo
// that is not provably whole asks a second time, and only a yes to both removes the copy.
TEST_F(FileRunTest, RemovingTheOnlyCompleteCopyIsAskedTwice)
{
  const QImage big = QImage(kSample).scaled(1400, 930).convertToFormat(QImage::Format_RGB32);
  ASSERT_TRUE(big.save(copy, "TIFF"));
  const QString other = dir.filePath(QStringLiteral("other-name.tif"));
  ASSERT_EQ(0, ::link(QFile::encodeName(copy).constData(), QFile::encodeName(other).constData()));
  const Child killed = okKilledAt(copy, "block:1048576");
  ASSERT_EQ(-1000, killed.exitCode) << "not killed: " << killed.out.toStdString();
  const QByteArray left = readAll(copy);
  const QStringList copies = copiesBeside(copy);
  ASSERT_EQ(1, copies.size());
  struct Case {
    const char* name;
    const char* answers;  // ZO_TEST_ANSWER
    bool removed;
  };
  const Case cases[] = {
      {"the second question declined", "Keep the Photo, Remove the Copy", false},
      {"both answered yes", "Keep the Photo, Remove the Copy;Remove the Copy", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qputenv("ZO_TEST_ANSWER", c.answers);
    const Child run =
        runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "cancel");
    qunsetenv("ZO_TEST_ANSWER");
    for (const char* words :
         {"Put Back writes the contents of that copy into the photo",
          "what the photo holds now, only what the interrupted write left, is not kept",
          "you are asked again when the photo is next opened",
          "run_driver: modal: <h3>Remove the Only Complete Copy?</h3>",
          "The photo is incomplete: ", "run_driver: default: Cancel\n"})
      EXPECT_TRUE(run.out.contains(words)) << words << "\n" << run.out.toStdString();
    // The box names the copy once; its buttons' words refer to it.
    const QByteArray box = run.out.mid(run.out.indexOf("<h3>The Last Save Was Interrupted</h3>"));
    EXPECT_EQ(1, box.left(box.indexOf('\n')).count(copies[0].toLocal8Bit()))
        << run.out.toStdString();
    EXPECT_EQ(left, readAll(copy));
    EXPECT_EQ(c.removed ? QStringList() : copies, copiesBeside(copy));
    EXPECT_TRUE(run.err.contains(c.removed ? "was removed." : "offered again"))
        << run.err.toStdString();
  }
}

// A copy the user chose to keep (the save had written the photo completely) becomes a visible
// file of its own beside the photo, which the notice over the window names; nothing hidden
// stays, and the next open shows no box. The default button of that box records nothing.
TEST_F(FileRunTest, ACopyTheUserKeepsGetsAVisibleName)
{
  QString other;
  QStringList copies;
  ASSERT_NO_FATAL_FAILURE(killOnceWrittenWithASecondName(&other, &copies));
  const QByteArray kept = readAll(dir.filePath(copies[0]));

  qputenv("ZO_TEST_ANSWER", "Keep It");
  const Child keep = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "cancel");
  qunsetenv("ZO_TEST_ANSWER");
  EXPECT_TRUE(keep.out.contains("run_driver: default: Decide Later\n")) << keep.out.toStdString();
  const QString visible = dir.filePath(QStringLiteral("copy (earlier contents).tif"));
  const QByteArray told = "is kept as " + visible.toLocal8Bit() + ", a file of its own";
  EXPECT_TRUE(keep.err.contains(told)) << keep.err.toStdString();
  EXPECT_TRUE(keep.out.contains("run_driver: modal: <h3>A Copy of the Photo Was Kept</h3>"))
      << keep.out.toStdString();
  EXPECT_TRUE(keep.out.contains(told)) << keep.out.toStdString();
  EXPECT_EQ(kept, readAll(visible));
  EXPECT_TRUE(copiesBeside(copy).isEmpty());

  const Child next =
      runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), other}, "cancel");
  EXPECT_FALSE(next.out.contains("run_driver: modal:")) << next.out.toStdString();
  EXPECT_EQ(kept, readAll(visible));
}

// On a card, OK killed once the photo is written, the copy left for later in its box, then OK
// again with other marks, which completes: the first open already removed the write-ahead file
// (the photo held all of its new contents), and every open after, also once the card was put
// in again, offers the copy as an earlier version of the photo, Decide Later the default; no
// line tells it left as it is.
TEST_F(FileRunTest, OnACardTheEarlierContentsStayInSight)
{
  QString skipped;
  const int mounted = zoOnEachCard(&skipped, [&](FuseCard& card) {
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const ZoScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const QString photo = card.mountPoint() + QStringLiteral("/p.tif");
    ASSERT_TRUE(QFile::copy(kSample, photo));
    const Child killed = okKilledAt(photo, "written");
    if (killed.exitCode != -1000) {
      std::fprintf(stderr, "on %s a save keeps no copy\n", card.name());
      return;
    }
    auto aheads = [&] {
      return QDir(card.mountPoint())
          .entryList({QStringLiteral(".*-ahead-*")}, QDir::Files | QDir::Hidden);
    };
    ASSERT_EQ(1, aheads().size());
    const ZoScopedEnv later("ZO_TEST_ANSWER", "Decide Later");
    const Child saved = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), photo},
                                 "mark-ok", "hardness=40");
    ASSERT_EQ(0, saved.exitCode) << saved.out.toStdString() << saved.err.toStdString();
    EXPECT_TRUE(saved.out.contains("The Last Save Was Interrupted")) << saved.out.toStdString();
    EXPECT_TRUE(aheads().isEmpty()) << aheads().join(' ').toStdString();
    for (const bool remount : {false, true}) {
      SCOPED_TRACE(remount ? "the card put in again" : "the same mount");
      if (remount) {
        ASSERT_TRUE(card.insert(0));
      }
      const Child next =
          runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), photo}, "cancel");
      EXPECT_TRUE(next.out.contains("An Earlier Copy of the Photo Remains")) << next.out.toStdString();
      EXPECT_TRUE(next.out.contains("run_driver: default: Decide Later\n")) << next.out.toStdString();
      EXPECT_FALSE(next.err.contains("is left as it is")) << next.err.toStdString();
      const QStringList inCache = copiesIn(cache.path());
      ASSERT_EQ(1, inCache.size()) << inCache.join(' ').toStdString();
      EXPECT_EQ(original, readAll(inCache[0]));
    }
  });
  if (mounted == 0) GTEST_SKIP() << skipped.toStdString();
}

// On a card (FAT or exFAT through FUSE: no marks on the card, the copy kept in the cache
// folder), a Keep It stopped part way is finished at the next open without a question: stopped
// while it wrote the visible file (a hidden new file holding the first part of the copy) or
// after it named that file (the copy not yet removed). Either way the next open leaves the
// photo, one visible file holding the copy byte for byte, nothing hidden on the card and no copy
// in the cache; the open after that tells nothing. A hidden file that holds other bytes than
// the photo's stays, and is named at the first open only.
TEST_F(FileRunTest, OnACardAKeepStoppedPartWayIsFinishedAndLeftoversAreToldOnce)
{
  enum class Stopped { kWritingTheVisibleFile, kAfterNamingIt, kNotStopped, kNot };
  QString skipped;
  const int mounted = zoOnEachCard(&skipped, [&](FuseCard& card) {
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const ZoScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const QString photo = card.mountPoint() + QStringLiteral("/p.tif");
    const QString visible = card.mountPoint() + QStringLiteral("/p (earlier contents).tif");
    for (const Stopped stopped : {Stopped::kWritingTheVisibleFile, Stopped::kAfterNamingIt,
                                  Stopped::kNotStopped, Stopped::kNot}) {
      SCOPED_TRACE(int(stopped));
      for (const QString& name : QDir(card.mountPoint()).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(card.mountPoint() + "/" + name);
      ASSERT_TRUE(QFile::copy(kSample, photo));
      const QString hidden = card.mountPoint() + "/" +
                             QFile::decodeName(file_io::temporaryName("p.tif", "keepstoppd"));
      QByteArray kept = original;
      if (stopped == Stopped::kNot) {
        // Not a keeping's: the photo's first part with one byte changed.
        QByteArray other = original.left(original.size() / 2);
        other[100] = char(other[100] ^ 1);
        writeFile(hidden, other);
      } else {
        const Child killed = okKilledAt(photo, "written");
        if (killed.exitCode != -1000) {
          // A save that can swap a new file in (exfat-fuse keeps the mode) keeps no copy.
          std::fprintf(stderr, "on %s a save keeps no copy\n", card.name());
          continue;
        }
        const QStringList inCache = copiesIn(cache.path());
        ASSERT_EQ(1, inCache.size()) << inCache.join(' ').toStdString();
        kept = readAll(inCache[0]);
        ASSERT_EQ(original, kept);
        if (stopped == Stopped::kNotStopped) {
          // Keep It answered now, and not stopped.
          qputenv("ZO_TEST_ANSWER", "Keep It");
        }
      }
      if (stopped == Stopped::kWritingTheVisibleFile || stopped == Stopped::kAfterNamingIt) {
        const QStringList inCache = copiesIn(cache.path());
        // The user's answer, as Keep It records it on the copy before it writes anything.
        const int copyFd = ::open(QFile::encodeName(inCache[0]).constData(), O_RDWR);
        save_mark::SaveMark mark;
        ASSERT_TRUE(save_mark::readMark(copyFd, &mark));
        mark.role = save_mark::Role::kUserKept;
        ASSERT_EQ(0, save_mark::writeMark(copyFd, mark));
        ::close(copyFd);
        if (stopped == Stopped::kWritingTheVisibleFile) {
          writeFile(hidden, kept.left(kept.size() / 2));
        } else {
          writeFile(visible, kept);
        }
      }
      const Child next =
          runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), photo}, "cancel");
      qunsetenv("ZO_TEST_ANSWER");
      const Child after =
          runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), photo}, "cancel");
      EXPECT_FALSE(after.err.contains(card.mountPoint().toLocal8Bit() + "/."))
          << after.err.toStdString();
      EXPECT_FALSE(after.err.contains("kept as")) << after.err.toStdString();
      if (stopped == Stopped::kNot) {
        EXPECT_TRUE(next.err.contains(hidden.toLocal8Bit() + " is left as it is"))
            << next.err.toStdString();
        EXPECT_TRUE(QFileInfo::exists(hidden));
        continue;
      }
      if (stopped != Stopped::kNotStopped) {
        EXPECT_FALSE(next.out.contains("The Last Save Was Interrupted")) << next.out.toStdString();
        EXPECT_FALSE(next.out.contains("An Earlier Copy")) << next.out.toStdString();
      }
      EXPECT_TRUE(next.err.contains("is kept as " + visible.toLocal8Bit() + ", a file of its own"))
          << next.err.toStdString();
      EXPECT_EQ(kept, readAll(visible));
      EXPECT_EQ((QStringList{QStringLiteral("p (earlier contents).tif"), QStringLiteral("p.tif")}),
                QDir(card.mountPoint()).entryList(QDir::Files | QDir::Hidden, QDir::Name));
      EXPECT_EQ(QStringList(), copiesIn(cache.path()));
    }
  });
  if (mounted == 0) GTEST_SKIP() << skipped.toStdString();
}

// A save that completes after a save's copy was left settles it: the next open offers it only
// as an earlier version of the photo, to remove or keep, with Decide Later as the default; never
// as an interrupted save, and nothing the clean save wrote is called incomplete.
TEST_F(FileRunTest, ACleanSaveSettlesTheCopyAnEarlierSaveLeft)
{
  QString other;
  QStringList copies;
  ASSERT_NO_FATAL_FAILURE(killOnceWrittenWithASecondName(&other, &copies));

  // Decided later, then a clean save.
  const Child later = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "mark-ok");
  EXPECT_EQ(0, later.exitCode) << later.err.toStdString();
  EXPECT_TRUE(later.out.contains("run_driver: default: Decide Later\n")) << later.out.toStdString();
  const QByteArray saved = readAll(copy);

  const Child next = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "cancel");
  EXPECT_FALSE(next.out.contains("The Last Save Was Interrupted")) << next.out.toStdString();
  EXPECT_FALSE(next.out.contains("incomplete")) << next.out.toStdString();
  EXPECT_TRUE(next.out.contains("run_driver: modal: <h3>An Earlier Copy of the Photo Remains</h3>"))
      << next.out.toStdString();
  EXPECT_TRUE(next.out.contains("run_driver: default: Decide Later\n")) << next.out.toStdString();
  EXPECT_FALSE(next.out.contains("Put")) << next.out.toStdString();
  EXPECT_EQ(saved, readAll(copy));
  EXPECT_EQ(copies, copiesBeside(copy));

  qputenv("ZO_TEST_ANSWER", "Remove the Copy");
  const Child removed =
      runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), copy}, "cancel");
  qunsetenv("ZO_TEST_ANSWER");
  EXPECT_TRUE(removed.err.contains("was removed.")) << removed.err.toStdString();
  EXPECT_TRUE(copiesBeside(copy).isEmpty());
  EXPECT_EQ(saved, readAll(copy));
}

// A save that writes the photo completely but cannot remove its copy (the folder made immutable
// once the copy is named) says the photo is saved and where the copy stays; the next open offers
// that copy only as an earlier version, with Decide Later as the default, which writes nothing.
TEST_F(FileRunTest, ACopyASavedRunCouldNotRemoveIsAnEarlierVersion)
{
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the immutable flag";
  const QByteArray folder = QFile::encodeName(dir.path());
  auto setImmutable = [&folder](bool on) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return done;
  };
  if (!setImmutable(true) || !setImmutable(false))
    GTEST_SKIP() << "the file system keeps no immutable flag";
  // Another name: the save writes the photo in place, keeping a copy beside it.
  const QString other = dir.filePath(QStringLiteral("other-name.tif"));
  ASSERT_EQ(0, ::link(QFile::encodeName(copy).constData(), QFile::encodeName(other).constData()));

  // The folder is frozen once the save has written the photo, before it removes its copy.
  bool frozen = false;
  const Child saved = runPaused(copy, [&] { frozen = setImmutable(true); }, false, "written");
  ASSERT_TRUE(frozen) << saved.out.toStdString();
  ASSERT_TRUE(setImmutable(false));
  const QStringList left = copiesBeside(copy);
  ASSERT_EQ(1, left.size()) << saved.err.toStdString();
  const QString kept = dir.filePath(left[0]);
  EXPECT_EQ(0, saved.exitCode) << saved.err.toStdString();
  EXPECT_EQ(original, readAll(kept));
  const QByteArray written = readAll(copy);
  EXPECT_NE(original, written);
  const QImage photo = loadPhoto(copy);
  ASSERT_FALSE(photo.isNull());
  EXPECT_EQ(0, qAlpha(photo.pixel(cutColumn(photo.width()), 0)));
  const QByteArray note = kept.toLocal8Bit() +
                          ", could not be removed (Operation not permitted); the next open of "
                          "the file offers it as an earlier version to remove or keep.";
  EXPECT_TRUE(saved.out.contains("run_driver: modal: <h3>The Photo Is Saved</h3>"))
      << saved.out.toStdString();
  EXPECT_TRUE(saved.err.contains(note)) << saved.err.toStdString();

  // From either name.
  for (const QString& name : {copy, other}) {
    const Child next = runChild(QStringLiteral(ZO_RUN_DRIVER), {QStringLiteral("x"), name}, "cancel");
    EXPECT_FALSE(next.out.contains("The Last Save Was Interrupted")) << next.out.toStdString();
    EXPECT_FALSE(next.out.contains("interrupted")) << next.out.toStdString();
    EXPECT_TRUE(
        next.out.contains("run_driver: modal: <h3>An Earlier Copy of the Photo Remains</h3>"))
        << next.out.toStdString();
    EXPECT_TRUE(next.out.contains("run_driver: default: Decide Later\n")) << next.out.toStdString();
    EXPECT_FALSE(next.out.contains("Put")) << next.out.toStdString();
    EXPECT_EQ(written, readAll(copy));
    EXPECT_EQ(left, copiesBeside(copy));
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
