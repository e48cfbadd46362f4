/*
 * Drives the window's program loading and saving end to end. Each test clicks the window's buttons
 * with file dialogs answered by ScriptedDialogs, then checks the image, the step table, the
 * receive count and the boxes the dialogs recorded. ProgramFilesTest clears the window in SetUp,
 * so every test starts from the 200-zero image. Its helpers chain together: File writes bytes
 * under a fresh name, and Load or Save queues a name as the dialog's answer before clicking.
 * DropTest reuses the fixture and sends drag-enter and drop events. It checks that a dropped file
 * loads as Load does and that boxes open only after the drop returns.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <optional>

#include "program/ProgramFormats.h"
#include "program/ProgramImage.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"
#include "support/ui/ScriptedDialogs.h"
#include "ui/ComMainForm.h"
#include "ui/StringGrid.h"

namespace {

using program::ProgramFormat;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Filter list expected in every open and save dialog; tests compare it with the lists
// ScriptedDialogs recorded.
const QStringList kFilters = {"Programmdateien | *.pxo", "Programmtext | *.pxt",
                              "Intel-HEX | *.hex"};

// Deterministic filler bytes: byte i is (i*37 + seed) mod 256, so Pattern(7, 11) starts 0x0B,
// 0x30, 0x55.
QByteArray Pattern(qsizetype size, int seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 37 + seed) & 0xFF);
  return bytes;
}

// One byte per value from first to last inclusive; ByteRange(0x00, 0xC7) and ByteRange(0x38, 0xFF)
// are both exactly 200 bytes long.
QByteArray ByteRange(int first, int last) {
  QByteArray bytes;
  for (int v = first; v <= last; ++v)
    bytes.append(static_cast<char>(v));
  return bytes;
}

// Lines "0 11 22" to "steps-1 11 22" of a program text.
QByteArray StepLines(int steps) {
  QByteArray text;
  // StepLines(3) gives lines numbered 0 to 2, so a text of n lines holds a 2n-byte image.
  for (int pc = 0; pc < steps; ++pc)
    text += QByteArray::number(pc) + " 11 22\n";
  return text;
}

// Save and Load as the window runs them: dialogs answered by the test, errors shown.
class ProgramFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ini path lies in the temporary directory, so settings the window writes go away with it.
    form = std::make_unique<ui::TForm1>(dialogs, dir.filePath("terminal.ini"));
    // A known image and table to compare against: Clear's 100 zero steps.
    form->Button8->click();
  }
  QString File(const QByteArray& bytes, const QString& extension = QStringLiteral("pxo")) {
    // The counter is bumped before use, so the first file is p1.pxo and each call gets a name no
    // earlier call used.
    const QString path = dir.filePath(QStringLiteral("p%1.%2").arg(++files).arg(extension));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
  }
  void Load(const QString& path) {
    // The answer is queued before the click because the open dialog takes its reply from
    // openAnswers while the button's handler runs.
    dialogs.openAnswers.push_back(path);
    form->Button6->click();
  }
  void Save(const QString& path) {
    // As in Load, the reply must be queued before the click that opens the save dialog.
    dialogs.saveAnswers.push_back(path);
    form->Button5->click();
  }
  QStringList Row(int row) const {
    // Columns 0 to 2 of one grid row as shown: the step number and its two hexadecimal bytes.
    return {form->StringGrid1->Cell(0, row), form->StringGrid1->Cell(1, row),
            form->StringGrid1->Cell(2, row)};
  }
  // Rows 1 to 100 as shown.
  QList<QStringList> Table() const {
    QList<QStringList> rows;
    for (int row = 1; row <= program::kMaxSteps; ++row)
      rows << Row(row);
    return rows;
  }
  // What the window holds of a program: image, hexadecimal form, table and count.
  struct Held {
    QString data, hex;
    QList<QStringList> table;
    quint16 rxCount;
    // The defaulted comparison checks all four members, so any change to image, hex form, table or
    // count fails a before-and-after check.
    bool operator==(const Held&) const = default;
  };
  Held Holding() const {
    return {form->Program().ProgramData, form->Program().ProgramHex, Table(),
            form->Receiver().RxCount};
  }
  // Rows 1 to 100 after Clear and then a load of image: its whole steps, zeros below them.
  static QList<QStringList> TableAfterClearAndLoad(const QByteArray& image) {
    QList<QStringList> rows;
    for (int step = 0; step < program::kMaxSteps; ++step) {
      // Only whole steps show. For a 7-byte image size()/2 is 3, so steps 0 to 2 carry bytes, and
      // step 3, the half step, shows 00 00 like the cleared rows below it.
      const bool shown = step < image.size() / 2;
      const auto hex = [&](int i) {
        // A one-byte mid turned to hex and upper case gives two digits such as 0D, the form the
        // grid shows.
        return shown ? QString::fromLatin1(image.mid(i, 1).toHex().toUpper()) : QString("00");
      };
      rows << QStringList{QString::number(step), hex(2 * step), hex(2 * step + 1)};
    }
    return rows;
  }

  // Removed with the fixture, together with every file the tests wrote into it.
  QTemporaryDir dir;
  testsupport::ScriptedDialogs dialogs;
  // Declared after dir and dialogs, so the form is destroyed before the dialogs and the directory
  // it was given.
  std::unique_ptr<ui::TForm1> form;
  // Counter behind File's unique names.
  int files = 0;
};

TEST_F(ProgramFilesTest, LoadFillsTheStepsTheFileHolds) {
  struct Case {
    QByteArray bytes;
    QList<QStringList> rows;  // rows 1.. as expected afterwards
  };
  // An odd length keeps its last byte in the image and the count but shows no half step: five
  // bytes fill the rows of steps 0 and 1 only.
  const Case cases[] = {
      {QByteArray("\x0D\x0A\x1A\x80", 4),
       {{"0", "0D", "0A"}, {"1", "1A", "80"}, {"2", "00", "00"}}},
      {QByteArray("\x01\x02\x03\x04\x05", 5),
       {{"0", "01", "02"}, {"1", "03", "04"}, {"2", "00", "00"}}},
      {QByteArray(), {{"0", "00", "00"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.toHex().toStdString());
    // Clear between cases, so rows left by an earlier, longer case cannot satisfy a later one.
    form->Button8->click();
    Load(File(c.bytes));
    EXPECT_EQ(form->Program().ProgramData.toLatin1(), c.bytes);
    // The count equals the file's length, which is 0 for the empty file.
    EXPECT_EQ(form->Receiver().RxCount, c.bytes.size());
    for (int i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(Row(i + 1), c.rows[i]) << "row " << i + 1;
  }
  EXPECT_TRUE(dialogs.errorBoxes.isEmpty());
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());
  // Only the last open dialog's filters are checked; every case opened one.
  EXPECT_EQ(dialogs.fileFilters.last(), kFilters);
}

// Save writes the format the name's extension asks for, with pexilo's writers; Load reads it
// back to the same image, table and count. Names that ask for no format are .pxo files.
TEST_F(ProgramFilesTest, EveryFormatRoundTripsThroughSaveAndLoad) {
  // Extension matching ignores case. A name with no extension, an unknown one, or .hex not in last
  // place falls back to .pxo.
  const struct {
    const char* name;
    ProgramFormat format;
  } files[] = {
      {"prog.pxo", ProgramFormat::Pxo},      {"prog.pxt", ProgramFormat::Text},
      {"prog.hex", ProgramFormat::IntelHex}, {"PROG.PXT", ProgramFormat::Text},
      {"prog.Hex", ProgramFormat::IntelHex}, {"prog", ProgramFormat::Pxo},
      {"prog.bin", ProgramFormat::Pxo},      {"prog.hex.pxo", ProgramFormat::Pxo},
  };
  // Lengths 0, 1, 7 and 200 cover an empty image, a lone half step, an odd length and a full one;
  // the two 200-byte ranges together span every byte value.
  const struct {
    const char* what;
    QByteArray bytes;
  } images[] = {
      {"no steps", {}},
      {"half a step", QByteArray::fromHex("7F")},
      {"three steps and a half", Pattern(7, 11)},
      {"byte values 00 to C7", ByteRange(0x00, 0xC7)},
      {"byte values 38 to FF", ByteRange(0x38, 0xFF)},
  };
  for (const auto& file : files) {
    for (const auto& image : images) {
      SCOPED_TRACE(std::string(file.name) + ", " + image.what);
      const QString path = dir.filePath(file.name);
      form->Program().Set(QString::fromLatin1(image.bytes));
      Save(path);
      // The file must equal the format encoder's output for the image, so Save chooses its writer
      // from the name alone.
      EXPECT_EQ(ReadBytes(path), program::EncodeProgram(image.bytes, file.format));

      // Clear first so the table can be compared with TableAfterClearAndLoad.
      form->Button8->click();
      // No image here has this length, so the check below proves that Load sets the count rather
      // than keeping it.
      form->Receiver().RxCount = 999;
      Load(path);
      EXPECT_EQ(form->Program().ProgramData.toLatin1(), image.bytes);
      EXPECT_EQ(form->Receiver().RxCount, image.bytes.size());
      EXPECT_EQ(Table(), TableAfterClearAndLoad(image.bytes));
    }
  }
  EXPECT_TRUE(dialogs.errorBoxes.isEmpty());
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());
  // Each of the 8 × 5 iterations opens a save and an open dialog, giving 80 filter lists, while
  // default extensions are recorded 40 times, once per iteration.
  EXPECT_EQ(dialogs.fileFilters,
            QList<QStringList>(2 * std::size(files) * std::size(images), kFilters));
  EXPECT_EQ(dialogs.defaultExtensions,
            QStringList(std::size(files) * std::size(images), QStringLiteral("pxo")));
}

// A malformed text file is refused whole with one box that names the line and the column, as
// pexilo names them; the window keeps what it held.
TEST_F(ProgramFilesTest, AMalformedTextFileGivesOneBoxAndChangesNothing) {
  const struct {
    const char* what;
    const char* extension;
    QByteArray text;
    const char* message;  // after the file's path
  } cases[] = {
      {"no hexadecimal digit", "pxt", "# blink\n0     01    0A\n1     G2    14\n",
       ":3:7: found 'G', expected a hexadecimal digit"},
      {"a gap in the PCs", "pxt", "0 01 0A\n2 02 14\n", ":2:1: found PC 2, expected PC 1"},
      {"a step after a half step", "pxt", "0 01 0A\n1 02\n2 03 04\n",
       ":3:1: found PC 2, expected no step after the half step PC 1"},
      {"a column too many", "pxt", "0 01 0A 0B\n",
       ":1:9: found '0', expected the end of the line after Adr"},
      {"Code missing", "PXT", "0 01 0A\r\n1\r\n",
       ":2:2: found end of line, expected Code as two hexadecimal digits"},
      {"no ASCII after a byte-order mark", "pxt",
       "\xEF\xBB\xBF"
       "0 01 \xC3\xA4\n",
       ":1:6: found byte 0xC3, expected a hexadecimal digit"},
      {"a wrong checksum", "hex", ":0100000001FF\n:00000001FF\n",
       ":1:12: checksum is FF, expected FE"},
      {"no end-of-file record", "hex", ":0100000001FE\n",
       ":2:1: found the end of the file, expected the end-of-file record :00000001FF"},
      {"a gap in the addresses", "hex", ":0100020003FA\n:0100000001FE\n:00000001FF\n",
       ":1:4: found data at address 0002 but none at 0001, expected contiguous data from "
       "address 0000"},
      {"an address twice", "HEX", ":020000000102FB\n:0100010003FB\n:00000001FF\n",
       ":2:4: found address 0001 a second time (first on line 1), expected each address once"},
      {"a start address record", "hex", ":0400000500000000F7\n:00000001FF\n",
       ":1:8: found a start linear address record (type 05), expected only data (00) and "
       "end-of-file (01) records"},
      {"a base address other than 0", "hex", ":020000040001F9\n:00000001FF\n",
       ":1:10: found extended linear address 0001, expected 0000 (the image lies at addresses "
       "0000 to 00C7)"},
      {"no colon", "hex", "0100000001FE\n", ":1:1: found '0', expected ':' starting a record"},
      {"a record after the end", "hex", ":00000001FF\n:0100000001FE\n",
       ":2:1: found a record after the end-of-file record on line 1, expected the end of the "
       "file"},
      // A whole-file problem has no line to name.
      {"more than 1 MiB", "pxt", QByteArray(program::kMaxProgramTextBytes + 1, '\n'),
       ": found more than 1048576 bytes, expected a program text of at most 1 MiB"},
  };
  // A non-zero six-byte image with count 6 makes before differ from the cleared state, so a
  // refused load that cleared or reset anything would show.
  Load(File(QByteArray::fromHex("010A0214FF00")));
  const Held before = Holding();
  ASSERT_EQ(before.rxCount, 6);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.errorBoxes.clear();
    const QString path = File(c.text, QString::fromLatin1(c.extension));
    Load(path);
    // Exactly one box: the path followed by the parser's message. The whole-file case's message
    // starts with a colon and a space, where the others carry a line and a column.
    EXPECT_EQ(dialogs.errorBoxes, QStringList{path + QString::fromUtf8(c.message)});
    EXPECT_TRUE(Holding() == before);
  }
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());
}

// An image over 200 bytes in a text file gets the box a long .pxo file gets, and nothing of
// it is taken; the count stays too, since the file's length says nothing of the image's.
TEST_F(ProgramFilesTest, AnOverlongImageInATextFileIsRefusedAsAnOverlongPxoIs) {
  // 101 steps are 202 bytes and 100 and a half steps are 201, each past the 200-byte limit. The
  // hex cases reach it by address: a byte at 00C8, alone or after one at 00C7, lies past 00C7.
  const struct {
    const char* what;
    const char* extension;
    QByteArray text;
  } cases[] = {
      {"101 steps", "pxt", StepLines(101)},
      {"100 steps and a half", "pxt", StepLines(100) + "100 33\n"},
      {"a record past address 00C7", "hex", ":0100C800AA8D\n:00000001FF\n"},
      {"a record across address 00C7", "hex", ":0200C700AAAAE3\n:00000001FF\n"},
  };
  // A known non-zero state, so any refused case that altered image, table or count fails the
  // comparison.
  Load(File(QByteArray::fromHex("010A0214FF00")));
  const Held before = Holding();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.errorBoxes.clear();
    Load(File(c.text, QString::fromLatin1(c.extension)));
    EXPECT_EQ(dialogs.errorBoxes, QStringList{"Datensatz zu groß"});
    EXPECT_TRUE(Holding() == before);
  }
  // The largest image is taken.
  Load(File(StepLines(100), "pxt"));
  // The list still holds only the last case's box, so the 200-byte load opened none; its last step
  // lands in row 100 as step 99.
  EXPECT_EQ(dialogs.errorBoxes.size(), 1);
  EXPECT_EQ(Row(100), (QStringList{"99", "11", "22"}));
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());
}

TEST_F(ProgramFilesTest, SaveThenLoadKeepsEveryByteValue) {
  // Two runs of 128 characters cover code points 0 to 255 between them.
  for (int half = 0; half < 2; ++half) {
    QString image;
    for (int i = 0; i < 128; ++i)
      image += QChar(half * 128 + i);
    form->Program().ProgramData = image;
    const QString path = dir.filePath("all.pxo");
    dialogs.saveAnswers.push_back(path);
    form->Button5->click();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // 128 characters saved as 128 bytes shows that each code point is written as a single byte.
    EXPECT_EQ(saved.size(), 128);
    // Emptied so the comparison after Load can only pass if the file was read back.
    form->Program().ProgramData.clear();
    Load(path);
    EXPECT_EQ(form->Program().ProgramData, image);
  }
}

TEST_F(ProgramFilesTest, AnOverlongFileIsRefusedKeepingTheImageAndTable) {
  // 201 bytes is one past the limit. The box appears and the count follows the file's length, yet
  // the image and table keep Clear's zeros.
  Load(File(QByteArray(201, '\x11')));
  EXPECT_EQ(dialogs.errorBoxes, QStringList{"Datensatz zu groß"});
  EXPECT_EQ(form->Receiver().RxCount, 201);
  EXPECT_EQ(form->Program().ProgramData, QString(200, QChar(0)));
  EXPECT_EQ(Row(1), (QStringList{"0", "00", "00"}));

  dialogs.errorBoxes.clear();
  // 200 bytes are taken whole, filling row 100 as step 99.
  Load(File(QByteArray(200, '\x11')));
  EXPECT_TRUE(dialogs.errorBoxes.isEmpty());
  EXPECT_EQ(Row(100), (QStringList{"99", "11", "11"}));
}

TEST_F(ProgramFilesTest, CancelledDialogsChangeNothing) {
  const QString existing = File("keep");
  form->Receiver().RxCount = 7;
  // nullopt answers cancel the save and open dialogs; neither may touch the existing file, the
  // image or the count.
  dialogs.saveAnswers.push_back(std::nullopt);
  form->Button5->click();
  dialogs.openAnswers.push_back(std::nullopt);
  form->Button6->click();
  QFile f(existing);
  f.open(QIODevice::ReadOnly);
  EXPECT_EQ(f.readAll(), "keep");
  EXPECT_EQ(form->Program().ProgramData, QString(200, QChar(0)));
  EXPECT_EQ(form->Receiver().RxCount, 7);
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());
}

TEST_F(ProgramFilesTest, FileErrorsReachTheExceptionDialogWithTheImageKept) {
  // A plain file, so any path beneath it names a folder that cannot exist.
  const QString notAFolder = File("x");
  struct Case {
    std::function<void()> act;
    QString message;
  };
  // A directory with a program extension, which both Load and Save must refuse.
  QDir(dir.path()).mkdir("folder.pxt");
  const Case cases[] = {
      {[&] { Load(dir.filePath("missing.pxo")); }, "Die angegebene Datei wurde nicht gefunden."},
      {[&] { Load(dir.filePath("missing.pxt")); }, "Die angegebene Datei wurde nicht gefunden."},
      {[&] { Load(dir.filePath("missing.hex")); }, "Die angegebene Datei wurde nicht gefunden."},
      {[&] { Load(dir.filePath("folder.pxt")); }, "Dateizugriff verweigert."},
      {[&] { Save(dir.filePath("folder.pxt")); }, "Dateizugriff verweigert."},
      {[&] { Save(notAFolder + "/p.hex"); }, "Ungültiger Dateiname - " + notAFolder + "/p.hex."},
      {[&] {
         dialogs.saveAnswers.push_back(notAFolder + "/p.pxo");
         form->Button5->click();
       },
       "Ungültiger Dateiname - " + notAFolder + "/p.pxo."},
      {[&] { Load(dir.filePath(QString(260, 'n'))); },
       "Ungültiger Dateiname - " + dir.filePath(QString(260, 'n')) + "."},
  };
  for (const Case& c : cases) {
    dialogs.exceptionBoxes.clear();
    c.act();
    // Each failure opens exactly one exception box with that message, and the image stays the 200
    // zeros SetUp left.
    EXPECT_EQ(dialogs.exceptionBoxes, QStringList{c.message});
    EXPECT_EQ(form->Program().ProgramData, QString(200, QChar(0)));
  }
}

// Drops onto the window, as Qt delivers them: a drag entering, then the drop.
class DropTest : public ProgramFilesTest {
 protected:
  struct Answer {
    Qt::DropAction proposed;
    bool enterAccepted, dropAccepted;
    Qt::DropAction enterAction, dropAction;
  };
  Answer Drop(const QMimeData& data, Qt::DropActions actions, Qt::KeyboardModifiers keys) {
    // sendEvent hands both events straight to the form, whatever widget lies at this point.
    const QPoint at = form->rect().center();
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, keys);
    // Read before sending, so it is what Qt proposes from the allowed actions and keys, not
    // anything the handler set.
    const Qt::DropAction proposed = enter.proposedAction();
    QApplication::sendEvent(form.get(), &enter);
    QDropEvent drop(at, actions, &data, Qt::LeftButton, keys);
    // Raised only while the drop is being handled, so the box callbacks can tell whether a box
    // opened from within the drop.
    insideDrop = true;
    QApplication::sendEvent(form.get(), &drop);
    insideDrop = false;
    // The load runs once the drop has been answered.
    QCoreApplication::processEvents();
    // Acceptance and actions are read after handling, as the form left them on each event.
    return {proposed, enter.isAccepted(), drop.isAccepted(), enter.dropAction(), drop.dropAction()};
  }
  static std::unique_ptr<QMimeData> Urls(const QList<QUrl>& urls) {
    // The caller owns the data and must keep it alive across Drop, since the events hold only its
    // address.
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
  }
  static std::unique_ptr<QMimeData> Files(const QStringList& paths) {
    QList<QUrl> urls;
    // fromLocalFile percent-encodes characters such as space, '#' and '%', so the drop handler
    // must decode the URL to reach the file.
    for (const QString& path : paths)
      urls << QUrl::fromLocalFile(path);
    return Urls(urls);
  }

  // Set by Drop and read by the box callbacks, all on the test thread.
  bool insideDrop = false;
};

TEST_F(DropTest, OneProgramFileLoadsAsLoadDoesAndAnythingElseIsRefused) {
  // Five bytes, so the image ends in a half step.
  const QByteArray image = QByteArray::fromHex("0D0A1A80FF");
  const QString pxo = File(image, "pxo");
  const QString pxt = File(program::EncodeProgram(image, ProgramFormat::Text), "pxt");
  // Spaces, '#' and '%20' in the name make its file URL differ from the plain path.
  const QString hex = dir.filePath("my prog #1 %20.hex");
  WriteBytes(hex, program::EncodeProgram(image, ProgramFormat::IntelHex));
  const QString malformed = File("0 01 0A\n2 02 14\n", "pxt");
  const QString overlong = File(StepLines(101), "pxt");
  const QString folder = dir.filePath("folder.pxo");
  QDir(dir.path()).mkdir("folder.pxo");
  // A link whose name carries a program extension while it points at a folder.
  const QString folderLink = dir.filePath("link.pxt");
  QFile::link(folder, folderLink);
  const Qt::DropActions copyOrMove = Qt::CopyAction | Qt::MoveAction;

  struct Case {
    const char* what;
    std::function<std::unique_ptr<QMimeData>()> data;
    Qt::DropActions actions;
    bool accepted;
    std::optional<QByteArray> loaded;  // nullopt: the image stays
    QStringList errorBoxes, exceptionBoxes;
    // Held while dropping; Shift asks to move.
    Qt::KeyboardModifiers keys = Qt::NoModifier;
  };
  // Accepted cases load or fail after the drop. Refused ones are already refused at drag-enter and
  // leave image, count and boxes alone.
  const Case cases[] = {
      {"a .pxo file", [&] { return Files({pxo}); }, Qt::CopyAction, true, image, {}, {}},
      {"a .pxt file", [&] { return Files({pxt}); }, copyOrMove, true, image, {}, {}},
      {"a .hex file whose name a URL escapes, dropped to be moved",
       [&] { return Files({hex}); },
       copyOrMove,
       true,
       image,
       {},
       {},
       Qt::ShiftModifier},
      {"a malformed .pxt file",
       [&] { return Files({malformed}); },
       copyOrMove,
       true,
       std::nullopt,
       {malformed + ":2:1: found PC 2, expected PC 1"},
       {}},
      {"an overlong .pxt file",
       [&] { return Files({overlong}); },
       copyOrMove,
       true,
       std::nullopt,
       {"Datensatz zu groß"},
       {}},
      {"a file that has gone",
       [&] { return Files({dir.filePath("gone.hex")}); },
       copyOrMove,
       true,
       std::nullopt,
       {},
       {"Die angegebene Datei wurde nicht gefunden."}},
      {"two files",
       [&] {
         return Files({pxo, pxt});
       },
       copyOrMove,
       false,
       std::nullopt,
       {},
       {}},
      {"a folder", [&] { return Files({folder}); }, copyOrMove, false, std::nullopt, {}, {}},
      {"a link to a folder",
       [&] { return Files({folderLink}); },
       copyOrMove,
       false,
       std::nullopt,
       {},
       {}},
      {"no URL", [&] { return Files({}); }, copyOrMove, false, std::nullopt, {}, {}},
      {"a URL of another scheme",
       [&] { return Urls({QUrl("http://127.0.0.1/p.pxo")}); },
       copyOrMove,
       false,
       std::nullopt,
       {},
       {}},
      {"text naming a file",
       [&] {
         auto data = std::make_unique<QMimeData>();
         data->setText(pxo);
         return data;
       },
       copyOrMove,
       false,
       std::nullopt,
       {},
       {}},
      {"a file that may only be moved",
       [&] { return Files({pxo}); },
       Qt::MoveAction,
       false,
       std::nullopt,
       {},
       {}},
      {"a file that may only be linked",
       [&] { return Files({pxo}); },
       Qt::LinkAction,
       false,
       std::nullopt,
       {},
       {}},
  };
  // These callbacks run while a box is open and record whether that happened inside the drop
  // handler.
  bool boxInsideDrop = false;
  dialogs.whileErrorBoxOpen = [&](const QString&) { boxInsideDrop |= insideDrop; };
  dialogs.whileExceptionBoxOpen = [&](const QString&) { boxInsideDrop |= insideDrop; };
  EXPECT_TRUE(form->acceptDrops());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form->Button8->click();
    // Count 7 matches no loaded length, so a refused drop that touched it shows in Holding.
    form->Receiver().RxCount = 7;
    dialogs.errorBoxes.clear();
    dialogs.exceptionBoxes.clear();
    const Held before = Holding();

    const std::unique_ptr<QMimeData> data = c.data();
    const Answer answer = Drop(*data, c.actions, c.keys);
    // With Shift held, Qt proposes a move; asserting this makes the copy checks below meaningful.
    if (c.keys & Qt::ShiftModifier) {
      ASSERT_EQ(answer.proposed, Qt::MoveAction);
    }
    EXPECT_EQ(answer.enterAccepted, c.accepted);
    EXPECT_EQ(answer.dropAccepted, c.accepted);
    if (c.accepted) {
      // The file is copied, never moved: its source must not delete it.
      EXPECT_EQ(answer.enterAction, Qt::CopyAction);
      EXPECT_EQ(answer.dropAction, Qt::CopyAction);
    }
    if (c.loaded) {
      EXPECT_EQ(form->Program().ProgramData.toLatin1(), *c.loaded);
      EXPECT_EQ(form->Receiver().RxCount, c.loaded->size());
      EXPECT_EQ(Table(), TableAfterClearAndLoad(*c.loaded));
    } else {
      EXPECT_TRUE(Holding() == before);
    }
    EXPECT_EQ(dialogs.errorBoxes, c.errorBoxes);
    EXPECT_EQ(dialogs.exceptionBoxes, c.exceptionBoxes);
  }
  // A box held open inside the drop would hold the dragging program too.
  EXPECT_FALSE(boxInsideDrop);
  // Drops never open a file dialog, so no filter list was recorded.
  EXPECT_TRUE(dialogs.fileFilters.isEmpty());
  // The three readable sources survive, including the one dropped with a move proposed.
  for (const QString& kept : {pxo, pxt, hex})
    EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
}

// Qt hands a drop to the widget under it, or to the nearest one above that takes drops: no
// control of the window may take them for itself.
TEST_F(DropTest, DropsAnywhereOnTheWindowReachIt) {
  // Widgets report themselves visible only once the window is shown, and childAt would not find
  // hidden ones.
  form->show();
  const QList<QWidget*> children = form->findChildren<QWidget*>();
  ASSERT_FALSE(children.isEmpty());
  for (QWidget* child : children) {
    if (!child->isVisible())
      continue;
    SCOPED_TRACE(child->metaObject()->className() + (" " + child->objectName().toStdString()));
    // childAt gives the topmost widget at the centre of this child; climbing its parents from
    // there mirrors how Qt looks for a drop target.
    QWidget* target = form->childAt(child->mapTo(form.get(), child->rect().center()));
    while (target != nullptr && !target->acceptDrops() && !target->isWindow())
      target = target->parentWidget();
    // The first ancestor that takes drops, or the window itself, must be the form.
    EXPECT_EQ(target, form.get());
  }
}

}  // namespace
