#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>
#include <stdexcept>

// Program images in three file formats: .pxo (the image's bytes, as the window saves them),
// .pxt (the step table as text, for editors and version control) and .hex (Intel HEX, for
// other programming tools). Images are bytes here; the window's ProgramData is the same bytes
// as Latin-1 characters.
namespace program {

enum class ProgramFormat { Pxo, Text, IntelHex };

// A malformed program file: one message naming the source, the line and the column (both
// counted from 1), what was found and what was expected, e.g.
// "prog.pxt:3:7: found 'G', expected a hexadecimal digit". A problem of the whole file (too
// large, an over-long .pxo) has line and column 0 and no position in the message. what() is
// UTF-8.
class EFormatError : public std::runtime_error {
 public:
  // An image over kMaxImageBytes is told apart: the window refuses it with the box that Read
  // and a .pxo file give it, not with the file's message.
  enum class Kind { Malformed, ImageTooLong };

  // For ImageTooLong the message puts ImageTooLongText() and ": " before the problem.
  EFormatError(const QString& fileName, int line, int column, const QString& problem,
               Kind kind = Kind::Malformed);
  const QString& FileName() const { return fileName_; }
  int Line() const { return line_; }
  int Column() const { return column_; }
  Kind ErrorKind() const { return kind_; }

 private:
  QString fileName_;
  int line_;
  int column_;
  Kind kind_;
};

// "pxo", "pxt" or "hex" in any case, with or without a leading dot: a format the user names.
std::optional<ProgramFormat> FormatFromName(QStringView name);

// The chosen format when there is one, otherwise the one the file name's extension names
// (.pxo, .pxt, .hex in any case); nullopt when neither says.
std::optional<ProgramFormat> FormatOf(const QString& fileName,
                                      std::optional<ProgramFormat> chosen = std::nullopt);

// The format a file is read and written in: as FormatOf says, and .pxo for any other name.
ProgramFormat FileFormat(const QString& fileName,
                         std::optional<ProgramFormat> chosen = std::nullopt);

// The writers take an image of at most kMaxImageBytes bytes (what Read, Load and Clear make)
// and never fail; their output reads back to the same bytes.

// The step table, one step per line ("0     01    0A"), under a two-line comment header;
// an odd image ends with a line of PC and Code only. Lines end in "\n".
QByteArray FormatProgramText(QByteArrayView image);

// Data records of 16 bytes from address 0 (the last one shorter), then ":00000001FF". Lines end
// in "\n", as most tools write them.
QByteArray FormatIntelHex(QByteArrayView image);

// The readers take a whole file's bytes and the name to show in messages (a path, or e.g.
// "-" for standard input). Both accept a UTF-8 byte-order mark and lines ending in LF, CRLF
// or CR; columns count bytes after the mark. They raise EFormatError for anything malformed
// and for an image over kMaxImageBytes (the message then begins with ImageTooLongText()).

// Steps as FormatProgramText writes them: PC in decimal, Code and Adr as two hexadecimal
// digits in either case, separated by blanks or tabs; '#' starts a comment; blank lines are
// ignored. PCs run 0, 1, 2, ... without gaps or repeats; a half step (PC and Code only) may
// only be the last.
QByteArray ParseProgramText(QByteArrayView text, const QString& fileName);

// Data (00) and end-of-file (01) records with valid checksums, in any order, together covering
// addresses 0 to n-1 once each. Extended segment and linear address records (02, 04) are
// accepted with a base of 0 alone, which moves nothing; start address records (03, 05) are
// refused, as is a missing end-of-file record and any record after it; blank lines and trailing
// blanks are ignored.
QByteArray ParseIntelHex(QByteArrayView text, const QString& fileName);

// A file's bytes for an image, and back, in any format; for .pxo the file is the image itself,
// which DecodeProgram refuses over kMaxImageBytes with line and column 0.
QByteArray EncodeProgram(QByteArrayView image, ProgramFormat format);
QByteArray DecodeProgram(QByteArrayView content, ProgramFormat format, const QString& fileName);

// A text file larger than this is refused before it is parsed.
constexpr qsizetype kMaxProgramTextBytes = 1024 * 1024;

// Reads the image from a file in the given format. .pxo goes through LoadProgramFile; the text
// formats read at most kMaxProgramTextBytes from a regular file (or a link to one). Raises
// EInOutError as LoadProgramFile does, EFormatError for malformed or over-long content.
QByteArray LoadProgramAs(const QString& fileName, ProgramFormat format);

// Creates or replaces the file with the image in the given format, through SaveProgramFile:
// the same refusals and the same EInOutError texts for every format.
void SaveProgramAs(const QString& fileName, QByteArrayView image, ProgramFormat format);

}  // namespace program
