/*
 * Converts a program image (a byte array) to and from three file forms: the raw bytes (Pxo), a
 * commented text listing of PC, Code and Adr per step, and Intel HEX records. The form comes from
 * an explicit choice or else the file name's extension, with Pxo as the fallback. LoadProgramAs
 * reads the file through fileio under a size cap and DecodeProgram hands the bytes to the matching
 * parser; SaveProgramAs encodes and writes through SaveProgramFile. Both parsers walk lines with
 * LineReader and raise each problem as an EFormatError at a line and 1-based column through
 * LineContext, with kind ImageTooLong when the image would exceed its limit.
 */
#include "program/ProgramFormats.h"

#include <QDir>
#include <QLatin1StringView>
#include <algorithm>
#include <array>
#include <vector>

#include "fileio/FileIo.h"
#include "program/ProgramFile.h"
#include "program/ProgramImage.h"

namespace program {

namespace {

// A line of 0 or less means the problem has no position, giving "name: problem"; otherwise the
// message reads like "a.pxt:3:7: problem".
QString Located(const QString& fileName, int line, int column, const QString& problem) {
  if (line <= 0) {
    return fileName + QStringLiteral(": ") + problem;
  }
  return QStringLiteral("%1:%2:%3: %4").arg(fileName).arg(line).arg(column).arg(problem);
}

}  // namespace

// For kind ImageTooLong the problem gets ImageTooLongText() and ": " in front before the location
// is added; the parts are also kept in fields so callers need not parse what().
EFormatError::EFormatError(const QString& fileName, int line, int column, const QString& problem,
                           Kind kind)
    : std::runtime_error(Located(fileName, line, column,
                                 kind == Kind::ImageTooLong
                                     ? ImageTooLongText() + QStringLiteral(": ") + problem
                                     : problem)
                             .toStdString()),
      fileName_(fileName),
      line_(line),
      column_(column),
      kind_(kind) {}

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Only the low 8 bits count, padded to two upper-case digits: 10 gives "0A", -1 gives "FF"; Hex4
// does the same with 16 bits, so 300 gives "012C".
QString Hex2(int value) {
  return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QChar('0')).toUpper();
}

QString Hex4(int value) {
  return QStringLiteral("%1").arg(value & 0xFFFF, 4, 16, QChar('0')).toUpper();
}

// High nibble first, so 0xA5 appends "A5"; bits above the low byte are ignored.
void AppendHex2(QByteArray& out, int value) {
  out.append(kDigits[(value >> 4) & 0xF]);
  out.append(kDigits[value & 0xF]);
}

// Either case is accepted; -1 marks a non-digit, which callers turn into an error.
int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The singular is used only for exactly 1, so 0 gives "0 steps".
QString Counted(qsizetype count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(count).arg(QLatin1StringView(count == 1 ? one : many));
}

EFormatError TooLongImage(const QString& fileName, qsizetype bytes) {
  return EFormatError(
      fileName, 0, 0,
      QStringLiteral("found %1 bytes, expected at most %2 bytes").arg(bytes).arg(kMaxImageBytes),
      EFormatError::Kind::ImageTooLong);
}

// What stands at pos of a line, as a message says it.
QString Found(QByteArrayView line, qsizetype pos) {
  if (pos >= line.size()) {
    return QStringLiteral("end of line");
  }
  const auto c = static_cast<unsigned char>(line[pos]);
  if (c == ' ') {
    return QStringLiteral("a blank");
  }
  if (c == '\t') {
    return QStringLiteral("a tab");
  }
  // Printable ASCII is quoted; any other byte is shown in hex, so a byte 0xC3 reads "byte 0xC3".
  if (c > 0x20 && c < 0x7F) {
    return QStringLiteral("'%1'").arg(QChar(c));
  }
  return QStringLiteral("byte 0x") + Hex2(c);
}

// Editors elsewhere start UTF-8 files with a byte-order mark; it carries nothing.
QByteArrayView WithoutByteOrderMark(QByteArrayView text) {
  constexpr QByteArrayView kMark("\xEF\xBB\xBF");
  // Only a mark at the very start is dropped; the same bytes later in the text stay as they are.
  return text.startsWith(kMark) ? text.sliced(kMark.size()) : text;
}

// The lines of a text, ending at LF, CRLF or CR, numbered from 1; and where the text ends, for
// a message about something missing at its end.
class LineReader {
 public:
  explicit LineReader(QByteArrayView text) : rest_(text) {}

  bool Next(QByteArrayView& line) {
    if (rest_.isEmpty()) {
      return false;
    }
    qsizetype i = 0;
    while (i < rest_.size() && rest_[i] != '\n' && rest_[i] != '\r') {
      ++i;
    }
    line = rest_.first(i);
    ++number_;
    if (i == rest_.size()) {
      rest_ = {};
      endLine_ = number_;
      endColumn_ = static_cast<int>(i) + 1;
    } else {
      // A lone CR ends a line too; a CR directly followed by LF is taken as one break, so CRLF
      // files do not gain empty lines.
      const bool crlf = rest_[i] == '\r' && i + 1 < rest_.size() && rest_[i + 1] == '\n';
      rest_ = rest_.sliced(i + (crlf ? 2 : 1));
      endLine_ = number_ + 1;
      endColumn_ = 1;
    }
    return true;
  }

  int Number() const { return number_; }
  int EndLine() const { return endLine_; }
  int EndColumn() const { return endColumn_; }

 private:
  QByteArrayView rest_;
  int number_ = 0;
  // These starting values stand for an empty text, so a missing end record there is reported at
  // 1:1.
  int endLine_ = 1;
  int endColumn_ = 1;
};

// One line of a file being read: every problem is raised at a column of it.
struct LineContext {
  const QString& fileName;
  int number;
  QByteArrayView text;

  [[noreturn]] void Fail(qsizetype pos, const QString& problem,
                         EFormatError::Kind kind = EFormatError::Kind::Malformed) const {
    // pos is 0-based within the line; the reported column adds 1.
    throw EFormatError(fileName, number, static_cast<int>(pos) + 1, problem, kind);
  }
  [[noreturn]] void TooLong(qsizetype pos, const QString& found) const {
    Fail(pos, QStringLiteral("found ") + found, EFormatError::Kind::ImageTooLong);
  }
  [[noreturn]] void Expected(qsizetype pos, const QString& expected) const {
    // The message names what stands at pos, e.g. "found 'x', expected a hexadecimal digit".
    Fail(pos,
         QStringLiteral("found ") + Found(text, pos) + QStringLiteral(", expected ") + expected);
  }
  qsizetype SkipBlanks(qsizetype pos) const {
    while (pos < text.size() && IsBlank(text[pos])) {
      ++pos;
    }
    return pos;
  }
  // The end of the line or the start of a comment.
  bool AtEnd(qsizetype pos) const { return pos >= text.size() || text[pos] == '#'; }
  // A field ends at a blank, at the line's end or where a '#' comment starts.
  bool EndsField(qsizetype pos) const { return AtEnd(pos) || IsBlank(text[pos]); }
  // Two hexadecimal digits at pos.
  int HexByte(qsizetype pos) const {
    int value = 0;
    // A missing second digit past the end reports "end of line" at that column; digits are taken
    // high first, so "3f" gives 63.
    for (qsizetype i = pos; i < pos + 2; ++i) {
      const int digit = i < text.size() ? HexValue(text[i]) : -1;
      if (digit < 0) {
        Expected(i, QStringLiteral("a hexadecimal digit"));
      }
      value = value * 16 + digit;
    }
    return value;
  }
};

// Code or Adr of a step line: two hexadecimal digits standing alone.
int StepByte(const LineContext& line, qsizetype pos, const char* column) {
  // An empty field is checked first so the message names the column; after that exactly two digits
  // are needed, so "123" fails at its third digit.
  if (line.AtEnd(pos)) {
    line.Expected(pos, QStringLiteral("%1 as two hexadecimal digits").arg(column));
  }
  const int value = line.HexByte(pos);
  if (!line.EndsField(pos + 2)) {
    line.Expected(pos + 2, QStringLiteral("a blank after the two digits of %1").arg(column));
  }
  return value;
}

}  // namespace

// One leading dot is optional and case is ignored: ".HEX" and "hex" both give IntelHex; any other
// name gives no format.
std::optional<ProgramFormat> FormatFromName(QStringView name) {
  if (name.startsWith(QChar('.'))) {
    name = name.sliced(1);
  }
  const auto is = [&](const char* candidate) {
    return name.compare(QLatin1StringView(candidate), Qt::CaseInsensitive) == 0;
  };
  if (is("pxo")) {
    return ProgramFormat::Pxo;
  }
  if (is("pxt")) {
    return ProgramFormat::Text;
  }
  if (is("hex")) {
    return ProgramFormat::IntelHex;
  }
  return std::nullopt;
}

std::optional<ProgramFormat> FormatOf(const QString& fileName,
                                      std::optional<ProgramFormat> chosen) {
  // An explicit choice wins over whatever the name says.
  if (chosen) {
    return chosen;
  }
  // The name alone: a folder's dot says nothing, whichever separator the user typed.
  const QString path = QDir::fromNativeSeparators(fileName);
  // lastIndexOf gives -1 when there is no slash, so the slice starts at 0 and the whole name is
  // the base.
  const QStringView base = QStringView(path).sliced(path.lastIndexOf(QChar('/')) + 1);
  // The last dot decides: "prog.v2.pxt" gives Text, and "dir.x/prog" has no dot in its base and
  // gives no format.
  const qsizetype dot = base.lastIndexOf(QChar('.'));
  if (dot < 0) {
    return std::nullopt;
  }
  return FormatFromName(base.sliced(dot + 1));
}

ProgramFormat FileFormat(const QString& fileName, std::optional<ProgramFormat> chosen) {
  // A missing or unknown extension falls back to the raw byte form.
  return FormatOf(fileName, chosen).value_or(ProgramFormat::Pxo);
}

QByteArray FormatProgramText(QByteArrayView image) {
  // Steps round down, so a 3-byte image's header says "1 step, 3 bytes" while its listing still
  // has a second line holding only Code. The header starts with '#', so ParseProgramText skips it
  // and reads the listing back unchanged.
  const qsizetype steps = image.size() / 2;
  QByteArray text =
      QStringLiteral("# Pexilo program: %1, %2\n# PC  Code  Adr\n")
          .arg(Counted(steps, "step", "steps"), Counted(image.size(), "byte", "bytes"))
          .toLatin1();
  for (qsizetype i = 0; i < image.size(); i += 2) {
    // A blank always follows the PC, however long it grows.
    text.append(QByteArray::number(i / 2).leftJustified(5) + ' ');
    AppendHex2(text, static_cast<unsigned char>(image[i]));
    if (i + 1 < image.size()) {
      text.append("    ");
      AppendHex2(text, static_cast<unsigned char>(image[i + 1]));
    }
    text.append('\n');
  }
  return text;
}

// Each line that is not blank or a comment must be "PC Code [Adr]", optionally followed by a
// comment; PC is decimal and must equal the number of whole steps read so far.
QByteArray ParseProgramText(QByteArrayView text, const QString& fileName) {
  LineReader lines(WithoutByteOrderMark(text));
  QByteArray image;
  QByteArrayView current;
  while (lines.Next(current)) {
    const LineContext line{fileName, lines.Number(), current};
    qsizetype pos = line.SkipBlanks(0);
    if (line.AtEnd(pos)) {
      continue;
    }

    const qsizetype pcStart = pos;
    // Two bytes make a step, so after 6 bytes the next line must carry PC 3.
    const qsizetype expectedPc = image.size() / 2;
    if (!IsDigit(current[pos])) {
      line.Expected(pos, QStringLiteral("PC %1").arg(expectedPc));
    }
    while (pos < current.size() && IsDigit(current[pos])) {
      ++pos;
    }
    if (!line.EndsField(pos)) {
      line.Expected(pos, QStringLiteral("a decimal digit"));
    }
    // Compared as text with leading zeros dropped, so no PC is too long to check.
    QByteArrayView pc = current.sliced(pcStart, pos - pcStart);
    const QByteArrayView pcFound = pc;
    // At least one digit is kept, so "007" becomes "7" and "000" becomes "0".
    while (pc.size() > 1 && pc[0] == '0') {
      pc = pc.sliced(1);
    }
    const QString foundPc = QStringLiteral("found PC ") + QString::fromLatin1(pcFound);
    // An odd image means a half step has been read, and nothing may follow it.
    if (image.size() % 2 != 0) {
      line.Fail(
          pcStart,
          foundPc + QStringLiteral(", expected no step after the half step PC %1").arg(expectedPc));
    }
    if (pc.compare(QByteArray::number(expectedPc)) != 0) {
      line.Fail(pcStart, foundPc + QStringLiteral(", expected PC %1").arg(expectedPc));
    }

    pos = line.SkipBlanks(pos);
    const int code = StepByte(line, pos, "Code");
    pos = line.SkipBlanks(pos + 2);
    // A line that ends after Code is a half step holding one byte.
    if (line.AtEnd(pos)) {
      // Half a step: the last byte of an odd image.
      if (IsImageTooLong(image.size() + 1)) {
        line.TooLong(pcStart, QStringLiteral("byte %1, expected at most %2 bytes")
                                  .arg(image.size() + 1)
                                  .arg(kMaxImageBytes));
      }
      image.append(static_cast<char>(code));
      continue;
    }
    const int address = StepByte(line, pos, "Adr");
    pos = line.SkipBlanks(pos + 2);
    if (!line.AtEnd(pos)) {
      line.Expected(pos, QStringLiteral("the end of the line after Adr"));
    }
    if (IsImageTooLong(image.size() + 2)) {
      line.TooLong(pcStart, QStringLiteral("bytes %1 and %2, expected at most %3 bytes")
                                .arg(image.size() + 1)
                                .arg(image.size() + 2)
                                .arg(kMaxImageBytes));
    }
    image.append(static_cast<char>(code));
    image.append(static_cast<char>(address));
  }
  return image;
}

// Writes data records of up to 16 bytes from address 0, each holding length, big-endian 16-bit
// address, type 00, the data and a checksum, then the end-of-file record.
QByteArray FormatIntelHex(QByteArrayView image) {
  constexpr qsizetype kRecordBytes = 16;
  QByteArray text;
  for (qsizetype start = 0; start < image.size(); start += kRecordBytes) {
    const qsizetype count = std::min(kRecordBytes, image.size() - start);
    QByteArray record;
    record.append(static_cast<char>(count));
    // Only 16 bits of the address are written; ParseIntelHex accepts only images that stay below
    // that.
    record.append(static_cast<char>((start >> 8) & 0xFF));
    record.append(static_cast<char>(start & 0xFF));
    record.append('\0');  // a data record
    record.append(image.sliced(start, count));
    int sum = 0;
    for (const char byte : record) {
      sum += static_cast<unsigned char>(byte);
    }
    // The checksum makes all of a record's bytes sum to 0 mod 256: a sum of 0x1F3 gives 0x0D, and
    // 0xF3 + 0x0D = 0x100.
    record.append(static_cast<char>(-sum & 0xFF));
    text.append(':');
    for (const char byte : record) {
      AppendHex2(text, static_cast<unsigned char>(byte));
    }
    text.append('\n');
  }
  text.append(":00000001FF\n");
  return text;
}

// Data records may come in any order, but each address may be written only once; only blank lines
// may follow the end-of-file record, and at the end the data must cover every address from 0 up to
// the highest one written.
QByteArray ParseIntelHex(QByteArrayView text, const QString& fileName) {
  // Where each record starts: the line that wrote an address (0: none yet) and every data
  // record's first address, to find gaps once all are read.
  std::array<int, kMaxImageBytes> writtenBy{};
  struct DataRecord {
    int line;
    int address;
  };
  std::vector<DataRecord> records;
  QByteArray image;
  int endRecordLine = 0;

  LineReader lines(WithoutByteOrderMark(text));
  QByteArrayView current;
  while (lines.Next(current)) {
    qsizetype end = current.size();
    // Trailing blanks are dropped, so a line of blanks counts as empty; a leading blank still
    // fails the ':' check.
    while (end > 0 && IsBlank(current[end - 1])) {
      --end;
    }
    if (end == 0) {
      continue;
    }
    const LineContext line{fileName, lines.Number(), current};
    if (endRecordLine != 0) {
      line.Fail(0, QStringLiteral("found %1 after the end-of-file record on line %2, expected the "
                                  "end of the file")
                       .arg(current[0] == ':' ? QStringLiteral("a record") : Found(current, 0))
                       .arg(endRecordLine));
    }
    if (current[0] != ':') {
      line.Expected(0, QStringLiteral("':' starting a record"));
    }

    int sum = 0;
    // Every field byte read through byteAt is added to the sum; the checksum itself is read with
    // HexByte alone and stays out of it.
    const auto byteAt = [&](qsizetype pos) {
      const int value = line.HexByte(pos);
      sum += value;
      return value;
    };
    const int length = byteAt(1);
    // The address is big-endian: "0110" gives 272.
    const int address = byteAt(3) << 8 | byteAt(5);
    const int type = byteAt(7);
    QByteArray data;
    for (int i = 0; i < length; ++i) {
      data.append(static_cast<char>(byteAt(9 + 2 * i)));
    }
    const qsizetype checksumPos = 9 + 2 * qsizetype(length);
    const int expectedChecksum = -sum & 0xFF;
    const int checksum = line.HexByte(checksumPos);
    // Compared with the trimmed end, so trailing blanks pass; too few characters have already
    // failed inside HexByte.
    if (checksumPos + 2 < end) {
      line.Expected(checksumPos + 2, QStringLiteral("the end of the record after its checksum "
                                                    "(its length is %1)")
                                         .arg(Hex2(length)));
    }
    if (checksum != expectedChecksum) {
      line.Fail(checksumPos, QStringLiteral("checksum is %1, expected %2")
                                 .arg(Hex2(checksum), Hex2(expectedChecksum)));
    }

    // Only data records reach the code after the switch; every other accepted type continues to
    // the next line.
    switch (type) {
      case 0x00:
        break;
      case 0x01:
        if (length != 0) {
          line.Fail(1, QStringLiteral("found length %1 in the end-of-file record, expected 00")
                           .arg(Hex2(length)));
        }
        endRecordLine = line.number;
        continue;
      case 0x02:
      case 0x04: {
        // Several tools begin every file with a base address of 0, which moves nothing; an image
        // of 200 bytes never lies above 16 bits, so any other base is refused.
        const QLatin1StringView name(type == 0x02 ? "extended segment address"
                                                  : "extended linear address");
        if (length != 2) {
          line.Fail(1, QStringLiteral("found length %1 in the %2 record, expected 02")
                           .arg(Hex2(length), name));
        }
        // The base is the record's two data bytes, high byte first.
        const int base =
            static_cast<unsigned char>(data[0]) << 8 | static_cast<unsigned char>(data[1]);
        if (base != 0) {
          line.Fail(9, QStringLiteral("found %1 %2, expected 0000 (the image lies at addresses "
                                      "%3 to %4)")
                           .arg(name, Hex4(base), Hex4(0), Hex4(kMaxImageBytes - 1)));
        }
        continue;
      }
      case 0x03:
      case 0x05:
        // The device starts every program at step 0; a start address has no place.
        line.Fail(7, QStringLiteral("found %1 record (type %2), expected only data (00) and "
                                    "end-of-file (01) records")
                         .arg(QLatin1StringView(type == 0x03 ? "a start segment address"
                                                             : "a start linear address"),
                              Hex2(type)));
      default:
        line.Fail(7, QStringLiteral("found record type %1, expected a data (00) or end-of-file "
                                    "(01) record")
                         .arg(Hex2(type)));
    }

    // An empty data record writes nothing and is not kept for the gap search.
    if (length == 0) {
      continue;
    }
    // The limit is checked on the end of the record's data, not only its start.
    if (IsImageTooLong(address + length)) {
      line.TooLong(3, QStringLiteral("data for addresses %1 to %2, expected addresses %3 to %4")
                          .arg(Hex4(address), Hex4(address + length - 1), Hex4(0),
                               Hex4(kMaxImageBytes - 1)));
    }
    for (int i = 0; i < length; ++i) {
      // Line numbers start at 1, so 0 safely marks an unwritten address; the whole record is
      // checked before any of its bytes is written.
      if (writtenBy[address + i] != 0) {
        line.Fail(3, QStringLiteral("found address %1 a second time (first on line %2), expected "
                                    "each address once")
                         .arg(Hex4(address + i))
                         .arg(writtenBy[address + i]));
      }
    }
    // The image grows to the highest address seen, zero-filled in between; unwritten bytes inside
    // it are caught as gaps once all records are read.
    if (image.size() < address + length) {
      image.resize(address + length, '\0');
    }
    for (int i = 0; i < length; ++i) {
      writtenBy[address + i] = line.number;
      image[address + i] = data[i];
    }
    records.push_back({line.number, address});
  }

  if (endRecordLine == 0) {
    // A missing end record is reported just past the text's last character, where LineReader left
    // it.
    throw EFormatError(fileName, lines.EndLine(), lines.EndColumn(),
                       QStringLiteral("found the end of the file, expected the end-of-file record "
                                      ":00000001FF"));
  }
  // Any unwritten address below the image's size is a gap: records at 0000 (16 bytes) and 0020
  // leave 0010 unwritten and name the record at 0020.
  for (int a = 0; a < image.size(); ++a) {
    if (writtenBy[a] != 0) {
      continue;
    }
    // Some record lies above the gap (the image ends at a written byte): name the lowest.
    const DataRecord* above = nullptr;
    for (const DataRecord& record : records) {
      if (record.address > a && (above == nullptr || record.address < above->address)) {
        above = &record;
      }
    }
    // above is never null here: the record holding the image's last byte covers a contiguous run
    // up to it and so starts above the unwritten a. Column 4 points at the record's address field.
    throw EFormatError(fileName, above->line, 4,
                       QStringLiteral("found data at address %1 but none at %2, expected "
                                      "contiguous data from address 0000")
                           .arg(Hex4(above->address), Hex4(a)));
  }
  return image;
}

QByteArray EncodeProgram(QByteArrayView image, ProgramFormat format) {
  switch (format) {
    case ProgramFormat::Text:
      return FormatProgramText(image);
    case ProgramFormat::IntelHex:
      return FormatIntelHex(image);
    case ProgramFormat::Pxo:
      break;
  }
  // For Pxo the encoded file is the image itself.
  return image.toByteArray();
}

QByteArray DecodeProgram(QByteArrayView content, ProgramFormat format, const QString& fileName) {
  switch (format) {
    case ProgramFormat::Text:
      return ParseProgramText(content, fileName);
    case ProgramFormat::IntelHex:
      return ParseIntelHex(content, fileName);
    case ProgramFormat::Pxo:
      break;
  }
  // Raw content is the image as it stands, so only its size is checked.
  if (IsImageTooLong(content.size())) {
    throw TooLongImage(fileName, content.size());
  }
  return content.toByteArray();
}

QByteArray LoadProgramAs(const QString& fileName, ProgramFormat format) {
  // The raw form goes through LoadProgramFile, which reads at most one byte past the largest image
  // and reports a length that exceeds the limit for any longer file.
  if (format == ProgramFormat::Pxo) {
    const LoadedProgram loaded = LoadProgramFile(fileName);
    if (IsImageTooLong(loaded.length)) {
      throw TooLongImage(fileName, loaded.length);
    }
    // toLatin1 reverses the fromLatin1 done while loading, giving back the bytes as read.
    return loaded.data.toLatin1();
  }

  CheckNameLength(fileName);
  fileio::Opened opened = fileio::OpenRegular(fileName);
  if (!opened.file.IsOpen()) {
    ThrowFileError(opened.error, fileName);
  }
  // The text forms are read up to kMaxProgramTextBytes; read.more tells that the file holds more
  // than was read.
  const fileio::ReadResult read = opened.file.ReadAtMost(kMaxProgramTextBytes);
  if (read.error != 0) {
    ThrowFileError(read.error, fileName);
  }
  // Closing comes before the size check, so a text refused for its size has already closed its
  // file.
  if (const int closeError = opened.file.Close(); closeError != 0) {
    ThrowFileError(closeError, fileName);
  }
  if (read.more) {
    throw EFormatError(fileName, 0, 0,
                       QStringLiteral("found more than %1 bytes, expected a program text of at "
                                      "most 1 MiB")
                           .arg(kMaxProgramTextBytes));
  }
  return DecodeProgram(read.bytes, format, fileName);
}

void SaveProgramAs(const QString& fileName, QByteArrayView image, ProgramFormat format) {
  // SaveProgramFile writes one byte per character: the encoded file's bytes as they stand.
  SaveProgramFile(fileName, QString::fromLatin1(EncodeProgram(image, format)));
}

}  // namespace program
