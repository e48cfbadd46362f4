// The Windows side of fileio: every file system call of the program outside the serial port is
// made here, through the wide-character API, and every GetLastError value it meets is given its
// kind here.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h makes ReplaceFile a name for ReplaceFileW; here it is fileio's own.
#undef ReplaceFile

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fileio/FileIo.h"

namespace fileio {

namespace {

// "An operation is not supported on a directory"; MinGW's headers lack the name.
constexpr int kErrorDirectoryNotSupported = 336;

}  // namespace

ErrorKind KindOf(int code) {
  switch (code) {
    case 0:
      return ErrorKind::None;
    case ERROR_FILE_NOT_FOUND:
      return ErrorKind::NotFound;
    // Windows names a missing folder on the way itself, and says the same for a file there.
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ErrorKind::NotAFolder;
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorKind::NameTooLong;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_CANT_RESOLVE_FILENAME:
      return ErrorKind::InvalidName;
    case ERROR_TOO_MANY_OPEN_FILES:
      return ErrorKind::TooManyOpen;
    // A file that another program holds open without sharing it is as closed to us as one
    // whose rights forbid it; so is an old file that cannot be taken away for its replacement.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      return ErrorKind::AccessDenied;
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return ErrorKind::NotPermitted;
    case kErrorDirectoryNotSupported:
      return ErrorKind::IsAFolder;
    case ERROR_FILE_TOO_LARGE:
      return ErrorKind::TooBig;
    case ERROR_PIPE_NOT_CONNECTED:
      return ErrorKind::NoReader;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
      return ErrorKind::ReaderGone;
    // A full disk has no kind of its own: messages show its number and the system's words.
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    default:
      return ErrorKind::Other;
  }
}

int CodeOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None:
      return 0;
    case ErrorKind::NotFound:
      return ERROR_FILE_NOT_FOUND;
    case ErrorKind::NotAFolder:
      return ERROR_PATH_NOT_FOUND;
    case ErrorKind::NameTooLong:
      return ERROR_FILENAME_EXCED_RANGE;
    case ErrorKind::InvalidName:
      return ERROR_INVALID_NAME;
    case ErrorKind::TooManyOpen:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ErrorKind::AccessDenied:
      return ERROR_ACCESS_DENIED;
    case ErrorKind::NotPermitted:
      return ERROR_WRITE_PROTECT;
    case ErrorKind::IsAFolder:
      return kErrorDirectoryNotSupported;
    case ErrorKind::TooBig:
      return ERROR_FILE_TOO_LARGE;
    case ErrorKind::NoReader:
      return ERROR_PIPE_NOT_CONNECTED;
    case ErrorKind::ReaderGone:
      return ERROR_NO_DATA;
    case ErrorKind::Other:
      break;
  }
  return ERROR_IO_DEVICE;
}

QString ErrorText(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0)
    return QStringLiteral("Unknown error %1").arg(code);
  // The system's texts end with a line break.
  const QString text = QString::fromWCharArray(buffer, static_cast<qsizetype>(length)).trimmed();
  ::LocalFree(buffer);
  return text;
}

int ReportedCode(int code, const QString& path) {
  if (code == ERROR_FILE_NOT_FOUND && !QFileInfo(QFileInfo(path).absolutePath()).isDir())
    return ERROR_PATH_NOT_FOUND;
  return code;
}

// The HANDLE inside a File.
struct NativeFile {
  static File Adopt(HANDLE handle) {
    File file;
    file.handle_ = reinterpret_cast<qintptr>(handle);
    return file;
  }
  static HANDLE Handle(const File& file) { return reinterpret_cast<HANDLE>(file.handle_); }
  static HANDLE Release(File& file) {
    return reinterpret_cast<HANDLE>(std::exchange(file.handle_, File::kNoHandle));
  }
};

int File::Close() {
  if (!IsOpen())
    return 0;
  return ::CloseHandle(NativeFile::Release(*this)) ? 0 : static_cast<int>(::GetLastError());
}

namespace {

int LastError() {
  return static_cast<int>(::GetLastError());
}

std::wstring Native(const QString& path) {
  return QDir::toNativeSeparators(path).toStdWString();
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

QString Upper(const std::wstring& text) {
  return QString::fromStdWString(text).toUpper();
}

// The device a path names instead of a file: the rest of a "\\.\" path ("COM1", "PIPE\x"), or
// one of the names that Windows gives its devices in every folder, alone or with an extension
// ("nul.txt" is NUL). Opening one does what the device does (a COM port's modem lines change,
// a console waits for the keyboard), so none is opened as a file.
std::optional<QString> DeviceName(const QString& path) {
  const std::wstring native = Native(path);
  if (StartsWith(native, L"\\\\.\\"))
    return Upper(native.substr(4));
  // A "\\?\" path is taken literally: "\\?\C:\x\nul" is a file called nul.
  if (StartsWith(native, L"\\\\?\\"))
    return std::nullopt;
  std::wstring name = native;
  // "COM1:" names COM1 too.
  if (!name.empty() && name.back() == L':')
    name.pop_back();
  if (const size_t slash = name.find_last_of(L"\\:"); slash != std::wstring::npos)
    name.erase(0, slash + 1);
  // The base name decides, without extension and without the blanks Windows drops.
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && name.back() == L' ')
    name.pop_back();
  const QString base = Upper(name);
  static const QStringList kFixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (kFixed.contains(base))
    return base;
  if (base.size() == 4 && (base.startsWith("COM") || base.startsWith("LPT")) &&
      base[3] >= QLatin1Char('1') && base[3] <= QLatin1Char('9'))
    return base;
  return std::nullopt;
}

// A handle for looking at the file (a link followed), not for its content; folders included.
HANDLE OpenForQuery(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

struct Handle {
  HANDLE value = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE handle) : value(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (IsValid())
      ::CloseHandle(value);
  }
  bool IsValid() const { return value != INVALID_HANDLE_VALUE && value != nullptr; }
};

// What an open handle is: only a file on a disk counts as a file, whatever its name said.
int NotRegularError(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK)
    return ERROR_ACCESS_DENIED;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info))
    return LastError();
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kErrorDirectoryNotSupported : 0;
}

// No file system of Windows takes a longer name for one step of a path. Windows itself says so
// in different words, or not at all when the whole path is short enough, and Wine leaves it to
// the Unix file system, which answers "not found".
constexpr size_t kMaxNameLength = 255;

int NameTooLongError(const std::wstring& native) {
  size_t start = 0;
  for (;;) {
    const size_t end = native.find(L'\\', start);
    if ((end == std::wstring::npos ? native.size() : end) - start > kMaxNameLength)
      return ERROR_FILENAME_EXCED_RANGE;
    if (end == std::wstring::npos)
      return 0;
    start = end + 1;
  }
}

// Before an open: a device is refused by its name, a folder by its attributes (CreateFileW
// itself would say only "access denied" for it). 0 when the path may be opened as a file.
int RefuseBeforeOpen(const QString& path, const std::wstring& native) {
  if (DeviceName(path))
    return ERROR_ACCESS_DENIED;
  if (const int error = NameTooLongError(native))
    return error;
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return kErrorDirectoryNotSupported;
  return 0;
}

Opened OpenChecked(const QString& path, DWORD access, DWORD share, DWORD disposition) {
  Opened opened;
  const std::wstring native = Native(path);
  if ((opened.error = RefuseBeforeOpen(path, native)) != 0)
    return opened;
  const HANDLE handle = ::CreateFileW(native.c_str(), access, share, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    opened.error = LastError();
    return opened;
  }
  opened.file = NativeFile::Adopt(handle);
  // The name may have been given to something else between the look and the open.
  if ((opened.error = NotRegularError(handle)) != 0)
    opened.file.Close();
  return opened;
}

// A name in the folder that no other file is likely to have; short, so that the longest name
// a target may have still leaves room for it.
std::wstring TempName(const std::wstring& folder) {
  return folder + L"\\.pexilo-" +
         QString::number(QRandomGenerator::global()->generate64(), 36).toStdWString() + L".tmp";
}

// Calls make with fresh temporary names in the folder until it does not fail for the name
// being taken; the name it succeeded with goes to name. 0 or the code.
int WithFreshName(const std::wstring& folder, std::wstring& name,
                  const std::function<int(const std::wstring&)>& make) {
  for (int attempt = 0;; ++attempt) {
    const std::wstring candidate = TempName(folder);
    const int error = make(candidate);
    if (error == 0)
      name = candidate;
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 100)
      return error;
  }
}

// Reads from handle until the end or until limit bytes. A pipe whose writer has gone ends the
// input as an end of file does.
ReadResult ReadHandle(HANDLE handle, qsizetype limit, const std::atomic<bool>* stopping) {
  ReadResult result;
  char chunk[65536];
  for (;;) {
    if (stopping != nullptr && stopping->load()) {
      result.stopped = true;
      return result;
    }
    // Once the limit is reached, one more byte tells whether the file went on.
    const qsizetype left = limit - result.bytes.size();
    const DWORD want =
        left > 0 ? static_cast<DWORD>(std::min<qsizetype>(left, sizeof chunk)) : DWORD{1};
    DWORD got = 0;
    // A read that succeeds leaves the last error alone; an end of input is told by it.
    ::SetLastError(ERROR_SUCCESS);
    if (!::ReadFile(handle, chunk, want, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE)
        return result;
      if (error == ERROR_OPERATION_ABORTED && stopping != nullptr && stopping->load()) {
        result.stopped = true;
        return result;
      }
      result.error = static_cast<int>(error);
      return result;
    }
    if (got == 0) {
      // Ctrl+C during a console read ends it so; the stop request follows.
      result.stopped = stopping != nullptr && ::GetLastError() == ERROR_OPERATION_ABORTED;
      return result;
    }
    if (left <= 0) {
      result.more = true;
      return result;
    }
    result.bytes.append(chunk, static_cast<qsizetype>(got));
  }
}

int WriteHandle(HANDLE handle, QByteArrayView bytes) {
  const char* data = bytes.data();
  qsizetype left = bytes.size();
  while (left > 0) {
    const DWORD want = static_cast<DWORD>(std::min<qsizetype>(left, 1 << 30));
    DWORD done = 0;
    if (!::WriteFile(handle, data, want, &done, nullptr))
      return LastError();
    data += done;
    left -= done;
  }
  return 0;
}

}  // namespace

ReadResult File::ReadAtMost(qsizetype limit) {
  return ReadHandle(NativeFile::Handle(*this), limit, nullptr);
}

int File::WriteAll(QByteArrayView bytes) {
  return WriteHandle(NativeFile::Handle(*this), bytes);
}

Opened OpenRegular(const QString& path) {
  // Others may go on writing, renaming or replacing the file while it is read.
  Opened opened = OpenChecked(
      path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (!opened.file.IsOpen())
    return opened;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(NativeFile::Handle(opened.file), &size)) {
    opened.error = LastError();
    opened.file.Close();
    return opened;
  }
  opened.size = size.QuadPart;
  return opened;
}

Opened OpenForWriting(const QString& path) {
  // Readers of a log that is being written are welcome; writers are not.
  return OpenChecked(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
}

namespace {

// The file a path leads to, a link followed, as a full path; or the code of the failure.
struct Target {
  std::wstring path;
  int error = 0;
};

Target FinalPath(const std::wstring& path) {
  Target target;
  const Handle handle(OpenForQuery(path));
  if (!handle.IsValid()) {
    target.error = LastError();
    return target;
  }
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle.value, buffer.data(),
                                                     static_cast<DWORD>(buffer.size()), 0);
    if (length == 0) {
      target.error = LastError();
      return target;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length);
  }
  target.path = buffer;
  return target;
}

int Move(const std::wstring& from, const std::wstring& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : LastError();
}

// ReplaceFileW gives the new file the old one's attributes, security and creation time. The
// attributes are set beforehand too, for Wine's ReplaceFileW, which drops them.
int Replace(const std::wstring& target, const std::wstring& temp) {
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (const DWORD old = ::GetFileAttributesW(target.c_str()); old != INVALID_FILE_ATTRIBUTES)
    ::SetFileAttributesW(temp.c_str(), (old & kept) != 0 ? old & kept : FILE_ATTRIBUTE_NORMAL);
  if (::ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr))
    return 0;
  const int error = LastError();
  // The old file is gone already and the new one still has its temporary name.
  return error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ? Move(temp, target) : error;
}

// 0 when the existing file at target may be replaced; its write access is judged as the system
// will judge it, and a file held open without sharing shows up here too.
int CheckOld(const std::wstring& target) {
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return LastError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return kErrorDirectoryNotSupported;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return ERROR_ACCESS_DENIED;
  const Handle old(::CreateFileW(target.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!old.IsValid())
    return LastError();
  return NotRegularError(old.value);
}

}  // namespace

// Written by hand rather than with QSaveFile: QSaveFile reports failures only as Qt's own error
// kinds, while callers show the system's text for the code.
int ReplaceFile(const QString& path, QByteArrayView content) {
  if (DeviceName(path))
    return ERROR_ACCESS_DENIED;
  std::wstring target = Native(QFileInfo(path).absoluteFilePath());
  if (const int error = NameTooLongError(target))
    return error;

  bool hadOld = false;
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (const int error = LastError(); error != ERROR_FILE_NOT_FOUND)
      return error;
  } else {
    // A link stays in place: its target is what gets replaced.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      const Target final = FinalPath(target);
      if (final.error != 0)
        return final.error;
      target = final.path;
    }
    if (const int error = CheckOld(target))
      return error;
    hadOld = true;
  }
  const std::wstring folder = target.substr(0, target.find_last_of(L'\\'));

  std::wstring temp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (const int error = WithFreshName(folder, temp, [&handle](const std::wstring& name) {
        handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle == INVALID_HANDLE_VALUE ? LastError() : 0;
      }))
    return error;
  File file = NativeFile::Adopt(handle);

  int error = file.WriteAll(content);
  if (error == 0 && !::FlushFileBuffers(handle))
    error = LastError();
  const int closeError = file.Close();
  if (error == 0)
    error = closeError;
  if (error == 0)
    error = hadOld ? Replace(target, temp) : Move(temp, target);
  if (error != 0)
    ::DeleteFileW(temp.c_str());
  return error;
}

FileType TypeOf(const QString& path) {
  // A device is judged by its name: opening it would act on it.
  if (const std::optional<QString> device = DeviceName(path)) {
    if (device->startsWith(QLatin1String("PIPE\\")))
      return ::GetFileAttributesW(Native(path).c_str()) != INVALID_FILE_ATTRIBUTES ? FileType::Fifo
                                                                                   : FileType::None;
    return CharacterDeviceNumber(path) ? FileType::CharacterDevice : FileType::None;
  }
  const Handle handle(OpenForQuery(Native(path)));
  if (!handle.IsValid())
    return FileType::None;
  switch (::GetFileType(handle.value)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info{};
      if (!::GetFileInformationByHandle(handle.value, &info))
        return FileType::Other;
      return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::Folder
                                                                     : FileType::Regular;
    }
    case FILE_TYPE_CHAR:
      return FileType::CharacterDevice;
    case FILE_TYPE_PIPE:
      return FileType::Fifo;
    default:
      return FileType::Other;
  }
}

std::optional<quint64> CharacterDeviceNumber(const QString& path) {
  const std::optional<QString> device = DeviceName(path);
  if (!device || device->startsWith(QLatin1String("PIPE\\")))
    return std::nullopt;
  // The console's names stand for the console, which has no entry of its own.
  static const QStringList kConsole = {"CON", "CONIN$", "CONOUT$"};
  QString target = *device;
  if (!kConsole.contains(*device)) {
    // What the name stands for in the system's name space: COM1 and \\.\COM1 lead to one
    // "\Device\Serial0".
    wchar_t buffer[1024];
    if (::QueryDosDeviceW(device->toStdWString().c_str(), buffer, std::size(buffer)) == 0)
      return std::nullopt;
    target = QString::fromWCharArray(buffer);
  }
  // FNV-1a of the system's name for the device.
  quint64 hash = 14695981039346656037ULL;
  for (const QChar c : target) {
    hash ^= c.unicode();
    hash *= 1099511628211ULL;
  }
  return hash;
}

namespace {

std::optional<BY_HANDLE_FILE_INFORMATION> Identity(const QString& path) {
  if (DeviceName(path))
    return std::nullopt;
  const Handle handle(OpenForQuery(Native(path)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.IsValid() || !::GetFileInformationByHandle(handle.value, &info))
    return std::nullopt;
  return info;
}

}  // namespace

bool IsSameFile(const QString& first, const QString& second) {
  if (DeviceName(first) || DeviceName(second)) {
    const std::optional<quint64> a = CharacterDeviceNumber(first);
    return a && a == CharacterDeviceNumber(second);
  }
  const std::optional<BY_HANDLE_FILE_INFORMATION> a = Identity(first);
  const std::optional<BY_HANDLE_FILE_INFORMATION> b = Identity(second);
  return a && b && a->dwVolumeSerialNumber == b->dwVolumeSerialNumber &&
         a->nFileIndexHigh == b->nFileIndexHigh && a->nFileIndexLow == b->nFileIndexLow;
}

bool EntryExists(const QString& path) {
  if (DeviceName(path))
    return TypeOf(path) != FileType::None;
  // The attributes of a link are its own: a link to nothing exists.
  return ::GetFileAttributesW(Native(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MayReadAndWrite(const QString& path) {
  // Every user may open the serial ports; whether one is free shows only when it is opened.
  if (DeviceName(path))
    return TypeOf(path) != FileType::None;
  const Handle handle(::CreateFileW(Native(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.IsValid();
}

bool IsWritableFolder(const QString& folder) {
  // Judged by trying: access lists, inherited rights and UAC make any reading of the folder's
  // attributes lie (the read-only attribute of a folder means nothing to its files).
  std::wstring unused;
  return WithFreshName(Native(folder), unused, [](const std::wstring& name) {
           const Handle probe(::CreateFileW(
               name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
               FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
               nullptr));
           return probe.IsValid() ? 0 : LastError();
         }) == 0;
}

namespace {

// The folder and its missing parents. New folders take the rights they inherit: under the
// user's profile (%APPDATA%) those are the user's alone.
int MakeNativeFolders(std::wstring path) {
  while (path.size() > 1 && IsSeparator(path.back()))
    path.pop_back();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ERROR_DIRECTORY;
  if (const int error = LastError(); error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
    return error;
  const size_t slash = path.find_last_of(L'\\');
  if (slash != std::wstring::npos && slash > 0) {
    if (const int error = MakeNativeFolders(path.substr(0, slash)))
      return error;
  }
  if (!::CreateDirectoryW(path.c_str(), nullptr)) {
    const int error = LastError();
    const DWORD now = ::GetFileAttributesW(path.c_str());
    if (error != ERROR_ALREADY_EXISTS || now == INVALID_FILE_ATTRIBUTES)
      return error;
    return (now & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ERROR_DIRECTORY;
  }
  return 0;
}

HANDLE StandardHandle(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::Output:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::Error:
      break;
  }
  return ::GetStdHandle(STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
}

// What a reader thread found, shared with the thread that waits for it: a stopped wait returns
// before the reader has ended.
struct PendingRead {
  HANDLE input = INVALID_HANDLE_VALUE;
  qsizetype limit = 0;
  std::atomic<bool> stopping{false};
  ReadResult result;
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  PendingRead(const PendingRead&) = delete;
  PendingRead& operator=(const PendingRead&) = delete;
  PendingRead(HANDLE input, qsizetype limit) : input(input), limit(limit) {}
  ~PendingRead() {
    if (done != nullptr)
      ::CloseHandle(done);
  }
};

DWORD WINAPI ReadInThread(void* parameter) {
  const std::unique_ptr<std::shared_ptr<PendingRead>> owned(
      static_cast<std::shared_ptr<PendingRead>*>(parameter));
  PendingRead& pending = **owned;
  pending.result = ReadHandle(pending.input, pending.limit, &pending.stopping);
  ::SetEvent(pending.done);
  return 0;
}

// A pipe or a console cannot be waited for together with the stop: their reads are made by a
// thread of their own (a Win32 one, whose handle CancelSynchronousIo takes), which the stop
// cancels.
ReadResult ReadUntilStopped(HANDLE input, qsizetype limit, HANDLE stop) {
  ReadResult result;
  // The stop comes first when both are ready, as it does on the other platforms.
  if (::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) {
    result.stopped = true;
    return result;
  }
  const auto pending = std::make_shared<PendingRead>(input, limit);
  if (pending->done == nullptr) {
    result.error = LastError();
    return result;
  }
  auto* shared = new std::shared_ptr<PendingRead>(pending);
  const Handle reader(::CreateThread(nullptr, 0, ReadInThread, shared, 0, nullptr));
  if (!reader.IsValid()) {
    delete shared;
    result.error = LastError();
    return result;
  }
  const HANDLE waited[] = {stop, pending->done};
  const DWORD which = ::WaitForMultipleObjects(2, waited, FALSE, INFINITE);
  if (which == WAIT_OBJECT_0 + 1)
    return pending->result;
  if (which == WAIT_FAILED)
    result.error = LastError();
  result.stopped = true;
  // A read under way is cancelled, and one about to begin sees stopping first. The one read
  // that slips between the two, or a console's that Windows does not cancel, keeps the thread
  // until input comes or the process ends, as it does after a stop; its bytes are dropped.
  pending->stopping = true;
  ::CancelSynchronousIo(reader.value);
  return result;
}

}  // namespace

int MakeFolders(const QString& folder) {
  return MakeNativeFolders(Native(folder));
}

// The stop's handle on Windows is an event, signalled while a stop request waits.
ReadResult ReadStandardInput(qsizetype limit, StopHandle stop) {
  const HANDLE input = StandardHandle(StandardStream::Input);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    ReadResult result;
    result.error = ERROR_INVALID_HANDLE;
    return result;
  }
  // A file on a disk always has its bytes at hand.
  if (stop.Native() == -1 || ::GetFileType(input) == FILE_TYPE_DISK)
    return ReadHandle(input, limit, nullptr);
  return ReadUntilStopped(input, limit, reinterpret_cast<HANDLE>(stop.Native()));
}

int WriteStandard(StandardStream stream, QByteArrayView bytes) {
  const HANDLE handle = StandardHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return ERROR_INVALID_HANDLE;
  if (!IsConsole(handle))
    return WriteHandle(handle, bytes);
  // A console shows UTF-16; the program's text is UTF-8, which the console's code page
  // would garble.
  const std::wstring text = QString::fromUtf8(bytes).toStdWString();
  const wchar_t* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD done = 0;
    if (!::WriteConsoleW(handle, data, static_cast<DWORD>(std::min<size_t>(left, 1 << 15)), &done,
                         nullptr))
      return LastError();
    data += done;
    left -= done;
  }
  return 0;
}

bool IsTerminal(StandardStream stream) {
  return IsConsole(StandardHandle(stream));
}

// Nothing to hold: Windows keeps the standard handles in the process's parameters, not in the
// lowest free slot, so a file opened later never takes the place of a closed one, and a closed
// stream stays a null handle that WriteStandard reports.
void HoldClosedStandardStreams() {}

}  // namespace fileio
