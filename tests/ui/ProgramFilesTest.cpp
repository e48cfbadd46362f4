#include <gtest/gtest.h>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include "program/ProgramImage.h"
#include "support/core/Printers.h"
#include "support/ui/ScriptedDialogs.h"
#include "ui/ComMainForm.h"
#include "ui/StringGrid.h"

namespace {

// Save and Load as the window runs them: dialogs answered by the test, errors shown.
class ProgramFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<ui::TForm1>(dialogs, dir.filePath("terminal.ini"));
    // A known image and table to compare against: Clear's 100 zero steps.
    form->Button8->click();
  }
  QString File(const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("p%1.pxo").arg(++files));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
  }
  void Load(const QString& path) {
    dialogs.openAnswers.push_back(path);
    form->Button6->click();
  }
  QStringList Row(int row) const {
    return {form->StringGrid1->Cell(0, row), form->StringGrid1->Cell(1, row),
            form->StringGrid1->Cell(2, row)};
  }

  QTemporaryDir dir;
  testsupport::ScriptedDialogs dialogs;
  std::unique_ptr<ui::TForm1> form;
  int files = 0;
};

TEST_F(ProgramFilesTest, LoadFillsTheStepsTheFileHolds) {
  struct Case {
    QByteArray bytes;
    QList<QStringList> rows;  // rows 1.. as expected afterwards
  };
  const Case cases[] = {
      {QByteArray("\x0D\x0A\x1A\x80", 4),
       {{"0", "0D", "0A"}, {"1", "1A", "80"}, {"2", "00", "00"}}},
      {QByteArray("\x01\x02\x03\x04\x05", 5),
       {{"0", "01", "02"}, {"1", "03", "04"}, {"2", "00", "00"}}},
      {QByteArray(), {{"0", "00", "00"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.toHex().toStdString());
    form->Button8->click();
    Load(File(c.bytes));
    EXPECT_EQ(form->Program().ProgramData.toLatin1(), c.bytes);
    EXPECT_EQ(form->Receiver().RxCount, c.bytes.size());
    for (int i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(Row(i + 1), c.rows[i]) << "row " << i + 1;
  }
  EXPECT_TRUE(dialogs.errorBoxes.isEmpty());
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());
  EXPECT_EQ(dialogs.fileFilters.last(), "Programmdateien | *.pxo");
}

TEST_F(ProgramFilesTest, SaveThenLoadKeepsEveryByteValue) {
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
    EXPECT_EQ(saved.size(), 128);
    form->Program().ProgramData.clear();
    Load(path);
    EXPECT_EQ(form->Program().ProgramData, image);
  }
}

TEST_F(ProgramFilesTest, AnOverlongFileIsRefusedKeepingTheImageAndTable) {
  Load(File(QByteArray(201, '\x11')));
  EXPECT_EQ(dialogs.errorBoxes, QStringList{"Datensatz zu groß"});
  EXPECT_EQ(form->Receiver().RxCount, 201);
  EXPECT_EQ(form->Program().ProgramData, QString(200, QChar(0)));
  EXPECT_EQ(Row(1), (QStringList{"0", "00", "00"}));

  dialogs.errorBoxes.clear();
  Load(File(QByteArray(200, '\x11')));
  EXPECT_TRUE(dialogs.errorBoxes.isEmpty());
  EXPECT_EQ(Row(100), (QStringList{"99", "11", "11"}));
}

TEST_F(ProgramFilesTest, CancelledDialogsChangeNothing) {
  const QString existing = File("keep");
  form->Receiver().RxCount = 7;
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
  const QString notAFolder = File("x");
  struct Case {
    std::function<void()> act;
    QString message;
  };
  const Case cases[] = {
      {[&] { Load(dir.filePath("missing.pxo")); }, "Die angegebene Datei wurde nicht gefunden."},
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
    EXPECT_EQ(dialogs.exceptionBoxes, QStringList{c.message});
    EXPECT_EQ(form->Program().ProgramData, QString(200, QChar(0)));
  }
}

}  // namespace
