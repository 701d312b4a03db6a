/*
 * Times how long the application's file run takes to show a photo by starting this same program
 * once for each open. runOpenBench copies each given file into a temporary folder. For each round
 * it opens both copies of every pair through openInChild, which starts this executable with
 * open-once and reads the "OPEN ms=" line it prints. runOpenOnce, in the child, gives the run a
 * fresh temporary home. Once the window is shown it repaints every pane, prints the elapsed time
 * and cancels the run. The parent keeps each file's times and each pair's with/without ratio per
 * round, then prints medians and extremes.
 */
#include "app_view_open.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_view.h"
#include "my_main_window.h"
#include "run_modes.h"
#include "zo_app.h"
#include "zo_image.h"
#include "zo_startup.h"

namespace {

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  // For an even count this is the upper middle element, not the mean of the two middles: {3,1,4,2}
  // sorts to {1,2,3,4} and gives 3. An empty list gives 0.
  return v.empty() ? 0 : v[v.size() / 2];
}

// Opens `path` in a process of its own: the milliseconds it reported, or a negative value
// (what it printed then goes to standard error).
double openInChild(const QString& program, const QString& path)
{
  QProcess child;
  // Merged channels let one readAll carry both the timing line and any error text the child
  // printed.
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(program, {QStringLiteral("open-once"), path});
  // The wait is ten minutes at most; a child still running then is killed and reaped before the
  // failure is reported.
  if (!child.waitForFinished(600000)) {
    child.kill();
    child.waitForFinished();
    std::fprintf(stderr, "%s: the open did not end\n", qPrintable(path));
    return -1;
  }
  const QString said = QString::fromLocal8Bit(child.readAll());
  for (const QString& line : said.split('\n')) {
    // mid(8) skips the eight characters of "OPEN ms=", so "OPEN ms=812.4" yields 812.4.
    if (line.startsWith(QStringLiteral("OPEN ms="))) return line.mid(8).toDouble();
  }
  std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(said.trimmed()));
  return -1;
}

}  // namespace

int runOpenOnce(int argc, char** argv)
{
  // argv[2] is the file; any other argument count ends with status 2.
  if (argc != 3) return 2;
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  // Each child gets empty config, data and cache folders under its own temporary home, which is
  // removed when home goes out of scope.
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
  qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toLocal8Bit());
  // Offscreen unless the caller already chose a platform, so no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt sees only the program name; the file to open reaches the file run through hooks.arguments.
  int qtArgc = 1;
  ZOApp app(qtArgc, argv);
  ZoRunHooks hooks;
  hooks.arguments = {QStringLiteral("app_view_bench"), QStringLiteral("file"),
                     QFile::decodeName(argv[2])};
  QElapsedTimer open;
  hooks.windowShown = [&](MyMainWindow& window) {
    // Zero-delay queuing runs this after the event loop has handled what showing the window
    // posted. Repainting each pane forces the photo to be drawn before the clock is read.
    QTimer::singleShot(0, &window, [&]() {
      for (int i = 0; i < window.paneCount; ++i) window.panes[i]->canvas->repaint();
      std::printf("OPEN ms=%.1f\n", double(open.nsecsElapsed()) / 1e6);
      std::fflush(stdout);
      window.cancelClicked();
    });
  };
  // The clock starts just before zoMain, so the figure runs from the file run's start until the
  // panes have painted.
  open.start();
  zoMain(app, {QStringLiteral(ZO_APP_ENGINE_DIR)}, hooks);
  return 0;
}

int runOpenBench(int argc, char** argv)
{
  int rounds = 5;
  QStringList files;
  for (int i = 2; i < argc; ++i) {
    // --rounds takes the next argument. A value that atoi cannot read gives 0, and max lifts it to
    // 1, as it does any value below 1.
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else files << QFile::decodeName(argv[i]);
  }
  // Files come in WITH/WITHOUT pairs, so an odd count is refused.
  if (files.isEmpty() || files.size() % 2) {
    std::fprintf(stderr, "usage: app_view_bench open [--rounds N] WITH WITHOUT ...\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  const QString program = QCoreApplication::applicationFilePath();
  QTemporaryDir folder;
  if (!folder.isValid()) return 2;
  // Copies, so that what a run leaves beside a photo never reaches the files given.
  QStringList copies;
  for (int i = 0; i < files.size(); ++i) {
    // The index prefix keeps inputs with the same file name apart, e.g. 0-a.tif and 1-a.tif.
    const QString copy = folder.filePath(QStringLiteral("%1-%2").arg(i).arg(QFileInfo(files[i]).fileName()));
    if (!QFile::copy(files[i], copy)) {
      std::fprintf(stderr, "cannot copy %s\n", qPrintable(files[i]));
      return 2;
    }
    copies << copy;
  }
  std::vector<std::vector<double>> times(size_t(files.size()));
  std::vector<std::vector<double>> ratios(size_t(files.size() / 2));
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < files.size(); i += 2) {
      // Which of the pair goes first alternates, so that a drifting machine moves both.
      const int first = (r % 2) ? i + 1 : i;
      const int second = (r % 2) ? i : i + 1;
      const double a = openInChild(program, copies[first]);
      const double b = openInChild(program, copies[second]);
      // A single failed open ends the whole bench with status 1.
      if (a < 0 || b < 0) return 1;
      times[size_t(first)].push_back(a);
      times[size_t(second)].push_back(b);
      // WITH is always the pair's even index i, whichever ran first: in round 1, first is i+1, so
      // WITH is b.
      const double with = first == i ? a : b, without = first == i ? b : a;
      ratios[size_t(i / 2)].push_back(with / without);
    }
  }
  for (int i = 0; i < files.size(); ++i) {
    const std::vector<double>& t = times[size_t(i)];
    std::printf("%s: median %.1f ms, best %.1f ms\n", qPrintable(files[i]), median(t),
                *std::min_element(t.begin(), t.end()));
    // A pair's ratio line is printed after its WITHOUT file, the second of the pair.
    if (i % 2) {
      const std::vector<double>& q = ratios[size_t(i / 2)];
      std::printf("  ratio %.2f (median of %d rounds; %.2f-%.2f)\n", median(q), rounds,
                  *std::min_element(q.begin(), q.end()), *std::max_element(q.begin(), q.end()));
    }
  }
  return 0;
}
