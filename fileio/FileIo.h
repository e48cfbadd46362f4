#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <optional>

// Files, the standard streams and what the system says when they fail, for the rest of the
// program. Each platform supplies this header in a unit of its own (FileIo_linux.cpp,
// FileIo_win.cpp), chosen by fileio/CMakeLists.txt; nothing else makes file system calls.
//
// A failure is the system's own code (errno on Linux, GetLastError's value on Windows), which
// messages show with the system's text for it. Callers that act on a failure ask for its kind,
// which means the same everywhere.
namespace fileio {

enum class ErrorKind {
  None,          // no failure (code 0)
  NotFound,      // no such file
  NotAFolder,    // a step of the path is no folder
  NameTooLong,   // the name or one of its steps is too long
  InvalidName,   // a name the system cannot take, or a loop of links
  TooManyOpen,   // this process or the whole system has too many files open
  AccessDenied,  // the rights do not allow it; also what is refused for being no regular file
  NotPermitted,  // allowed to no one here, whatever the rights, or a read-only file system
  IsAFolder,     // a folder where a file was wanted
  TooBig,        // larger than the program or the system takes
  NoReader,      // a FIFO that no one reads yet, opened for writing without waiting
  ReaderGone,    // the pipe's reader has gone (as after | head)
  Other,
};

// The kind of a code that these functions return.
ErrorKind KindOf(int code);
// The system's code for a failure of this kind that the program finds itself (a name too long
// by its own limit, a file too big for it); KindOf gives the kind back.
int CodeOf(ErrorKind kind);
// The system's text for the code, as messages in the system's words show it.
QString ErrorText(int code);
// The code a failure of an operation on path is reported with. Linux says "no such file" also
// when a folder on the way is missing; that is reported as a step that is no folder
// (NotAFolder), so that a message can tell a wrong name from a missing file.
int ReportedCode(int code, const QString& path);

struct ReadResult {
  QByteArray bytes;      // what was read, at most the limit
  bool more = false;     // at least one byte followed the limit
  bool stopped = false;  // a stop came first (ReadStandardInput)
  int error = 0;
};

// An open file, closed when it goes out of scope. The system's handle stays inside.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return handle_ != kNoHandle; }
  // Closes now: 0, or the code of the failure, where delayed write errors show up.
  int Close();

  // Reads from the file's position until the end or until limit bytes, going on after
  // interruptions; then tells whether anything was left.
  ReadResult ReadAtMost(qsizetype limit);
  // Writes every byte, going on after interruptions and short writes: 0 or the code.
  int WriteAll(QByteArrayView bytes);

 private:
  static constexpr qintptr kNoHandle = -1;
  // FileIo_<platform>.cpp makes the handle and uses it.
  friend struct NativeFile;
  qintptr handle_ = kNoHandle;
};

struct Opened {
  File file;
  int error = 0;    // 0 when file is open
  qint64 size = 0;  // the size the open file reports (OpenRegular only)
};

// Opens a regular file, or a link to one, for reading, and nothing else: anything else is
// refused before it is opened (opening a tty raises its modem lines, a FIFO without a writer
// blocks), with IsAFolder for a folder and AccessDenied for a FIFO, socket or device (on
// Windows also a device's name, as NUL, nul.txt, COM1 or \\.\COM1, in any case). The open
// itself does not wait, and what was opened is checked again.
Opened OpenRegular(const QString& path);

// Creates the file, or empties it, for writing. The open does not wait: a FIFO that no one
// reads is refused at once (NoReader). The writes then wait as they would for any file. A
// folder gives IsAFolder; on Windows a device's name is refused as OpenRegular refuses it.
Opened OpenForWriting(const QString& path);

// Replaces the file at path with content so that readers see the old or the new file, never
// a part: a temporary file in the same folder, flushed to disk, renamed over the old one. The
// new file keeps the old one's permission bits (on Windows its attributes and security, and a
// device's name is refused as OpenRegular refuses it). A symbolic link stays in place and its
// target is replaced. Only a regular file that may be written is replaced: a folder gives
// IsAFolder, any other file (or a link to one) or a read-only file AccessDenied, a link to nothing
// NotFound; then nothing is touched. On any failure the old file is as it was and no temporary
// file is left; a process killed while writing leaves none either where the file system has
// unnamed files. 0 or the code.
int ReplaceFile(const QString& path, QByteArrayView content);

// What a path (a link followed) leads to.
enum class FileType {
  None,  // nothing, or nothing this process may look at
  Regular,
  Folder,
  CharacterDevice,
  BlockDevice,
  Fifo,
  Socket,
  Other,
};
FileType TypeOf(const QString& path);

// The number of the character device that path (or the link it is) leads to: one device has
// one number under all its names. None for anything else.
std::optional<quint64> CharacterDeviceNumber(const QString& path);

// Whether the two paths lead to one existing file, whatever their names and links.
bool IsSameFile(const QString& first, const QString& second);

// Whether the entry itself exists, a link to nothing included.
bool EntryExists(const QString& path);

// Whether this user may open the file for reading and writing.
bool MayReadAndWrite(const QString& path);

// Whether this process may make files in the folder, judged as the system will judge it at the
// time (its effective user and groups, root included).
bool IsWritableFolder(const QString& folder);

// Makes the folder with its missing parents, each for this user alone; nothing to do when it
// is there. 0, or the code of the first failure (NotAFolder when a file stands in the way).
int MakeFolders(const QString& folder);

// Something that a wait for input can be given up by: the platform's own handle, made by its
// units. On Linux a descriptor that becomes readable; on Windows an event HANDLE that is
// signalled while a stop request waits (cli's StopRequests_win.cpp). The wait only looks at it
// and never resets it. The default (-1) gives nothing up.
class StopHandle {
 public:
  StopHandle() = default;
  explicit StopHandle(qintptr native) : native_(native) {}
  qintptr Native() const { return native_; }

 private:
  qintptr native_ = -1;
};

enum class StandardStream { Input, Output, Error };

// Reads standard input as File::ReadAtMost does. With a stop, the wait for more ends
// (stopped) once the stop is ready, so that a pipe or a terminal that sends nothing can still
// be given up; input that someone else made non-blocking is waited for then too.
ReadResult ReadStandardInput(qsizetype limit, StopHandle stop = StopHandle());

// Writes every byte to standard output or standard error, as File::WriteAll does. A reader
// that has gone gives ReaderGone where the system has been told not to end the program for it,
// as pexilo's main does.
int WriteStandard(StandardStream stream, QByteArrayView bytes);

bool IsTerminal(StandardStream stream);

// Keeps a standard stream that the caller closed from being taken by the next file opened (a
// log, a program file), where results would then go: the null device is opened on it the
// wrong way round, so that writing standard output (or reading standard input) there fails
// and is reported. Call first, before anything opens a file.
void HoldClosedStandardStreams();

}  // namespace fileio
