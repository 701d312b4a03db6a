// window_resources_test.cpp - every picture and style sheet the application names is compiled in.
//
// The names are read from the application's own sources (not copied into this test), so a picture
// that a new button names without adding it to the resources fails here: full resource paths
// (":/..." and ":resources/..."), the bare picture names that the tool panel and the tool state put
// under ":/resources/images/", and every url(...) inside the compiled-in style sheets.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QSize>
#include <QString>

namespace {

QString readAll(const QString& path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

struct NamedResources {
  QSet<QString> pictures;
  QSet<QString> sheets;
};

// Paths named by the application's sources in every folder of app/ (tests and their helpers left
// out: they name missing files on purpose; the drawing tool too, which the build never runs).
NamedResources namedBySources()
{
  NamedResources named;
  const QRegularExpression fullPath(QStringLiteral("\"(:/?[A-Za-z0-9_./-]+\\.(png|qss))\""));
  const QRegularExpression bareName(QStringLiteral("\"([A-Za-z0-9_-]+\\.png)\""));
  const QDir dir(QStringLiteral(ZO_APP_SOURCE_DIR));
  QDirIterator files(dir.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    const QString name = dir.relativeFilePath(path);
    if (name.endsWith(QLatin1String("_test.cpp")) || name.startsWith(QLatin1String("testing/")) ||
        name.startsWith(QLatin1String("tools/")))
      continue;
    const QString text = readAll(path);
    for (auto it = fullPath.globalMatch(text); it.hasNext();) {
      const auto match = it.next();
      (match.captured(2) == QLatin1String("png") ? named.pictures : named.sheets)
          .insert(match.captured(1));
    }
    // Bare names only where the file builds the images folder's paths itself.
    if (!text.contains(QLatin1String("\":/resources/images/\""))) continue;
    for (auto it = bareName.globalMatch(text); it.hasNext();)
      named.pictures.insert(QStringLiteral(":/resources/images/") + it.next().captured(1));
  }
  return named;
}

// Pictures named by url(...) in every compiled-in style sheet.
QSet<QString> namedBySheets(QStringList* sheetsRead)
{
  QSet<QString> pictures;
  const QRegularExpression url(QStringLiteral("url\\(\\s*([^)\\s]+)\\s*\\)"));
  QDirIterator it(QStringLiteral(":/"), {QStringLiteral("*.qss")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString sheet = it.next();
    sheetsRead->append(sheet);
    for (auto m = url.globalMatch(readAll(sheet)); m.hasNext();) pictures.insert(m.next().captured(1));
  }
  return pictures;
}

TEST(WindowResourcesTest, EveryNamedPictureAndSheetIsCompiledIn)
{
  const NamedResources named = namedBySources();
  // The scan must have found the tool panel's pictures, or it read nothing useful.
  ASSERT_TRUE(named.pictures.contains(QStringLiteral(":/resources/images/fill-keep-active.png")));
  ASSERT_TRUE(named.pictures.contains(QStringLiteral(":/resources/images/reset-keep.png")));
  ASSERT_TRUE(named.sheets.contains(QStringLiteral(":/qss/marqueeButton.qss")));

  for (const QString& sheet : named.sheets)
    EXPECT_TRUE(QFile::exists(sheet)) << sheet.toStdString();

  QStringList sheetsRead;
  const QSet<QString> fromSheets = namedBySheets(&sheetsRead);
  EXPECT_TRUE(sheetsRead.contains(QStringLiteral(":/qss/handButton.qss")));
  EXPECT_TRUE(fromSheets.contains(QStringLiteral(":/resources/images/hand-tool-selected.png")));

  for (const QString& path : named.pictures + fromSheets)
    EXPECT_FALSE(QPixmap(path).isNull()) << path.toStdString();
}

// The tool panel's pictures have the sizes of the places that show them.
TEST(WindowResourcesTest, ToolPanelPictureSizes)
{
  const struct {
    const char* name;
    QSize size;
  } cases[] = {
      {"brush-primary-keep-active.png", {48, 48}},
      {"brush-primary-compute-inactive.png", {48, 48}},
      {"fill-cut-inactive.png", {48, 48}},
      {"button-transparent-brush-active.png", {48, 48}},
      {"button-color-brush-keep.png", {48, 48}},
      {"button-color-brush-cut-active.png", {48, 48}},
      {"button-primary-brush-pressed.png", {48, 48}},
      {"button-transparency-brush.png", {48, 48}},
      {"toggle-active.png", {42, 18}},
      {"toggle-inactive.png", {42, 18}},
      {"marquee-tool.png", {22, 22}},
      {"hand-tool-selected.png", {22, 22}},
      {"reset-compute.png", {16, 16}},
  };
  for (const auto& c : cases) {
    const QPixmap picture(QStringLiteral(":/resources/images/") + QLatin1String(c.name));
    EXPECT_EQ(c.size, picture.size()) << c.name;
  }
}

}  // namespace
