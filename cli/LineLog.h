#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <mutex>

#include "fileio/FileIo.h"

namespace cli {

// The --log transcript: every byte both ways, in the simulator's transcript format with the
// port's name added, one event per line, written at once:
//
//      1234 ttyUSB0 TX AA           bytes sent to the device
//      2745 ttyUSB0 RX 50 58 31     bytes received from it (one receive event)
//      2746 ttyUSB0 INFO text       what the command made of it
//
// Milliseconds since the program started (monotonic), right-aligned in seven columns; control
// characters in the port's name and the text as \xNN (Shown). Safe to use from every port's
// thread.
class LineLog : public QObject {
  Q_OBJECT
 public:
  // Opens (replaces) the file without waiting: a FIFO that no one reads is refused. Throws
  // program::EInOutError when it cannot.
  LineLog(const QString& fileName, const QElapsedTimer& clock);

  void Sent(const QString& port, const QByteArray& bytes);
  void Received(const QString& port, const QByteArray& bytes);
  void Info(const QString& port, const QString& text);

 signals:
  // Once, from the thread whose write failed; nothing is written after it. message names the
  // file and says why.
  void failed(const QString& message);

 private:
  void Line(const QString& port, const char* tag, const QByteArray& payload);

  QString fileName_;
  QElapsedTimer clock_;
  std::mutex mutex_;
  fileio::File file_;
  bool failed_ = false;
};

}  // namespace cli
