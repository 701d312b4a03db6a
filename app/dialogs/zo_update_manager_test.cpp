// The update check against a server on the loopback interface (one canned answer per case, in
// both kinds of check), the automatic check's gating, the refused plain http address, markup in
// the server's texts, the Yes answer, and the completed-download path (progress, Save, Install,
// a file that cannot be written).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHostAddress>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProgressDialog>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "file_answers.h"
#include "file_size_limit.h"
#include "url_recorder.h"
#include "zo_startup.h"
#include "zo_update_manager.h"
#include "zo_web_links.h"

namespace {

// Plays the update host: answers every request with `response`, or holds it unanswered.
class CannedServer {
 public:
  CannedServer()
  {
    // Port 0 lets the system pick a free port, which url() reads back; a failed listen shows up as
    // the isListening() assertion in SetUp.
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [this]() {
      // One newConnection signal can stand for several queued connections, so every pending socket
      // is taken before returning.
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        // The socket is the context object, so this handler is disconnected once that socket is
        // destroyed.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() {
          // operator[] creates an empty buffer for a socket seen for the first time; a request can
          // arrive split over several readyRead calls, so its bytes collect here.
          QByteArray& request = pending[socket];
          request += socket->readAll();
          // The blank line that ends the header block marks a whole request; a GET carries no
          // body, so nothing after it is awaited.
          if (!request.contains("\r\n\r\n")) return;
          request.clear();
          // Counted before the hold check, so an unanswered request still counts; the "no answer"
          // case expects the count to rise by one.
          ++requests;
          if (silent) return;
          socket->write(response);
          // The answer carries Content-Length and Connection: close, so closing right after the
          // write ends it cleanly for the client.
          socket->disconnectFromHost();
        });
      }
    });
  }

  // Builds the whole HTTP response once; Content-Length comes from body.size(), so an empty body
  // gives "Content-Length: 0". It also ends any hold.
  void answer(const QByteArray& body, const QByteArray& status = "200 OK")
  {
    silent = false;
    response = "HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
  // Requests are still read and counted but get no answer, so the client runs into its transfer
  // timeout.
  void hold() { silent = true; }

  QString url() const
  {
    return QStringLiteral("http://127.0.0.1:%1/updates/quarnpellix4_mac.txt").arg(server.serverPort());
  }

  QTcpServer server;
  std::map<QTcpSocket*, QByteArray> pending;
  QByteArray response;
  bool silent = false;
  // Complete header blocks received, whether answered or held.
  int requests = 0;
};

// The window's side: progress reports and cancel calls.
struct Recorder : ZoUpdateClient {
  // Every call is kept in order; AnswersInBothKindsOfCheck expects exactly two for one interactive
  // check.
  void doProgressProc(long done, long total) override { progress.push_back({done, total}); }
  void cancelClicked() override { ++cancels; }
  // True once a (100, 100) report was seen, the report that check() and the gating test wait for
  // as the end of a check.
  bool sawDone() const
  {
    for (const auto& p : progress)
      if (p.first == 100 && p.second == 100) return true;
    return false;
  }
  std::vector<std::pair<long, long>> progress;
  int cancels = 0;
};

// A message box as the catcher saw it when it came up.
struct Box {
  QString text;
  QString informative;  // as plain text
  QString detailed;
  // The plain text of the box's details QTextEdit, so markup in the details can be checked as the
  // characters shown rather than as the string that was set.
  QString detailedShown;  // what the details view shows
  // True when the box carries a non-null icon pixmap.
  bool icon = false;
};

// Text as the user reads it, whether the box shows it as rich or plain text.
QString readable(const QString& text)
{
  // mightBeRichText is a heuristic; text it takes for plain is returned unchanged, otherwise it is
  // rendered so that tags drop out and entities resolve, e.g. "&lt;b&gt;" reads "<b>".
  if (!Qt::mightBeRichText(text)) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

// While it lives, records every message box and answers it: `answer` (a standard button or the
// text of an added one), else the box's only button. A file dialog is cancelled.
class BoxCatcher {
 public:
  // A 10 ms timer polls the active modal widget; a modal box runs its own nested event loop, so
  // the timer keeps firing while the code under test waits in exec(). Without `answer` the choice
  // is No, then Ok, then reject, so an offer is declined by default.
  explicit BoxCatcher(std::function<void(QMessageBox*)> answer = nullptr)
  {
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this, answer]() {
      QWidget* modal = QApplication::activeModalWidget();
      // File dialogs are rejected before they can block the test, and they are not recorded.
      if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        dialog->reject();
        return;
      }
      auto* box = qobject_cast<QMessageBox*>(modal);
      // Nothing modal, or not a message box: wait for the next tick.
      if (!box) return;
      Box seen;
      seen.text = box->text();
      seen.informative = readable(box->informativeText());
      seen.detailed = box->detailedText();
      // findChild yields null when the box has no QTextEdit child, leaving detailedShown empty.
      if (auto* details = box->findChild<QTextEdit*>()) seen.detailedShown = details->toPlainText();
      seen.icon = !box->iconPixmap().isNull();
      boxes.push_back(seen);
      // The callback must close the box; a box still open on the next tick would be recorded a
      // second time.
      if (answer) {
        answer(box);
      } else if (QAbstractButton* no = box->button(QMessageBox::No)) {
        no->click();
      } else if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        ok->click();
      } else {
        box->reject();
      }
    });
    // Started at construction and stopped with the catcher, so only boxes shown during its
    // lifetime are recorded.
    timer.start();
  }
  std::vector<Box> boxes;

 private:
  QTimer timer;
};

// Clicks the first button whose visible text matches; with no match the box is rejected, so it
// still closes and the catcher does not record it again.
void clickButton(QMessageBox* box, const QString& text)
{
  for (QAbstractButton* button : box->buttons())
    if (button->text() == text) {
      button->click();
      return;
    }
  box->reject();
}

// Processes events until `done` holds (a generous safety limit keeps a broken build from
// hanging; nothing is measured).
bool waitFor(const std::function<bool()>& done)
{
  // Up to 60 seconds of event processing, 20 ms per call; done() is evaluated once more at the
  // end, so a caller sees false only when the limit passed without it.
  QElapsedTimer limit;
  limit.start();
  while (!done() && limit.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

class ZoUpdateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Called before the first QSettings object of the test is created.
    zoIdentifyApplication();
    ASSERT_TRUE(server.server.isListening());
    QSettings settings;
    settings.setValue(QStringLiteral("UPDATE_FILE_URL"), server.url());
    settings.setValue(QStringLiteral("ENABLE_AUTOUPD"), 1);
    // With no LAST_AUTOUPD stored, the once-a-day gate lets the first automatic check through.
    settings.remove(QStringLiteral("LAST_AUTOUPD"));
    manager = std::make_unique<ZoUpdateManager>(&window);
    // 1500 ms instead of the 30 s default keeps the "no answer" cases short, and the loopback http
    // address of the canned server is accepted.
    manager->allowPlainHttpForTesting(1500);
  }
  // QSettings is persistent storage, so the three keys are removed to keep them from reaching
  // later tests or runs.
  void TearDown() override
  {
    QSettings settings;
    for (const char* key : {"UPDATE_FILE_URL", "ENABLE_AUTOUPD", "LAST_AUTOUPD"})
      settings.remove(QString::fromLatin1(key));
  }

  // A QNetworkAccessManager is the parent of the replies it creates, so this counts the check
  // replies not yet deleted.
  int requestsIssued() const { return int(manager->checkManager->findChildren<QNetworkReply*>().size()); }

  // One check of the given kind to its end (the answer handled); the boxes it showed.
  std::vector<Box> check(bool automatic, std::function<void(QMessageBox*)> answer = nullptr)
  {
    // Cleared before every check so a second automatic check in the same test is not stopped by
    // the date the first one stored.
    QSettings().remove(QStringLiteral("LAST_AUTOUPD"));
    // Without clearing, the (100, 100) of an earlier check would satisfy sawDone at once.
    window.progress.clear();
    // Made before doUpdate so a box shown during the call or the wait is caught; the boxes are
    // copied out before the catcher goes away.
    BoxCatcher catcher(answer);
    manager->doUpdate(automatic);
    // EXPECT rather than ASSERT, so a check that never finishes still returns the boxes it showed.
    EXPECT_TRUE(waitFor([this]() { return window.sawDone(); }));
    return catcher.boxes;
  }

  CannedServer server;
  Recorder window;
  std::unique_ptr<ZoUpdateManager> manager;
};

// The notes element is written only for a non-null argument; QByteArray() is null, so
// updateFile("4.0.1") has no notes element at all, while a non-null empty array would give an
// empty one.
QByteArray updateFile(const QByteArray& version, const QByteArray& notes = QByteArray())
{
  QByteArray body = "<?xml version=\"1.0\"?>\n<QuarnPellix>\n  <version>" + version + "</version>\n";
  if (!notes.isNull()) body += "  <notes>" + notes + "</notes>\n";
  return body + "</QuarnPellix>\n";
}

const char kFailed[] = "Check For Update failed";
const char kInternal[] = "The software has encountered an internal error with checking for updates. \n";

TEST_F(ZoUpdateManagerTest, AnswersInBothKindsOfCheck)
{
  // 70 KiB of notes push the body past kMaxAnswerBytes (64 x 1024 = 65536), so this answer must
  // fail although its version 4.0.1 is newer.
  QByteArray big = updateFile("4.0.1", QByteArray(70 * 1024, 'x'));
  struct Case {
    const char* name;
    std::function<void(CannedServer&)> serve;
    const char* text;         // box of an interactive check; null: none
    QString informative;      // as read; empty: not compared
    // Whether the box carries an icon pixmap.
    bool icon;
    // False when the automatic check stays silent for this answer.
    bool offeredAutomatically;  // the automatic check shows the same box
  };
  // The offer prefixes the version with "V"; version 4.0.1 reads "V4.0.1".
  const QString offer = QStringLiteral("Do you want to download version V4.0.1 from our download site?");
  const Case cases[] = {
      {"newer with notes", [](CannedServer& s) { s.answer(updateFile("4.0.1", "Faster compute.")); },
       "Updates Available", offer, true, true},
      {"newer without notes", [](CannedServer& s) { s.answer(updateFile("4.0.1")); },
       "Updates Available", offer, true, true},
      {"same version", [](CannedServer& s) { s.answer(updateFile("4.0.0")); }, "Updates Not Available",
       QStringLiteral("You are running the latest version of the software. \n"), true, false},
      {"comment first",
       [](CannedServer& s) {
         // The version element follows a comment node; the table expects no box from either kind
         // of check.
         s.answer("<QuarnPellix><!-- newest --><version>4.0.1</version></QuarnPellix>");
       },
       nullptr, QString(), false, false},
      {"wrong root", [](CannedServer& s) { s.answer("<QuarnStudio><version>9.0</version></QuarnStudio>"); },
       nullptr, QString(), false, false},
      {"malformed", [](CannedServer& s) { s.answer("<QuarnPellix><version>4.0.1</QuarnPellix>"); },
       kFailed, QString::fromLatin1(kInternal), false, false},
      {"empty", [](CannedServer& s) { s.answer(QByteArray()); }, kFailed, QString::fromLatin1(kInternal),
       false, false},
      {"oversized", [&big](CannedServer& s) { s.answer(big); }, kFailed, QString::fromLatin1(kInternal),
       false, false},
      {"no answer", [](CannedServer& s) { s.hold(); }, kFailed,
       QStringLiteral("The update server did not answer. \n"), true, false},
      {"HTTP 500", [](CannedServer& s) { s.answer("oops", "500 Internal Server Error"); }, kFailed,
       QString(), true, false},
  };
  // Every case runs interactively, then automatically, against the same canned answer.
  for (const Case& c : cases) {
    for (bool automatic : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (automatic ? ", automatic" : ", interactive"));
      // Sets the answer or the hold for this case; the server state carries over into the next
      // case until it is set again.
      c.serve(server);
      const int before = server.requests;
      // Stderr is captured so the wrong-root message can be searched; every capture is paired with
      // GetCapturedStderr.
      testing::internal::CaptureStderr();
      const std::vector<Box> boxes = check(automatic);
      const std::string err = testing::internal::GetCapturedStderr();
      // Each check sends exactly one request, including the failing and the timed-out ones.
      EXPECT_EQ(before + 1, server.requests);
      // A box is expected when the case has a text and the check is interactive, or automatic with
      // offeredAutomatically; "same version" run automatically has a text but expects no box.
      const bool shown = c.text && (!automatic || c.offeredAutomatically);
      ASSERT_EQ(shown ? 1u : 0u, boxes.size());
      if (std::string(c.name) == "wrong root") {
        EXPECT_NE(std::string::npos, err.find("Quarn Studio is Not a QuarnPellixupdate file, \n")) << err;
      }
      if (!shown) continue;
      EXPECT_EQ(QString::fromLatin1(c.text), boxes[0].text);
      // Compared trimmed, since the manager's texts end in " \n".
      if (!c.informative.isEmpty()) {
        EXPECT_EQ(c.informative.trimmed(), boxes[0].informative.trimmed());
      }
      EXPECT_EQ(c.icon, boxes[0].icon);
      const std::string name = c.name;
      if (name == "newer with notes") {
        EXPECT_EQ(QStringLiteral("Faster compute."), boxes[0].detailed);
      } else if (name == "newer without notes") {
        EXPECT_TRUE(boxes[0].detailed.isEmpty());
      } else if (name == "HTTP 500") {
        // For an HTTP error the informative text carries the server's status phrase.
        EXPECT_TRUE(boxes[0].informative.contains(QStringLiteral("Internal Server Error")))
            << boxes[0].informative.toStdString();
      }
    }
  }
  // An interactive check reports progress 10 when it sends and 100 when the answer is in.
  server.answer(updateFile("4.0.0"));
  // One more interactive check whose progress is checked report by report.
  check(false);
  ASSERT_EQ(2u, window.progress.size());
  EXPECT_EQ((std::pair<long, long>(10, 100)), window.progress[0]);
  EXPECT_EQ((std::pair<long, long>(100, 100)), window.progress[1]);
}

TEST_F(ZoUpdateManagerTest, ClosedPortFailsInteractivelyAndSilentlyAutomatically)
{
  // A port that accepted listening a moment ago and is now closed, so connecting to it is refused
  // rather than left unanswered.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 port = closed.serverPort();
  closed.close();
  QSettings().setValue(QStringLiteral("UPDATE_FILE_URL"),
                       QStringLiteral("http://127.0.0.1:%1/updates/quarnpellix4_mac.txt").arg(port));
  const std::vector<Box> interactive = check(false);
  ASSERT_EQ(1u, interactive.size());
  EXPECT_EQ(QString::fromLatin1(kFailed), interactive[0].text);
  // A refused connection is reported with its own sentence, not with the timeout text.
  EXPECT_TRUE(interactive[0].informative.trimmed().endsWith(QLatin1Char('.')));
  EXPECT_FALSE(interactive[0].informative.contains(QStringLiteral("did not answer")));
  // The same failure in an automatic check shows nothing.
  EXPECT_TRUE(check(true).empty());
}

TEST_F(ZoUpdateManagerTest, VersionsCompareAsText)
{
  struct Case {
    const char* version;
    bool newer;
  };
  // As text, "10.0.0" sorts before "4.0.0" because '1' precedes '4', and "4.0" sorts before
  // "4.0.0" as its prefix, so neither is newer; "4.0.10" and "4.1" sort after it.
  const Case cases[] = {{"4.0.0", false}, {"4.0.1", true}, {"4.0.10", true}, {"10.0.0", false},
                        {"4.0", false},   {"4.1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    server.answer(updateFile(c.version));
    const std::vector<Box> boxes = check(false);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(c.newer ? QStringLiteral("Updates Available") : QStringLiteral("Updates Not Available"),
              boxes[0].text);
    // newestVersion holds the file's version whether or not it is newer.
    EXPECT_EQ(QString::fromLatin1(c.version), manager->newestVersion);
  }
}

TEST_F(ZoUpdateManagerTest, AutomaticCheckGating)
{
  // The yyyyMMdd form the manager is expected to store after a sent automatic check.
  const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
  const QString yesterday = QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd"));
  struct Case {
    const char* name;
    // Invalid means the key is removed before the check.
    QVariant enabled;  // invalid: absent
    QVariant last;     // invalid: absent
    bool sends;
  };
  const Case cases[] = {
      {"switch absent", QVariant(), QVariant(), false},
      {"switch 0", QVariant(0), QVariant(), false},
      // Read as the preferences dialog shows it: only a ticked box (1) checks.
      {"switch 2", QVariant(2), QVariant(yesterday), false},
      {"checked today", QVariant(1), QVariant(today), false},
      {"checked yesterday", QVariant(1), QVariant(yesterday), true},
      {"never checked", QVariant(1), QVariant(), true},
      {"garbage date", QVariant(1), QVariant(QStringLiteral("garbage")), true},
      {"switch true", QVariant(true), QVariant(yesterday), true},
  };
  // A version that is not newer, so a sent automatic check shows no box.
  server.answer(updateFile("4.0.0"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Scoped so this QSettings object is gone before the manager reads the keys.
      QSettings settings;
      for (const auto& [key, value] : {std::pair<const char*, QVariant>("ENABLE_AUTOUPD", c.enabled),
                                       std::pair<const char*, QVariant>("LAST_AUTOUPD", c.last)}) {
        if (value.isValid())
          settings.setValue(QString::fromLatin1(key), value);
        else
          settings.remove(QString::fromLatin1(key));
      }
    }
    // A new manager for each case, with the same test allowances as the fixture's.
    ZoUpdateManager fresh(&window);
    fresh.allowPlainHttpForTesting(1500);
    window.progress.clear();
    const int before = server.requests;
    BoxCatcher catcher;
    // doUpdate returns at once, so whether it sent is checked by waiting for the end of the check.
    fresh.doUpdate(true);
    if (c.sends) {
      ASSERT_TRUE(waitFor([this]() { return window.sawDone(); }));
      EXPECT_EQ(before + 1, server.requests);
      // A sent automatic check stores today's date.
      EXPECT_EQ(today, QSettings().value(QStringLiteral("LAST_AUTOUPD")).toString());
    } else {
      // No reply object under the check manager means no request was started.
      EXPECT_TRUE(fresh.checkManager->findChildren<QNetworkReply*>().isEmpty());
      // An interactive check afterwards is the only request that arrives.
      fresh.doUpdate(false);
      ASSERT_TRUE(waitFor([this]() { return window.sawDone(); }));
      EXPECT_EQ(before + 1, server.requests);
      // When the case stored a date, it is still the stored value after the skipped automatic
      // check and the interactive one.
      EXPECT_EQ(c.last, c.last.isValid() ? QSettings().value(QStringLiteral("LAST_AUTOUPD")) : QVariant());
    }
    // Only cases that do not send may show a box: their interactive check reports that there is no
    // update.
    EXPECT_TRUE(catcher.boxes.empty() || !c.sends);
  }
}

TEST_F(ZoUpdateManagerTest, PlainHttpIsRefusedWithoutTheTestMethod)
{
  EXPECT_EQ(QUrl(QStringLiteral("https://quarnlabs.example/updates/quarnpellix4_mac.txt")),
            QUrl(QStringLiteral(ZO_DEFAULT_UPDATE_FILE_URL)));
  QSettings().remove(QStringLiteral("UPDATE_FILE_URL"));
  // With the key removed, the address falls back to the default.
  EXPECT_EQ(QUrl(QStringLiteral(ZO_DEFAULT_UPDATE_FILE_URL)), ZoUpdateManager::updateFileUrl());
  // The "http" case has no address of its own and uses this one.
  QSettings().setValue(QStringLiteral("UPDATE_FILE_URL"), server.url());

  server.answer(updateFile("4.0.1"));
  struct Case {
    const char* name;
    QString address;    // empty: the test server's
    bool testingMethod;  // plain http of the loopback interface allowed
  };
  const Case cases[] = {
      {"http", QString(), false},
      {"ftp", QStringLiteral("ftp://127.0.0.1/u.txt"), false},
      {"file", QStringLiteral("file:///etc/hostname"), false},
      {"no host", QStringLiteral("https:///u.txt"), false},
      {"http elsewhere, test method", QStringLiteral("http://192.0.2.1/u.txt"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An address stays in the settings for the following cases, each of which sets its own.
    if (!c.address.isEmpty()) QSettings().setValue(QStringLiteral("UPDATE_FILE_URL"), c.address);
    ZoUpdateManager plain(&window);
    // Only the last case allows plain http, and its address is not on the loopback interface, so
    // it is still refused.
    if (c.testingMethod) plain.allowPlainHttpForTesting(1500);
    window.progress.clear();
    BoxCatcher catcher;
    testing::internal::CaptureStderr();
    // A refused address starts no request, reports no progress and shows one box mentioning https.
    plain.doUpdate(false);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(plain.checkManager->findChildren<QNetworkReply*>().isEmpty());
    EXPECT_TRUE(window.progress.empty());
    ASSERT_EQ(1u, catcher.boxes.size());
    EXPECT_EQ(QString::fromLatin1(kFailed), catcher.boxes[0].text);
    EXPECT_TRUE(catcher.boxes[0].informative.contains(QStringLiteral("https"))) << catcher.boxes[0].informative.toStdString();
    // The automatic check refuses silently.
    BoxCatcher quiet;
    testing::internal::CaptureStderr();
    plain.doUpdate(true);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(plain.checkManager->findChildren<QNetworkReply*>().isEmpty());
    // Lets a queued box come up before asserting that none did.
    QCoreApplication::processEvents();
    EXPECT_TRUE(quiet.boxes.empty());
  }
  // No case reached the server.
  EXPECT_EQ(0, server.requests);
}

TEST_F(ZoUpdateManagerTest, ServerTextIsShownLiterally)
{
  // The XML parser resolves &lt; and &gt;, so the version and notes arrive holding tag characters.
  server.answer(updateFile("4.1&lt;b&gt;beta&lt;/b&gt;", "&lt;a href=\"https://evil.example\"&gt;click&lt;/a&gt;"));
  const std::vector<Box> boxes = check(true);
  ASSERT_EQ(1u, boxes.size());
  // The tags survive readable(), which would have dropped them from rendered rich text, so the box
  // shows them as characters.
  EXPECT_EQ(QStringLiteral("Do you want to download version V4.1<b>beta</b> from our download site?"),
            boxes[0].informative.trimmed());
  EXPECT_EQ(QStringLiteral("<a href=\"https://evil.example\">click</a>"), boxes[0].detailed);
  // The details view shows the same characters as the text that was set.
  EXPECT_EQ(QStringLiteral("<a href=\"https://evil.example\">click</a>"), boxes[0].detailedShown);
}

TEST_F(ZoUpdateManagerTest, YesOpensTheHttpsDownloadsPage)
{
  ZoUrlRecorder opened;
  server.answer(updateFile("4.0.1"));
  // Yes on the interactive offer must open the https downloads page once; No on the automatic
  // offer opens nothing.
  check(false, [](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
  ASSERT_EQ(1, opened.urls.size());
  EXPECT_EQ(QUrl(QStringLiteral("https://quarnlabs.example/downloads")), opened.urls.front());
  opened.urls.clear();
  check(true, [](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
  EXPECT_TRUE(opened.urls.isEmpty());
}

// A finished download as the download manager would deliver it.
class CannedReply : public QNetworkReply {
 public:
  // A reply that is already finished, serving `data` through readData; Unbuffered keeps QIODevice
  // from holding a copy of its own.
  CannedReply(const QUrl& url, const QByteArray& data, NetworkError error = NoError)
      : bytes(data)
  {
    setUrl(url);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // After open(), which clears the error text.
    if (error != NoError) setError(error, QStringLiteral("Connection closed"));
    // Marks the reply finished, as the download manager would deliver it.
    setFinished(true);
  }
  // Counts instead of aborting, so the failure case can check it was called once.
  void abort() override { ++aborts; }
  bool isSequential() const override { return true; }
  // Unread bytes plus whatever QIODevice still buffers; for "installer bytes" (15 bytes) after 6
  // are read, 9 remain.
  qint64 bytesAvailable() const override { return bytes.size() - at + QIODevice::bytesAvailable(); }
  int aborts = 0;

 protected:
  qint64 readData(char* data, qint64 maxSize) override
  {
    const qint64 n = std::min<qint64>(maxSize, bytes.size() - at);
    // -1 marks the end of the data for QIODevice.
    if (n <= 0) return -1;
    std::memcpy(data, bytes.constData() + at, size_t(n));
    at += n;
    return n;
  }

 private:
  QByteArray bytes;
  qint64 at = 0;
};

TEST_F(ZoUpdateManagerTest, CompletedDownloadSaveInstallAndCancel)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString target = dir.filePath(QStringLiteral("saved.dmg"));
  const QUrl url(QStringLiteral("https://quarnlabs.example/files/quarnpellix4_4.0.1.dmg"));
  ZoUrlRecorder opened;
  {
    // Allocated with new because the handler frees the reply once it is done.
    auto* reply = new CannedReply(url, "installer bytes");
    BoxCatcher catcher([](QMessageBox* box) { clickButton(box, QStringLiteral("Save")); });
    // The test later reads one recorded question from chosen and expects the file at target.
    ZoFileAnswers chosen({target});
    manager->autoUpd_downloadFinished(reply);
    ASSERT_EQ(1u, chosen.questions.size());
    EXPECT_EQ(ZoFileQuestion::Save, chosen.questions[0].mode);
    EXPECT_EQ(QStringLiteral("Save File"), chosen.questions[0].title);
    const QString start = chosen.questions[0].start;
    // The suggested path is the Desktop folder plus the last segment of the download's URL.
    EXPECT_TRUE(start.endsWith(QStringLiteral("/Desktop/quarnpellix4_4.0.1.dmg")))
        << start.toStdString();
    ASSERT_EQ(1u, catcher.boxes.size());
    EXPECT_EQ(QStringLiteral("Download completed"), catcher.boxes[0].text);
    EXPECT_TRUE(catcher.boxes[0].informative.startsWith(
        QStringLiteral("The update quarnpellix4_4.0.1.dmg is completely downloaded.")));
    EXPECT_EQ(QStringLiteral("quarnpellix4_4.0.1.dmg"), manager->downloadFileName);
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray("installer bytes"), saved.readAll());
    EXPECT_TRUE(opened.urls.isEmpty());
  }
  {
    // Install opens the downloads page and writes or opens no file.
    auto* reply = new CannedReply(QUrl(QStringLiteral("https://quarnlabs.example/")), "x");
    BoxCatcher catcher([](QMessageBox* box) { clickButton(box, QStringLiteral("Install")); });
    manager->autoUpd_downloadFinished(reply);
    EXPECT_EQ(QStringLiteral("download"), manager->downloadFileName);
    ASSERT_EQ(1, opened.urls.size());
    EXPECT_EQ(QUrl(QStringLiteral("https://quarnlabs.example/downloads")), opened.urls.front());
    // Install does not end the editing run.
    EXPECT_EQ(0, window.cancels);
  }
  {
    // A failed download speaks only while a download runs, and is then given up.
    // Either way the handler frees the reply once it is done.
    const auto closed = QNetworkReply::RemoteHostClosedError;
    // QPointer turns null when the reply is deleted, which shows that the handler freed it.
    QPointer<CannedReply> quiet = new CannedReply(url, QByteArray(), closed);
    {
      BoxCatcher none;
      manager->autoUpd_downloadFinished(quiet);
      EXPECT_TRUE(none.boxes.empty());
    }
    // No event loop runs here, so the deleteLater deletion is processed explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(quiet.isNull());
    QPointer<CannedReply> failed = new CannedReply(url, QByteArray(), closed);
    // Pretends a download is running, so its failure is reported and the download is given up.
    manager->downloadInProgress = true;
    manager->downloadReply = failed;
    BoxCatcher catcher;
    manager->autoUpd_downloadFinished(failed);
    ASSERT_EQ(1u, catcher.boxes.size());
    EXPECT_EQ(QStringLiteral("Download Failed"), catcher.boxes[0].text);
    EXPECT_TRUE(catcher.boxes[0].informative.trimmed().endsWith(QStringLiteral("Connection closed")))
        << catcher.boxes[0].informative.toStdString();
    EXPECT_FALSE(manager->downloadInProgress);
    // Giving up aborts the reply once and clears downloadReply.
    EXPECT_EQ(1, failed->aborts);
    EXPECT_EQ(nullptr, manager->downloadReply);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(failed.isNull());
  }
}

TEST_F(ZoUpdateManagerTest, DownloadProgressPercentages)
{
  QProgressDialog progress;
  // With autoReset, reaching the maximum would reset the dialog and its value, so 100 could not be
  // read.
  progress.setAutoReset(false);
  manager->progressWindow = &progress;
  struct Case {
    qint64 done, total;
    int value;
  };
  // 50/200 gives 25; 1/3 gives 33.3, truncated to 33; 199/200 gives 99.5, truncated to 99; 300/200
  // reaches the total and gives 100; a total of -1 or 0 gives 100 with no division.
  const Case cases[] = {{0, -1, 100}, {0, 0, 100}, {50, 200, 25}, {1, 3, 33}, {199, 200, 99}, {300, 200, 100}};
  for (const Case& c : cases) {
    // Each case starts from a reset dialog, so no earlier value remains.
    progress.reset();
    manager->autoUpd_Progress(c.done, c.total);
    EXPECT_EQ(c.value, progress.value()) << c.done << "/" << c.total;
  }
  // Cleared so the manager does not point at a dialog that goes away with this scope.
  manager->progressWindow = nullptr;
}

TEST_F(ZoUpdateManagerTest, SaveToDiskWritesAllOrNothing)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Everything the device still holds.
  QBuffer source;
  source.setData("headerpayload");
  source.open(QIODevice::ReadOnly);
  // "header" is consumed, so only "payload" remains to be written.
  source.read(6);
  const QString written = dir.filePath(QStringLiteral("written.bin"));
  EXPECT_TRUE(manager->saveToDisk(written, &source));
  QFile file(written);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QByteArray("payload"), file.readAll());
  file.close();

  struct Case {
    const char* name;
    QString path;
    std::function<std::unique_ptr<QIODevice>()> data;
  };
  const QString existing = dir.filePath(QStringLiteral("existing.bin"));
  // Three targets that cannot be opened: a missing folder, a folder itself and an empty name.
  const Case cases[] = {
      {"no such folder", dir.filePath(QStringLiteral("missing/file.bin")),
       [] {
         auto b = std::make_unique<QBuffer>();
         b->setData("data");
         b->open(QIODevice::ReadOnly);
         return std::unique_ptr<QIODevice>(std::move(b));
       }},
      {"a folder", dir.path(),
       [] {
         auto b = std::make_unique<QBuffer>();
         b->setData("data");
         b->open(QIODevice::ReadOnly);
         return std::unique_ptr<QIODevice>(std::move(b));
       }},
      {"an empty name", QString(),
       [] {
         auto b = std::make_unique<QBuffer>();
         b->open(QIODevice::ReadOnly);
         return std::unique_ptr<QIODevice>(std::move(b));
       }},
  };
  {
    QFile old(existing);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the previous contents");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<QIODevice> data = c.data();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(manager->saveToDisk(c.path, data.get()));
    const std::string err = testing::internal::GetCapturedStderr();
    // The message names the path that failed.
    EXPECT_NE(std::string::npos, err.find("Could not open " + c.path.toStdString() + " for writing: ")) << err;
  }

  // A write that runs out of room (a file size limit here) answers false and leaves the file
  // that was there as it was.
  {
    QBuffer big;
    // 200000 bytes against a 4096-byte limit.
    big.setData(QByteArray(200000, 'n'));
    big.open(QIODevice::ReadOnly);
    FileSizeLimit limit(4096);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(manager->saveToDisk(existing, &big));
    const std::string err = testing::internal::GetCapturedStderr();
    // The failed write is reported with the same "Could not open" line.
    EXPECT_NE(std::string::npos, err.find("Could not open " + existing.toStdString() + " for writing: ")) << err;
  }
  QFile old(existing);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  // The earlier contents are intact, since the incomplete temporary file never replaced them.
  EXPECT_EQ(QByteArray("the previous contents"), old.readAll());
  // No temporary file is left behind.
  EXPECT_EQ(QStringList({QStringLiteral("existing.bin"), QStringLiteral("written.bin")}),
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name));
}

}  // namespace

namespace {

// The application program holds the https address of the update file and no plain http
// address of the maker, whether the text is stored in 8 bits or in 16 (Qt's string literals).
TEST(ZoUpdateManagerBuild, TheApplicationHoldsOnlyHttpsAddressesOfTheMaker)
{
  // The program file named by ZO_APP_PROGRAM is read whole and searched for address texts.
  QFile program(QStringLiteral(ZO_APP_PROGRAM));
  ASSERT_TRUE(program.open(QIODevice::ReadOnly)) << ZO_APP_PROGRAM;
  const QByteArray bytes = program.readAll();
  auto holds = [&bytes](const QString& text) {
    // The UTF-16 bytes of the text, two per character: "https" gives 10 bytes; the Latin-1 form
    // covers texts stored in 8 bits.
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes.contains(text.toLatin1()) || bytes.contains(utf16);
  };
  EXPECT_TRUE(holds(QStringLiteral(ZO_DEFAULT_UPDATE_FILE_URL)));
  EXPECT_TRUE(QStringLiteral(ZO_DEFAULT_UPDATE_FILE_URL).startsWith(QStringLiteral("https://")));
  // For each of the maker's hosts the plain http form must not appear.
  for (const char* host : {ZO_ORGANIZATION_DOMAIN, ZO_VIDEO_SITE_HOST})
    EXPECT_FALSE(holds(QStringLiteral("http://") + QString::fromLatin1(host))) << host;
}

}  // namespace
