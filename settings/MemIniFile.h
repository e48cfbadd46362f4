#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <string>
#include <vector>

namespace settings {

// The file exists but cannot be read.
class EFOpenError : public std::runtime_error {
 public:
  explicit EFOpenError(const std::string& message) : std::runtime_error(message) {}
};

// The file cannot be written.
class EFCreateError : public std::runtime_error {
 public:
  explicit EFCreateError(const std::string& message) : std::runtime_error(message) {}
};

// The text of EFCreateError for the file at path and the system's code error (fileio).
std::string CreateErrorText(const QString& path, int error);

// An INI file held in memory: read completely when made, written completely by UpdateFile.
//
// Format as read:
// - a line "[name]" starts a section; inside a section "name=value" is a key, split at the
//   first '='; names and values lose the blanks and ASCII control characters (codes up to
//   32, and 127) around them; section and key names are matched ignoring case;
// - empty lines, lines beginning with ';' and lines before the first section are dropped;
// - any other line inside a section (no '=') is kept in its place as it stands, trimmed, but
//   is no key;
// - lines end with CR, LF or CRLF.
// Duplicates: only the first section of a name and, in it, the first key of a name are read
// and replaced; later ones are written back unchanged.
//
// Encoding: a file that begins with the byte-order mark of UTF-8, UTF-16 LE or UTF-16 BE is
// read in that encoding and written back in it, mark included; in a UTF-8 file, bytes that
// are not valid UTF-8 come back unchanged. A file without a mark is UTF-8 when the whole file
// is valid UTF-8 (so is a missing or empty one, and a new file is written so), otherwise
// Latin-1, which maps each byte to one character and back; it is written back the same way,
// without a mark, so its bytes survive a read and a write unchanged. A character written into
// a Latin-1 file that Latin-1 lacks becomes '?'.
class TMemIniFile {
 public:
  // Reads the file now. A missing file gives an empty content; a file that exists but cannot
  // be read raises EFOpenError: one that is not a regular file (a FIFO, a device, a link to
  // one) without reading from it, and one of more than 1 MiB with the system's text for a file
  // too big (fileio::ErrorKind::TooBig).
  explicit TMemIniFile(const QString& fileName);

  QString FileName() const { return fileName_; }

  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  // A present key is rewritten in its place under the caller's spelling of the name; a new key
  // is appended to its section; a new section is appended after all others.
  void WriteString(const QString& section, const QString& key, const QString& value);

  // Replaces the file with the whole content: each section as "[name]", its lines and an empty
  // line, every line ended by CRLF. The new content goes to a temporary file in the same folder
  // that is renamed over the old one, so the old file stays whole if anything fails. A link
  // is written through to its target. Only a regular file is replaced: a device, a FIFO or a
  // link to one raises EFCreateError and is left as it is, as does any other failure.
  void UpdateFile() const;

  // The whole content as UpdateFile writes it, in the file's encoding.
  QByteArray Serialize() const;

 private:
  enum class Encoding { Latin1, Utf8, Utf8Bom, Utf16LE, Utf16BE };

  struct Line {
    bool isKey = false;
    QString name;  // the key's name, or the whole line when it is no key
    QString value;
  };
  struct Section {
    QString name;
    std::vector<Line> lines;
  };

  void Parse(const QString& text);
  const Section* FindSection(const QString& name) const;

  QString fileName_;
  Encoding encoding_ = Encoding::Utf8;
  std::vector<Section> sections_;
};

}  // namespace settings
