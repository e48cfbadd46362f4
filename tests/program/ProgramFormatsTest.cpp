/*
 * Checks the program file formats from end to end. EncodeProgram, DecodeProgram, FormatProgramText
 * and FormatIntelHex are compared with exact expected bytes. LoadProgramAs and SaveProgramAs run
 * against real files in a temporary directory, and FormatOf, FileFormat and FormatFromName are
 * checked against path and user-given names. Each table-driven case opens a SCOPED_TRACE so a
 * failing row names itself. A malformed input must raise one EFormatError whose message starts
 * with the file name and, when it has a line, ":line:column". File-system failures must instead
 * arrive as EInOutError carrying the errno the test names.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <optional>
#include <ostream>
#include <vector>

#include "program/ProgramFile.h"
#include "program/ProgramFormats.h"
#include "program/ProgramImage.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"

using testsupport::Caught;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

namespace program {

// Found by argument-dependent lookup, so it must sit in the format's own namespace.
void PrintTo(ProgramFormat format, std::ostream* os);

namespace {

// Gives both the extension used to build file names in these tests and the label PrintTo prints.
// The "?" after the switch only covers a value outside the three enumerators, because the switch
// has no default.
const char* NameOf(ProgramFormat format) {
  switch (format) {
    case ProgramFormat::Pxo:
      return "pxo";
    case ProgramFormat::Text:
      return "pxt";
    case ProgramFormat::IntelHex:
      return "hex";
  }
  return "?";
}

// Every round-trip and file test loops over this list, so a format added to ProgramFormat but not
// here goes untested by those loops.
constexpr ProgramFormat kFormats[] = {ProgramFormat::Pxo, ProgramFormat::Text,
                                      ProgramFormat::IntelHex};

// Byte i is (i*37+11) mod 256, so the first three bytes are 11, 48 and 85. Neighbouring bytes
// always differ, so a dropped or shifted byte changes the result. Qt::Uninitialized is fine here
// because the loop writes every byte.
QByteArray Pattern(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  }
  return bytes;
}

// Both ends are inclusive, so ByteRange(0x00, 0x7F) has 128 bytes. Values above 127 become
// negative chars but keep their bit pattern.
QByteArray ByteRange(int first, int last) {
  QByteArray bytes;
  for (int v = first; v <= last; ++v) {
    bytes.append(static_cast<char>(v));
  }
  return bytes;
}

// One named input image; `what` labels the trace of each case that uses it.
struct Image {
  const char* what;
  QByteArray bytes;
};

// Every byte value (in two images, each within the limit) and the lengths that matter.
std::vector<Image> Images() {
  // Seven bytes gives an odd length, which leaves a half step at the end of the text form. The 199
  // and 200 byte images sit just under and exactly at kMaxImageBytes, which the expected messages
  // show to be 200.
  return {
      {"empty", {}},
      {"one byte", QByteArray::fromHex("7F")},
      {"seven bytes", Pattern(7)},
      {"byte values 00 to 7F", ByteRange(0x00, 0x7F)},
      {"byte values 80 to FF", ByteRange(0x80, 0xFF)},
      {"199 bytes", Pattern(199)},
      {"200 bytes", Pattern(kMaxImageBytes)},
  };
}

// Each file test gets a fresh temporary directory. SetUp stops the test if that directory could
// not be made, so Path only hands out names inside a usable directory.
class ProgramFormatsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path(const QString& name) const { return dir_.filePath(name); }

  QTemporaryDir dir_;
};

// Encodes and decodes in memory with the same format for each image. "image" is only the file name
// an error message would carry.
TEST(ProgramFormatsTest, EncodedImagesDecodeToTheSameBytes) {
  for (const Image& image : Images()) {
    for (const ProgramFormat format : kFormats) {
      SCOPED_TRACE(std::string(image.what) + " as " + NameOf(format));
      EXPECT_EQ(DecodeProgram(EncodeProgram(image.bytes, format), format, "image"), image.bytes);
    }
  }
}

// Through files, from every format into every other one and back.
TEST_F(ProgramFormatsFileTest, EveryPairOfFormatsKeepsEveryByte) {
  for (const Image& image : Images()) {
    for (const ProgramFormat from : kFormats) {
      for (const ProgramFormat to : kFormats) {
        SCOPED_TRACE(std::string(image.what) + ": " + NameOf(from) + " to " + NameOf(to));
        const QString first = Path(QStringLiteral("first.") + NameOf(from));
        const QString second = Path(QStringLiteral("second.") + NameOf(to));
        SaveProgramAs(first, image.bytes, from);
        // The conversion passes through the loaded image, so any byte a format drops or adds shows
        // at the next comparison. The same two files are overwritten for every pair of formats.
        SaveProgramAs(second, LoadProgramAs(first, from), to);
        EXPECT_EQ(LoadProgramAs(second, to), image.bytes);
        // Writes back into `first` in the source format, so the reverse direction is checked with
        // the same pair of files.
        SaveProgramAs(first, LoadProgramAs(second, to), from);
        EXPECT_EQ(LoadProgramAs(first, from), image.bytes);
      }
    }
  }
}

// A .pxo file holds the image bytes unchanged, with no header or framing.
TEST(ProgramFormatsTest, PxoFilesAreTheImageItself) {
  const QByteArray image = QByteArray::fromHex("010A0214FF00");
  EXPECT_EQ(EncodeProgram(image, ProgramFormat::Pxo), image);
}

// Each step is two bytes, Code then Adr, on a line whose PC counts from 0. The header counts only
// whole steps, so 7 bytes give "3 steps" plus a last line with Code alone. The words "step" and
// "byte" drop their plural at a count of 1. PC and Code are each padded to six characters.
TEST(ProgramFormatsTest, WrittenText) {
  const struct {
    const char* what;
    QByteArray image;
    QByteArray text;
  } cases[] = {
      {"three steps", QByteArray::fromHex("010A0214FF00"),
       "# Pexilo program: 3 steps, 6 bytes\n"
       "# PC  Code  Adr\n"
       "0     01    0A\n"
       "1     02    14\n"
       "2     FF    00\n"},
      {"half a step at the end", QByteArray::fromHex("010A0214FF007F"),
       "# Pexilo program: 3 steps, 7 bytes\n"
       "# PC  Code  Adr\n"
       "0     01    0A\n"
       "1     02    14\n"
       "2     FF    00\n"
       "3     7F\n"},
      {"one byte", QByteArray::fromHex("ab"),
       "# Pexilo program: 0 steps, 1 byte\n"
       "# PC  Code  Adr\n"
       "0     AB\n"},
      {"one step", QByteArray::fromHex("0d0a"),
       "# Pexilo program: 1 step, 2 bytes\n"
       "# PC  Code  Adr\n"
       "0     0D    0A\n"},
      {"empty", {}, "# Pexilo program: 0 steps, 0 bytes\n# PC  Code  Adr\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The text must match byte for byte, including the header lines and the final newline.
    EXPECT_EQ(FormatProgramText(c.image), c.text);
  }
}

// 200 zero bytes make 100 steps, so the last PC must be 99. Checking the last two lines catches a
// step count that is off by one at either end.
TEST(ProgramFormatsTest, WrittenTextOfTheLargestImageEndsWithPc99) {
  const QByteArray text = FormatProgramText(QByteArray(kMaxImageBytes, '\0'));
  EXPECT_TRUE(text.startsWith("# Pexilo program: 100 steps, 200 bytes\n")) << text.left(60).data();
  EXPECT_TRUE(text.endsWith("\n98    00    00\n99    00    00\n"));
}

// Data records hold at most 16 bytes, and the checksum is the two's complement of the sum of the
// record's bytes. For the end record ":00000001FF", 00+00+00+01 = 01, so the checksum is FF. The
// 18 bytes of 00 to 11 split into a 16-byte record at 0000 and a 2-byte record at 0010.
TEST(ProgramFormatsTest, WrittenIntelHex) {
  const struct {
    const char* what;
    QByteArray image;
    QByteArray text;
  } cases[] = {
      {"three steps", QByteArray::fromHex("010A0214FF00"),
       ":06000000010A0214FF00DA\n"
       ":00000001FF\n"},
      {"a full record and a short one", ByteRange(0x00, 0x11),
       ":10000000000102030405060708090A0B0C0D0E0F78\n"
       ":020010001011CD\n"
       ":00000001FF\n"},
      {"empty", {}, ":00000001FF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FormatIntelHex(c.image), c.text);
  }
}

TEST(ProgramFormatsTest, WrittenIntelHexOfTheLargestImageEndsAtAddress00C0) {
  const QByteArray text = FormatIntelHex(QByteArray(kMaxImageBytes, '\0'));
  // 200 bytes make 12 full records of 16 (192 bytes) and one of 8 bytes at 0x00C0, plus the end
  // record: 14 lines. The last data checksum is 0x100 - (08+00+C0+00) = 0x38.
  EXPECT_EQ(text.count('\n'), 13 + 1);
  EXPECT_TRUE(text.endsWith(":0800C000000000000000000038\n:00000001FF\n"));
}

// What editors and other tools write, read as the image it stands for.
TEST(ProgramFormatsTest, AcceptedVariants) {
  // The image the accepted variants below must all decode to, unless a case names its own.
  const QByteArray image = QByteArray::fromHex("010A0214FF00");
  const QByteArray hex = ":06000000010A0214FF00DA\n:00000001FF\n";
  const struct {
    const char* what;
    ProgramFormat format;
    QByteArray text;
    // Cases include: line ends given as CRLF or as bare CR; a UTF-8 byte-order mark that is
    // skipped; a missing final line end; records out of address order, placed by their address; an
    // empty data record at 0050, which adds no bytes and leaves no gap.
    QByteArray image;
  } cases[] = {
      {"CRLF lines", ProgramFormat::Text, "0 01 0A\r\n1 02 14\r\n2 FF 00\r\n", image},
      {"CR lines", ProgramFormat::Text, "0 01 0A\r1 02 14\r2 FF 00\r", image},
      {"byte-order mark", ProgramFormat::Text, "\xEF\xBB\xBF# x\n0 01 0A\n1 02 14\n2 FF 00", image},
      {"lower case, tabs, comments, blank lines", ProgramFormat::Text,
       "\n\t# comment\n0\t01\t0a # first\n   \n1 02 14\n2 ff 00#last\n", image},
      {"PC with leading zeros", ProgramFormat::Text, "00 01 0A\n01 02 14\n002 FF 00\n", image},
      {"half step with a comment", ProgramFormat::Text, "0 01 0A\n1 7f # half\n",
       QByteArray::fromHex("010A7F")},
      {"only comments", ProgramFormat::Text, "# Pexilo program: 0 steps\n\n", {}},
      {"empty text", ProgramFormat::Text, "", {}},
      {"hex with CRLF", ProgramFormat::IntelHex, ":06000000010A0214FF00DA\r\n:00000001FF\r\n",
       image},
      {"hex with CR", ProgramFormat::IntelHex, ":06000000010A0214FF00DA\r:00000001FF\r", image},
      {"hex with byte-order mark", ProgramFormat::IntelHex, "\xEF\xBB\xBF" + hex, image},
      {"hex in lower case, without a last line end", ProgramFormat::IntelHex,
       ":06000000010a0214ff00da\n:00000001ff", image},
      {"hex records in any order", ProgramFormat::IntelHex,
       ":020004000400F6\n:04000000010A0214DB\n:00000001FF\n", QByteArray::fromHex("010A02140400")},
      {"hex with blank lines and trailing blanks", ProgramFormat::IntelHex,
       "\n:06000000010A0214FF00DA  \n\t\n:00000001FF\t\n\n", image},
      {"hex with an empty data record", ProgramFormat::IntelHex,
       ":00005000B0\n:06000000010A0214FF00DA\n:00000001FF\n", image},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // "prog" only names the input in any error; nothing is read from disk.
    EXPECT_EQ(DecodeProgram(c.text, c.format, "prog"), c.image);
  }
}

// Several tools open every file with an extended address record of 0, which moves nothing;
// any other base would put the image out of the device's reach.
TEST(ProgramFormatsTest, ExtendedAddressRecordsOfZeroAloneAreAccepted) {
  // This record plus its newline is 24 characters, so data.first(24) below keeps just this first
  // record.
  const QByteArray data = ":06000000010A0214FF00DA\n:00000001FF\n";
  const struct {
    const char* what;
    QByteArray text;
    QByteArray image;     // when accepted
    // Exactly one of image and message applies: a null message means the case must decode.
    const char* message;  // when refused
  } cases[] = {
      {"linear 0 first", ":020000040000FA\n" + data, QByteArray::fromHex("010A0214FF00"), nullptr},
      {"segment 0 first", ":020000020000FC\n" + data, QByteArray::fromHex("010A0214FF00"), nullptr},
      {"linear 0 between data records, lower case",
       ":04000000010A0214DB\n:020000040000fa\n:020004000400F6\n:00000001FF\n",
       QByteArray::fromHex("010A02140400"), nullptr},
      {"linear 0 alone", ":020000040000FA\n:00000001FF\n", QByteArray(), nullptr},
      {"linear 1",
       ":020000040001F9\n" + data,
       {},
       "prog.hex:1:10: found extended linear address 0001, expected 0000 (the image lies at "
       "addresses 0000 to 00C7)"},
      {"segment 1000",
       ":020000021000EC\n" + data,
       {},
       "prog.hex:1:10: found extended segment address 1000, expected 0000 (the image lies at "
       "addresses 0000 to 00C7)"},
      {"segment 0001 after data",
       data.first(24) + ":020000020001FB\n:00000001FF\n",
       {},
       "prog.hex:2:10: found extended segment address 0001, expected 0000 (the image lies at "
       "addresses 0000 to 00C7)"},
      {"linear with one byte",
       ":0100000400FB\n" + data,
       {},
       "prog.hex:1:2: found length 01 in the extended linear address record, expected 02"},
      {"segment with four bytes",
       ":0400000200000000FA\n" + data,
       {},
       "prog.hex:1:2: found length 04 in the extended segment address record, expected 02"},
      // Start address records stay refused as before.
      {"start segment address",
       ":0400000300000000F9\n" + data,
       {},
       "prog.hex:1:8: found a start segment address record (type 03), expected only data (00) "
       "and end-of-file (01) records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.message == nullptr) {
      EXPECT_EQ(DecodeProgram(c.text, ProgramFormat::IntelHex, "prog.hex"), c.image);
      continue;
    }
    // ASSERT_TRUE below ends the whole test when decoding succeeded, so error-> is only reached
    // once an EFormatError was caught.
    const auto error =
        Caught<EFormatError>([&] { DecodeProgram(c.text, ProgramFormat::IntelHex, "prog.hex"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(QString::fromUtf8(error->what()), QString::fromUtf8(c.message));
  }
}

// Builds count valid lines with PCs 0 to count-1, each holding 00 00. Steps(101) makes 202 bytes,
// one step past the 200-byte limit.
QByteArray Steps(int count) {
  QByteArray text;
  for (int pc = 0; pc < count; ++pc) {
    text.append(QByteArray::number(pc) + " 00 00\n");
  }
  return text;
}

TEST(ProgramFormatsTest, MalformedInputsGiveOneLocatedMessage) {
  const struct {
    const char* what;
    ProgramFormat format;
    QByteArray text;
    // The expected message includes the position: line and column are 1-based. Lines end at CR, LF
    // or CRLF, each counted once. Columns restart after a byte-order mark, so the 'G' in
    // "\xEF\xBB\xBF0 0G" is at column 4. An oversized PC is echoed as written, and the bytes past
    // the limit are numbered from 1, so 101 steps report bytes 201 and 202.
    const char* message;
  } cases[] = {
      // .pxt
      {"bad digit", ProgramFormat::Text, "# a\n# b\n0     G1    0A\n",
       "prog.pxt:3:7: found 'G', expected a hexadecimal digit"},
      {"bad second digit", ProgramFormat::Text, "0 01 0g\n",
       "prog.pxt:1:7: found 'g', expected a hexadecimal digit"},
      {"one digit only", ProgramFormat::Text, "0 1 03\n",
       "prog.pxt:1:4: found a blank, expected a hexadecimal digit"},
      {"three digits", ProgramFormat::Text, "0 012 03\n",
       "prog.pxt:1:5: found '2', expected a blank after the two digits of Code"},
      {"missing column", ProgramFormat::Text, "0 01 02\n1\n",
       "prog.pxt:2:2: found end of line, expected Code as two hexadecimal digits"},
      {"comment where Code belongs", ProgramFormat::Text, "0 #01 02\n",
       "prog.pxt:1:3: found '#', expected Code as two hexadecimal digits"},
      {"extra column", ProgramFormat::Text, "0 01 02 03\n",
       "prog.pxt:1:9: found '0', expected the end of the line after Adr"},
      {"letter in PC", ProgramFormat::Text, "0x 01 02\n",
       "prog.pxt:1:2: found 'x', expected a decimal digit"},
      {"no PC", ProgramFormat::Text, "  a 01 02\n", "prog.pxt:1:3: found 'a', expected PC 0"},
      {"first PC not 0", ProgramFormat::Text, "1 01 02\n",
       "prog.pxt:1:1: found PC 1, expected PC 0"},
      {"PC gap", ProgramFormat::Text, "0 01 02\n1 03 04\n3 05 06\n",
       "prog.pxt:3:1: found PC 3, expected PC 2"},
      {"PC repeat", ProgramFormat::Text, "0 01 02\n1 03 04\n1 05 06\n",
       "prog.pxt:3:1: found PC 1, expected PC 2"},
      {"PC beyond any number", ProgramFormat::Text, "99999999999999999999999 01 02\n",
       "prog.pxt:1:1: found PC 99999999999999999999999, expected PC 0"},
      {"step after a half step", ProgramFormat::Text, "0 01 02\n1 03\n2 05 06\n",
       "prog.pxt:3:1: found PC 2, expected no step after the half step PC 1"},
      {"101 steps", ProgramFormat::Text, Steps(101),
       "prog.pxt:101:1: Datensatz zu groß: found bytes 201 and 202, expected at most 200 bytes"},
      {"100 steps and a half", ProgramFormat::Text, Steps(100) + "100 00\n",
       "prog.pxt:101:1: Datensatz zu groß: found byte 201, expected at most 200 bytes"},
      {"not ASCII", ProgramFormat::Text, "0 01 \xC3\xA4\n",
       "prog.pxt:1:6: found byte 0xC3, expected a hexadecimal digit"},
      {"columns after the byte-order mark", ProgramFormat::Text, "\xEF\xBB\xBF\x30 0G 00\n",
       "prog.pxt:1:4: found 'G', expected a hexadecimal digit"},
      {"line counted across CR", ProgramFormat::Text, "0 01 02\r1 03 04\r\n1 05 06\r",
       "prog.pxt:3:1: found PC 1, expected PC 2"},
      // .hex
      {"bad checksum", ProgramFormat::IntelHex, ":0100000001FF\n:00000001FF\n",
       "prog.hex:1:12: checksum is FF, expected FE"},
      {"bad checksum of the end record", ProgramFormat::IntelHex, ":0100000001FE\n:00000001FE\n",
       "prog.hex:2:10: checksum is FE, expected FF"},
      {"start linear address record", ProgramFormat::IntelHex, ":0400000500000000F7\n:00000001FF\n",
       "prog.hex:1:8: found a start linear address record (type 05), expected only data (00) "
       "and end-of-file (01) records"},
      {"unknown record type", ProgramFormat::IntelHex, ":00000006FA\n",
       "prog.hex:1:8: found record type 06, expected a data (00) or end-of-file (01) record"},
      {"no end record", ProgramFormat::IntelHex, ":0100000001FE\n",
       "prog.hex:2:1: found the end of the file, expected the end-of-file record :00000001FF"},
      {"no end record nor last line end", ProgramFormat::IntelHex, ":0100000001FE",
       "prog.hex:1:14: found the end of the file, expected the end-of-file record :00000001FF"},
      {"empty file", ProgramFormat::IntelHex, "",
       "prog.hex:1:1: found the end of the file, expected the end-of-file record :00000001FF"},
      {"record past 199", ProgramFormat::IntelHex, ":0100C800AA8D\n:00000001FF\n",
       "prog.hex:1:4: Datensatz zu groß: found data for addresses 00C8 to 00C8, expected "
       "addresses 0000 to 00C7"},
      {"record across 199", ProgramFormat::IntelHex, ":0200C700AAAAE3\n:00000001FF\n",
       "prog.hex:1:4: Datensatz zu groß: found data for addresses 00C7 to 00C8, expected "
       "addresses 0000 to 00C7"},
      {"overlapping records", ProgramFormat::IntelHex,
       ":020000000102FB\n:0100010003FB\n:00000001FF\n",
       "prog.hex:2:4: found address 0001 a second time (first on line 1), expected each "
       "address once"},
      {"gap", ProgramFormat::IntelHex, ":0100020003FA\n:0100000001FE\n:00000001FF\n",
       "prog.hex:1:4: found data at address 0002 but none at 0001, expected contiguous data "
       "from address 0000"},
      {"no data at address 0", ProgramFormat::IntelHex, ":0100010003FB\n:00000001FF\n",
       "prog.hex:1:4: found data at address 0001 but none at 0000, expected contiguous data "
       "from address 0000"},
      {"non-hex character", ProgramFormat::IntelHex, ":01000000Z1FE\n:00000001FF\n",
       "prog.hex:1:10: found 'Z', expected a hexadecimal digit"},
      {"short line", ProgramFormat::IntelHex, ":0200000001\n:00000001FF\n",
       "prog.hex:1:12: found end of line, expected a hexadecimal digit"},
      {"longer than its length", ProgramFormat::IntelHex, ":0100000001FE00\n:00000001FF\n",
       "prog.hex:1:14: found '0', expected the end of the record after its checksum (its "
       "length is 01)"},
      {"no colon", ProgramFormat::IntelHex, "0100000001FE\n",
       "prog.hex:1:1: found '0', expected ':' starting a record"},
      {"end record with data", ProgramFormat::IntelHex, ":01000001AA54\n",
       "prog.hex:1:2: found length 01 in the end-of-file record, expected 00"},
      {"record after the end record", ProgramFormat::IntelHex, ":00000001FF\n\n:0100000001FE\n",
       "prog.hex:3:1: found a record after the end-of-file record on line 1, expected the end "
       "of the file"},
      {"text after the end record", ProgramFormat::IntelHex, ":00000001FF\r\nx\r\n",
       "prog.hex:2:1: found 'x' after the end-of-file record on line 1, expected the end of "
       "the file"},
      // .pxo
      {"201 bytes", ProgramFormat::Pxo, Pattern(kMaxImageBytes + 1),
       "prog.pxo: Datensatz zu groß: found 201 bytes, expected at most 200 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The name gets the format's extension so the prefix of each message matches what a loaded
    // file would show.
    const QString name = QStringLiteral("prog.") + NameOf(c.format);
    const auto error = Caught<EFormatError>([&] { DecodeProgram(c.text, c.format, name); });
    ASSERT_TRUE(error);
    const QString message = QString::fromUtf8(error->what());
    EXPECT_EQ(message, QString::fromUtf8(c.message));
    EXPECT_EQ(error->FileName(), name);
    // A Line() of 0 means the message has no position part at all.
    const QString position = error->Line() == 0
                                 ? QString()
                                 : QStringLiteral(":%1:%2").arg(error->Line()).arg(error->Column());
    EXPECT_TRUE(message.startsWith(name + position + ": ")) << message.toStdString();
    // The kind must be ImageTooLong exactly when ImageTooLongText() follows the prefix; every
    // other decode error is Malformed.
    const bool tooLong = message.startsWith(name + position + ": " + ImageTooLongText() + ": ");
    EXPECT_EQ(error->ErrorKind(),
              tooLong ? EFormatError::Kind::ImageTooLong : EFormatError::Kind::Malformed);
  }
}

// A chosen format wins over the extension, so "prog.pxo" with IntelHex gives IntelHex. Otherwise
// only the last extension of the file's own name counts, in any case. A directory name like
// "dir.pxo" is ignored, and "prog.pxo.bak" names no format.
TEST(ProgramFormatsTest, FormatFromTheExtensionOrTheChoice) {
  const struct {
    const char* name;
    std::optional<ProgramFormat> chosen;
    std::optional<ProgramFormat> format;
  } cases[] = {
      {"prog.pxo", std::nullopt, ProgramFormat::Pxo},
      {"/tmp/PROG.PXT", std::nullopt, ProgramFormat::Text},
      {"dir.pxo/prog.Hex", std::nullopt, ProgramFormat::IntelHex},
      {"archive.hex.pxt", std::nullopt, ProgramFormat::Text},
      {"prog", std::nullopt, std::nullopt},
      {"prog.bin", std::nullopt, std::nullopt},
      {"dir.pxo/prog", std::nullopt, std::nullopt},
      {"prog.pxo.bak", std::nullopt, std::nullopt},
      {"prog.pxo", ProgramFormat::IntelHex, ProgramFormat::IntelHex},
      {"-", ProgramFormat::Text, ProgramFormat::Text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatOf(c.name, c.chosen), c.format);
    // A name that says no format is a .pxo file.
    EXPECT_EQ(FileFormat(c.name, c.chosen), c.format.value_or(ProgramFormat::Pxo));
  }
}

// The extension is accepted in any case, with or without one leading dot. "..hex" and other names
// such as "ihex" or "text" give no format.
TEST(ProgramFormatsTest, FormatNamedByTheUser) {
  const struct {
    const char* name;
    std::optional<ProgramFormat> format;
  } cases[] = {
      {"pxo", ProgramFormat::Pxo}, {"PXT", ProgramFormat::Text}, {".hex", ProgramFormat::IntelHex},
      {"ihex", std::nullopt},      {"", std::nullopt},           {"..hex", std::nullopt},
      {"text", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatFromName(QString::fromLatin1(c.name)), c.format);
  }
}

TEST_F(ProgramFormatsFileTest, SaveWritesTheEncodedText) {
  const QByteArray image = QByteArray::fromHex("010A0214FF00");
  for (const ProgramFormat format : kFormats) {
    SCOPED_TRACE(NameOf(format));
    const QString path = Path(QStringLiteral("out.") + NameOf(format));
    // Pre-filling 5000 bytes means a save that failed to truncate would leave trailing 'x's and
    // fail the comparison.
    WriteBytes(path, QByteArray(5000, 'x'));
    SaveProgramAs(path, image, format);
    EXPECT_EQ(ReadBytes(path), EncodeProgram(image, format));
  }
}

TEST_F(ProgramFormatsFileTest, FileErrorsAreThoseOfProgramFiles) {
  const QString missing = Path("absent");
  // Path("") names the temporary directory itself, which can be neither loaded nor saved as a
  // file.
  const QString folder = Path("");
  for (const ProgramFormat format : kFormats) {
    SCOPED_TRACE(NameOf(format));
    const auto notFound = Caught<EInOutError>([&] { LoadProgramAs(missing, format); });
    ASSERT_TRUE(notFound);
    EXPECT_EQ(notFound->ErrorCode(), ENOENT);
    EXPECT_EQ(QString::fromUtf8(notFound->what()), "Die angegebene Datei wurde nicht gefunden");

    // /dev/zero and a directory must both be refused with the same message text. Only the text is
    // compared for these, not the error code.
    for (const QString& name : {QStringLiteral("/dev/zero"), folder}) {
      const auto refused = Caught<EInOutError>([&] { LoadProgramAs(name, format); });
      ASSERT_TRUE(refused);
      EXPECT_EQ(QString::fromUtf8(refused->what()), "Dateizugriff verweigert");
    }
    const auto unwritable = Caught<EInOutError>([&] { SaveProgramAs(folder, "ab", format); });
    ASSERT_TRUE(unwritable);
    EXPECT_EQ(unwritable->ErrorCode(), EISDIR);

    // kMaxFileNameLength 'n' characters form a single path component that the load must reject
    // with ENAMETOOLONG.
    const QString tooLongName = Path("") + QString(kMaxFileNameLength, QChar('n'));
    const auto invalid = Caught<EInOutError>([&] { LoadProgramAs(tooLongName, format); });
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->ErrorCode(), ENAMETOOLONG);
  }
}

TEST_F(ProgramFormatsFileTest, LoadNamesTheFileInFormatErrors) {
  const QString path = Path("prog.pxt");
  WriteBytes(path, "0 01 02\n2 03 04\n");
  const auto error = Caught<EFormatError>([&] { LoadProgramAs(path, ProgramFormat::Text); });
  ASSERT_TRUE(error);
  // The message must begin with the full path as given to LoadProgramAs, not a shortened name.
  EXPECT_EQ(QString::fromUtf8(error->what()), path + ":2:1: found PC 2, expected PC 1");
}

TEST_F(ProgramFormatsFileTest, LoadRefusesAnOverLongPxo) {
  const QString path = Path("long.pxo");
  // 70000 bytes is far past the limit; the message must still report that exact count.
  WriteBytes(path, Pattern(70000));
  const auto error = Caught<EFormatError>([&] { LoadProgramAs(path, ProgramFormat::Pxo); });
  ASSERT_TRUE(error);
  EXPECT_EQ(QString::fromUtf8(error->what()),
            path + QString::fromUtf8(": Datensatz zu groß: found 70000 bytes, expected at most "
                                     "200 bytes"));
  EXPECT_EQ(error->ErrorKind(), EFormatError::Kind::ImageTooLong);
}

// A text file is read up to a limit, so a huge file is refused without being parsed.
TEST_F(ProgramFormatsFileTest, TextFilesAreReadUpToOneMebibyte) {
  for (const ProgramFormat format : {ProgramFormat::Text, ProgramFormat::IntelHex}) {
    SCOPED_TRACE(NameOf(format));
    const QString path = Path(QStringLiteral("big.") + NameOf(format));
    // Blank lines are valid in both formats; only the size is wrong.
    const QByteArray valid = EncodeProgram(Pattern(6), format);
    // Leading newlines pad the file to exactly kMaxProgramTextBytes: (limit - valid.size()) +
    // valid.size(). The file decodes, which shows the limit itself is allowed.
    WriteBytes(path, QByteArray(kMaxProgramTextBytes - valid.size(), '\n') + valid);
    EXPECT_EQ(LoadProgramAs(path, format), Pattern(6));

    // One byte more than the limit; the expected message shows the limit is 1048576 bytes.
    WriteBytes(path, QByteArray(kMaxProgramTextBytes + 1 - valid.size(), '\n') + valid);
    const auto error = Caught<EFormatError>([&] { LoadProgramAs(path, format); });
    ASSERT_TRUE(error);
    EXPECT_EQ(QString::fromUtf8(error->what()),
              path + ": found more than 1048576 bytes, expected a program text of at most 1 MiB");
    // A text over the size limit counts as Malformed, not ImageTooLong, because its decoded image
    // is never known.
    EXPECT_EQ(error->ErrorKind(), EFormatError::Kind::Malformed);
  }
}

}  // namespace

// gtest finds this through argument-dependent lookup and uses it to print a ProgramFormat in
// failed EXPECT_EQ output, using the same names as NameOf.
void PrintTo(ProgramFormat format, std::ostream* os) {
  *os << NameOf(format);
}

}  // namespace program
