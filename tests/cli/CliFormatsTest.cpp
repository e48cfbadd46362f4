// Program files as .pxo, .pxt and .hex through pexilo: convert, show and diff; a malformed
// file refused by write and verify before any byte goes out. Write, verify and read -o in each
// format are in CliDeviceRulesTest.
#include <gtest/gtest.h>
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <ostream>
#include <string>

#include "PexiloRun.h"
#include "SampleProgram.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::PexiloRun;
using testsupport::ReadBytes;
using testsupport::RunPexilo;
using testsupport::RunPexiloFed;
using testsupport::SimProcess;
using testsupport::WriteBytes;

// One program in three formats; each comparison below holds only because these three name the same
// image.
const QByteArray& kImage = testsupport::kOddImage;
const QByteArray& kImageText = testsupport::kOddImageText;
const QByteArray& kImageHex = testsupport::kOddImageHex;

// pxo comes first, so the first source is the original file, which the loop does not make again.
const char* const kExtensions[] = {"pxo", "pxt", "hex"};

struct FormatCase {
  const char* extension;
  QByteArray content;  // kImage in this format
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.extension;
}

// Parameters for ShowFormat, each format's file content beside its extension.
const FormatCase kFormats[] = {{"pxo", kImage}, {"pxt", kImageText}, {"hex", kImageHex}};

// The extension becomes the test name's suffix, as in ShowFormat/pxt.
std::string FormatName(const testing::TestParamInfo<FormatCase>& info) {
  return info.param.extension;
}

class ProgramFormats : public testsupport::ProgramFolder {};

// count bytes rising by one from first; Bytes(0x38, 200) gives 0x38 through 0xFF, and first +
// count must stay within 0x100 for no value to wrap.
QByteArray Bytes(int first, int count) {
  QByteArray image;
  for (int i = 0; i < count; ++i)
    image.append(static_cast<char>(first + i));
  return image;
}

struct RoundTripCase {
  const char* name;
  QByteArray image;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.name << " (" << c.image.size() << " bytes)";
}

class ConvertRoundTrip : public ProgramFormats,
                         public testing::WithParamInterface<RoundTripCase> {};

// Every format to every other, through files, and back to .pxo through standard input and
// standard output: the image comes back byte for byte.
TEST_P(ConvertRoundTrip, GivesBackTheImageByteForByte) {
  const QByteArray& image = GetParam().image;
  const QString pxo = Program("a.pxo", image);
  // Each format in turn is made from the original pxo file and then converted to all three, its
  // own format included.
  for (const char* from : kExtensions) {
    const QString source = File(QStringLiteral("a.") + from);
    if (source != pxo) {
      const PexiloRun made = RunPexilo({"convert", pxo, source});
      ASSERT_EQ(made.exitCode, 0) << made.Err().toStdString();
    }
    for (const char* to : kExtensions) {
      SCOPED_TRACE(std::string(from) + " -> " + to);
      const QString target = File(QStringLiteral("from-%1.%2").arg(from, to));
      const PexiloRun run = RunPexilo({"convert", source, target});
      ASSERT_EQ(run.exitCode, 0) << run.Err().toStdString();
      EXPECT_TRUE(run.out.isEmpty());
      // Only a pxo target is compared with the image byte for byte here; the text formats are
      // checked by converting them back below.
      if (QString(to) == "pxo") {
        EXPECT_EQ(ReadBytes(target), image);
      }
      // Standard input and output have no extension, so both --from and --to are given.
      const PexiloRun back =
          RunPexiloFed(ReadBytes(target), {"convert", "-", "-", "--from", to, "--to", "pxo"});
      EXPECT_EQ(back.exitCode, 0) << back.Err().toStdString();
      EXPECT_EQ(back.out, image);
    }
  }
}

// pexilo show a.pxo > a.pxt; pexilo convert a.pxt b.pxo: the step table is the .pxt format.
TEST_P(ConvertRoundTrip, ShowPrintsTextThatConvertsBack) {
  const QByteArray& image = GetParam().image;
  const PexiloRun shown = RunPexilo({"show", Program("a.pxo", image)});
  ASSERT_EQ(shown.exitCode, 0) << shown.Err().toStdString();
  // show's output is written as a .pxt file, so convert reads it by its extension.
  const QString shownFile = Program("a.pxt", shown.out);
  const PexiloRun run = RunPexilo({"convert", shownFile, File("b.pxo")});
  ASSERT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(ReadBytes(File("b.pxo")), image);
}

// 0x00 to 0xC7 and 0x38 to 0xFF: every byte value, 0x0A, 0x0D and 0x1A among them.
INSTANTIATE_TEST_SUITE_P(Images, ConvertRoundTrip,
                         testing::Values(RoundTripCase{"Empty", {}},
                                         RoundTripCase{"OneByte", Bytes(0x0A, 1)},
                                         RoundTripCase{"HalfStepLast", kImage},
                                         RoundTripCase{"Bytes199", Bytes(0x01, 199)},
                                         RoundTripCase{"Bytes00ToC7", Bytes(0x00, 200)},
                                         RoundTripCase{"Bytes38ToFF", Bytes(0x38, 200)}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ProgramFormats, ConvertToStandardOutputWritesTextUnlessToSaysOtherwise) {
  const QString pxo = Program("a.pxo", kImage);
  // With no --to, standard output gets the .pxt text.
  EXPECT_EQ(RunPexilo({"convert", pxo, "-"}).out, kImageText);
  EXPECT_EQ(RunPexilo({"convert", pxo, "-", "--to", "hex"}).out, kImageHex);
}

TEST_F(ProgramFormats, FromOverridesTheExtension) {
  // Intel HEX under a name that says .pxo.
  const QString file = Program("looks-like.pxo", kImageHex);
  // --from wins over the .pxo extension, so the HEX text is read as HEX.
  const PexiloRun run = RunPexilo({"convert", file, File("out.pxo"), "--from", "hex"});
  ASSERT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(ReadBytes(File("out.pxo")), kImage);
}

class ShowFormat : public ProgramFormats, public testing::WithParamInterface<FormatCase> {};

TEST_P(ShowFormat, PrintsTheStepTable) {
  const FormatCase& c = GetParam();
  // Whatever the format of the file, show prints the same table.
  const PexiloRun run = RunPexilo({"show", Program(QStringLiteral("p.") + c.extension, c.content)});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(run.out, kImageText);
}

TEST_P(ShowFormat, ReadsStandardInputInTheFormatFromNames) {
  const FormatCase& c = GetParam();
  const PexiloRun run = RunPexiloFed(c.content, {"show", "-", "--from", c.extension});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(run.out, kImageText);
}

INSTANTIATE_TEST_SUITE_P(Formats, ShowFormat, testing::ValuesIn(kFormats), FormatName);

TEST_F(ProgramFormats, DiffComparesTheProgramsNotTheFiles) {
  const QString pxo = Program("a.pxo", kImage);
  const QString pxt = Program("a.pxt", kImageText);
  const QString hex = Program("a.hex", kImageHex);
  // Each format is paired with each other once; equal programs give exit 0 and print nothing.
  for (const auto& [first, second] : {std::pair{pxo, pxt}, {pxt, hex}, {hex, pxo}}) {
    SCOPED_TRACE((first + " " + second).toStdString());
    const PexiloRun run = RunPexilo({"diff", first, second});
    EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
  }
}

TEST_F(ProgramFormats, DiffAcrossFormatsNamesTheChangedStep) {
  QByteArray edited = kImageText;
  // Changes one byte of the step at PC 1 from 14 to 15.
  edited.replace("1     02    14", "1     02    15");
  const QString pxt = Program("b.pxt", edited);
  const QString hex = Program("a.hex", kImageHex);
  const PexiloRun run = RunPexilo({"diff", hex, pxt});
  EXPECT_EQ(run.exitCode, 1);
  // Expected: a header naming both files, then a single row with the PC, the first file's bytes
  // and the second's.
  const QStringList lines = run.Out().trimmed().split('\n');
  ASSERT_EQ(lines.size(), 2) << run.Out().toStdString();
  // simplified() collapses the column padding, so only the words are compared, not their
  // alignment.
  EXPECT_EQ(lines[0].simplified(), "# PC " + hex + " " + pxt);
  EXPECT_EQ(lines[1].simplified(), "1 02 14 02 15");
}

TEST_F(ProgramFormats, DiffReadsOneFileFromStandardInput) {
  QByteArray edited = kImageText;
  edited.replace("1     02    14", "1     02    15");
  const QString pxt = Program("b.pxt", edited);
  const PexiloRun run = RunPexiloFed(kImageText, {"diff", "-", pxt, "--from", "pxt"});
  EXPECT_EQ(run.exitCode, 1) << run.Err().toStdString();
  const QStringList lines = run.Out().trimmed().split('\n');
  ASSERT_EQ(lines.size(), 2) << run.Out().toStdString();
  // A program read from standard input is named <stdin> in the header.
  EXPECT_EQ(lines[0].simplified(), "# PC <stdin> " + pxt);
  EXPECT_EQ(lines[1].simplified(), "1 02 14 02 15");
}

// A malformed file: one message with the file, line and column, exit code 4, no byte to the
// device and no output file.
struct MalformedCase {
  const char* name;
  const char* file;  // "-": standard input, read with --from
  QByteArray content;
  const char* where;  // what follows the file's name in the message
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

class MalformedFile : public ProgramFormats, public testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedFile, IsRefusedWithItsPlaceBeforeAnyByteIsSent) {
  const MalformedCase& c = GetParam();
  // With "-" no file is made; the content is fed on standard input and named <stdin> in the
  // message.
  const bool stdIn = QString(c.file) == "-";
  const QString file = stdIn ? QStringLiteral("-") : Program(c.file, c.content);
  const QString shownName = stdIn ? QStringLiteral("<stdin>") : file;
  // A file with known bytes at the convert target shows whether a refused convert still wrote it.
  const QString out = Program("out.pxo", "keep");
  SimProcess sim;
  const QList<QStringList> commands{{"write", file, "-p", sim.PortPath()},
                                    {"verify", file, "-p", sim.PortPath()},
                                    {"show", file},
                                    {"convert", file, out}};
  // args is a copy, so appending --from for one command does not carry into the next.
  for (QStringList args : commands) {
    SCOPED_TRACE(args.join(' ').toStdString());
    if (stdIn)
      args << "--from"
           << "pxt";
    // Every command is fed the content; only the "-" case reads it.
    const PexiloRun run = RunPexiloFed(c.content, args);
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.Err(), "pexilo: " + shownName + c.where + "\n");
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
  }
  // The refused convert left its target as it was.
  EXPECT_EQ(ReadBytes(out), "keep");
  // Neither write nor verify sent the simulator a single byte.
  EXPECT_TRUE(sim.Received().isEmpty()) << sim.Received().toHex(' ').toStdString();
}

// Columns count from 1: in "1     02    1G" the G is column 14, and in the HEX record the checksum
// starts at column 24, after the colon and 22 digits of count, address, type and data.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFile,
    testing::Values(
        MalformedCase{"TextDigit", "bad.pxt", "# mine\n0     01    0A\n1     02    1G\n",
                      ":3:14: found 'G', expected a hexadecimal digit"},
        MalformedCase{"TextPcGap", "bad.pxt", "0     01    0A\n2     02    14\n",
                      ":2:1: found PC 2, expected PC 1"},
        MalformedCase{"TextOnStandardInput", "-", "0     01    0A\n1     0Z    14\n",
                      ":2:8: found 'Z', expected a hexadecimal digit"},
        MalformedCase{"HexChecksum", "bad.hex", ":07000000010A0214FF007F5B\n:00000001FF\n",
                      ":1:24: checksum is 5B, expected 5A"},
        MalformedCase{"HexNoEndRecord", "bad.hex", ":07000000010A0214FF007F5A\n",
                      ":2:1: found the end of the file, expected the end-of-file record "
                      ":00000001FF"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

}  // namespace
