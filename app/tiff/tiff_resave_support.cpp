// tiff_resave_support.cpp - a photo opened, saved, and saved again, compared.
#include "tiff_resave_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <string>
#include <vector>

#include "tiff_listings.h"
#include "tiff_test_fixtures.h"

namespace zotifftest {

namespace {

// Each entry of the photo's own walk (tiff_listings.h) as one line.
std::vector<std::string> listedEntries(const QByteArray& file)
{
  std::vector<std::string> lines;
  for (const ZoWalkedEntry& e : zoWalkEntries(file))
    lines.push_back(e.where + " " + std::to_string(e.tag) + " " + std::to_string(e.type) + " " +
                    std::to_string(e.count) + " " + e.values.toHex().toStdString());
  return lines;
}

}  // namespace

// A saved photo saved again gives the same bytes, and every entry it listed once saved it still
// lists; `path` holds the photo saved once.
void expectSavedAgainTheSame(const QString& path, const QString& again)
{
  EXPECT_EQ("", resavedDifference(path, again));
  const std::vector<std::string> once = listedEntries(readAll(path));
  const std::vector<std::string> twice = listedEntries(readAll(again));
  for (const std::string& line : once)
    EXPECT_NE(twice.end(), std::find(twice.begin(), twice.end(), line)) << line;
}

// Writes `file` into `dir` as `name`, opens and saves it over itself, and expects it saved again
// to give the same bytes and every entry it listed.
void expectOpenedAndSavedTwiceTheSame(const QTemporaryDir& dir, const QByteArray& file,
                                      const QString& name)
{
  const QString path = dir.filePath(name);
  ASSERT_TRUE(writeFile(path, file));
  QString reason;
  ASSERT_TRUE(openAndSave(path, path, &reason)) << reason.toStdString();
  expectSavedAgainTheSame(path, dir.filePath(QStringLiteral("again.tif")));
}

// The seed `name` of the photo fuzz target's corpus, opened and saved as
// expectOpenedAndSavedTwiceTheSame does.
void expectSeedSavedTwiceTheSame(const QTemporaryDir& dir, const char* name)
{
  SCOPED_TRACE(name);
  QFile seed(QStringLiteral(ZO_FUZZ_TIFF_CORPUS "/") + QLatin1String(name));
  ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
  expectOpenedAndSavedTwiceTheSame(dir, seed.readAll(), QLatin1String(name));
}

}  // namespace zotifftest
