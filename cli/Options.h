#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "cli/Command.h"
#include "cli/PortMatch.h"
#include "program/ProgramFormats.h"
#include "serial/SerialTypes.h"

namespace cli {

// Wrong use of the command line; the text names the problem.
class UsageError : public std::runtime_error {
 public:
  // command: the command whose help tells more; empty for the program's help.
  explicit UsageError(const QString& message, const QString& command = QString())
      : std::runtime_error(message.toStdString()), command_(command) {}
  const QString& Command() const { return command_; }

 private:
  QString command_;
};

// The frame given by --frame, such as 8N1 or 7E1.5.
struct Frame {
  serial::TDataBits dataBits = serial::TDataBits::dbEight;
  serial::TParityBits parity = serial::TParityBits::prNone;
  serial::TStopBits stopBits = serial::TStopBits::sbOneStopBit;
};

struct Options {
  Command command = Command::None;
  bool help = false;     // --help, for the command when one is given
  bool version = false;  // --version
  QStringList files;     // FILE (write, verify, show), FILE1 FILE2 (diff), IN OUT (convert)
  QStringList ports;     // -p, as given
  QString output;        // -o FILE (read)
  // --from (write, verify, show, diff, convert) and --to (convert): formats that override the
  // files' extensions.
  std::optional<program::ProgramFormat> from;
  std::optional<program::ProgramFormat> to;
  std::optional<int> baud;
  std::optional<serial::TFlowControl> flow;
  Frame frame;
  bool frameGiven = false;
  int retries = 1;  // Connect attempts
  bool json = false;
  bool jsonEvents = false;  // --json-events
  QString logFile;
  bool verifyAfterWrite = false;  // write --verify
  bool noVerify = false;          // write --no-verify
  bool ifDifferent = false;       // write --if-different
  bool dryRun = false;            // write --dry-run
  bool watch = false;
  QString watchDir;
  QList<PortMatch> matches;  // --match (with --watch; udev-rule)
};

// Parses the arguments after the program's name by the command table's rules. Throws
// UsageError naming the problem.
Options ParseOptions(const QStringList& args);

// "8N1", "7E1", "8N1.5", "5O2": data bits 5 to 8, parity N/O/E/M/S, stop bits 1, 1.5 or 2.
std::optional<Frame> ParseFrame(const QString& text);

// A FILE argument that stands for standard input or standard output.
bool IsStandardStream(const QString& file);

// The format a program file is read in: --from, else its extension, else .pxo, which every
// command read before the text formats came. ParseOptions has refused "-" without --from.
program::ProgramFormat InputFormat(const Options& options, const QString& file);

// The format convert writes OUT in: --to, else its extension; .pxt for "-". ParseOptions has
// refused an OUT with neither.
program::ProgramFormat ConvertOutputFormat(const Options& options);

// The format read -o saves in: the extension's, else .pxo as the window saves.
program::ProgramFormat ReadOutputFormat(const QString& file);

}  // namespace cli
