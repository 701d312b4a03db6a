// zo_trace.h - the application's in-memory trace and its error report.
//
// ZoTrace collects trace lines ("name - value") in memory and writes them to a file only when
// the user asks for it from the error report, the application's one dialog for failures that
// end the process. One instance serves the whole run through the global gZoTrace_p.
#ifndef ZO_TRACE_H
#define ZO_TRACE_H

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>

class QBuffer;

class ZoTrace {
 public:
  // Creates and opens the buffer.
  ZoTrace();
  ~ZoTrace();

  ZoTrace(const ZoTrace&) = delete;
  ZoTrace& operator=(const ZoTrace&) = delete;

  // Appends the line "name - value": the value as QVariant::toByteArray gives it.
  void put(const char* name, const QVariant& value);
  // Appends the line "name - 0x...": the address in hexadecimal.
  void put(const char* name, void* address);

  // Writes the whole trace to `fileName`, replacing it, and closes the trace: lines put after
  // a successful save are lost. When the file cannot be opened, prints one line to standard
  // error and keeps recording.
  void saveToFile(const QString& fileName);

  // Shows the error report for `code` (modal, no parent) and performs the chosen action:
  // "Dump Trace" asks for a file and saves the trace there; "Search Knowledge Base" opens the
  // knowledge-base search for the report's main text; Cancel does nothing.
  void reportError(int code, const QString& message, const QString& detail);

  // The recorded lines (what a save would write).
  QByteArray contents() const;

  // Pieces of the report, exposed for the report itself and its tests.
  static QString mainText(int code, const QString& message);
  static QUrl knowledgeBaseUrl(const QString& mainText);
  static QString defaultDumpFile();

 private:
  QBuffer* buffer;
};

// The trace of the run, created at start-up.
extern ZoTrace* gZoTrace_p;

#endif
