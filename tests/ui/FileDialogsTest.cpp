#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "program/ProgramFormats.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"
#include "ui/ComMainForm.h"
#include "ui/UserDialogs.h"

namespace {

using program::ProgramFormat;
using testsupport::ReadBytes;

// Save and Load through Qt's own file dialogs, answered through their widgets as a user would.
class FileDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<ui::TForm1>(dialogs, dir.filePath("terminal.ini"));
    form->show();
  }
  // Clicks button; answer plays the user in the file dialog it opens.
  void Click(QPushButton* button, std::function<void(QFileDialog&)> answer) {
    bool answered = false;
    QTimer::singleShot(0, form.get(), [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      answered = dialog != nullptr;
      if (dialog != nullptr)
        answer(*dialog);
    });
    button->click();
    EXPECT_TRUE(answered) << "no file dialog was open";
  }
  // Picks a file type in the dialog's list by the keyboard.
  static void ChooseType(QFileDialog& dialog, int index) {
    auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    types->setFocus();
    while (types->currentIndex() < index)
      QTest::keyClick(types, Qt::Key_Down);
  }
  // Types name into the dialog's name field and confirms.
  static void Enter(QFileDialog& dialog, const QString& name) {
    auto* field = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(field, nullptr);
    field->setText(name);
    QTest::keyClick(field, Qt::Key_Return);
  }

  QTemporaryDir dir;
  ui::QtUserDialogs dialogs;
  std::unique_ptr<ui::TForm1> form;
};

const QStringList kShownFilters = {"Programmdateien (*.pxo)", "Programmtext (*.pxt)",
                                   "Intel-HEX (*.hex)"};

// The dialogs start with the .pxo type; a name typed bare takes the chosen type's extension,
// and the extension, not the type, decides the format.
TEST_F(FileDialogsTest, SaveAndLoadOfferEveryFormatAndTheNameDecides) {
  const struct {
    int type;  // index into the dialog's list of file types
    const char* typed;
    const char* saved;
    ProgramFormat format;
  } cases[] = {
      {0, "a", "a.pxo", ProgramFormat::Pxo},      {1, "b", "b.pxt", ProgramFormat::Text},
      {2, "c", "c.hex", ProgramFormat::IntelHex}, {0, "d.hex", "d.hex", ProgramFormat::IntelHex},
      {2, "e.pxt", "e.pxt", ProgramFormat::Text},
  };
  const QByteArray image = QByteArray::fromHex("010A0214FF00");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    form->Program().Set(QString::fromLatin1(image));
    QStringList saveFilters;
    QString firstType;
    QString firstSuffix;
    Click(form->Button5, [&](QFileDialog& dialog) {
      saveFilters = dialog.nameFilters();
      firstType = dialog.selectedNameFilter();
      firstSuffix = dialog.defaultSuffix();
      dialog.setDirectory(dir.path());
      ChooseType(dialog, c.type);
      Enter(dialog, QString::fromLatin1(c.typed));
    });
    EXPECT_EQ(saveFilters, kShownFilters);
    EXPECT_EQ(firstType, kShownFilters.front());
    EXPECT_EQ(firstSuffix, "pxo");
    const QString saved = dir.filePath(QString::fromLatin1(c.saved));
    EXPECT_EQ(ReadBytes(saved), program::EncodeProgram(image, c.format));

    form->Button8->click();
    QStringList openFilters;
    Click(form->Button6, [&](QFileDialog& dialog) {
      openFilters = dialog.nameFilters();
      firstType = dialog.selectedNameFilter();
      dialog.setDirectory(dir.path());
      Enter(dialog, QString::fromLatin1(c.saved));
    });
    EXPECT_EQ(openFilters, kShownFilters);
    EXPECT_EQ(firstType, kShownFilters.front());
    EXPECT_EQ(form->Program().ProgramData.toLatin1(), image);
  }
}

TEST(FilterExtension, NamesTheExtensionOfASinglePattern) {
  const struct {
    const char* filter;
    const char* extension;
  } cases[] = {
      {"Programmtext | *.pxt", "pxt"}, {"*.hex", "hex"},    {"Alle Dateien | *", ""},
      {"Bilder | *.png *.jpg", ""},    {"Daten | *.*", ""}, {"Name | prog.pxo", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::FilterExtension(c.filter), c.extension) << c.filter;
}

}  // namespace
