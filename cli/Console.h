#pragma once

#include <QByteArray>

namespace cli {

// Where a run writes: its results (standard output), and its messages and progress (standard
// error). The process's own standard streams, or a test's buffers for a run in its process.
// Used from the main thread only.
class Console {
 public:
  virtual ~Console() = default;
  // Writes everything, going on after interruptions: 0, or the system's code of the write that
  // failed (fileio::ErrorKind::ReaderGone: the reader has gone).
  [[nodiscard]] virtual int Out(const QByteArray& bytes) = 0;
  // The same for standard error, which carries progress and messages only, and where a failure
  // has nowhere left to be told.
  virtual void Err(const QByteArray& bytes) = 0;
  virtual bool OutIsTerminal() const = 0;
  // A terminal that takes the live status lines (readied for them where the system needs it).
  virtual bool ErrIsTerminal() const = 0;
};

// The process's standard output and standard error.
class StandardConsole : public Console {
 public:
  [[nodiscard]] int Out(const QByteArray& bytes) override;
  void Err(const QByteArray& bytes) override;
  bool OutIsTerminal() const override;
  bool ErrIsTerminal() const override;
};

}  // namespace cli
