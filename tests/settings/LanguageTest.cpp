// The language of the messages: which users read English, and the English they read.
#include <gtest/gtest.h>

#include <QTranslator>

#include "device/DeviceProtocol.h"
#include "program/ProgramFile.h"
#include "program/ProgramImage.h"
#include "settings/Language.h"
#include "settings/MemIniFile.h"

namespace {

using settings::MessageLanguage;

// Only the first entry decides; "C", "POSIX", an empty list and any German tag keep the source
// texts, and "dsb-DE" shows that the match is on the language, not the region.
TEST(MessageLanguage, GermanAndTheCLocaleKeepTheSourceTextsEveryOtherLanguageReadsEnglish) {
  const struct {
    QStringList uiLanguages;
    MessageLanguage language;
  } cases[] = {
      {{"C"}, MessageLanguage::Source},
      {{}, MessageLanguage::Source},
      {{"POSIX"}, MessageLanguage::Source},
      {{"de-DE", "de-Latn-DE", "de"}, MessageLanguage::Source},
      {{"de-AT"}, MessageLanguage::Source},
      {{"de", "en"}, MessageLanguage::Source},
      {{"en-US", "en-Latn-US", "en"}, MessageLanguage::English},
      {{"en-GB"}, MessageLanguage::English},
      {{"fr-FR", "fr"}, MessageLanguage::English},
      {{"fr", "de"}, MessageLanguage::English},  // the first language decides
      {{"dsb-DE"}, MessageLanguage::English},    // Lower Sorbian, spoken in Germany, is not German
  };
  // The joined list is printed so a failing case can be told apart.
  for (const auto& c : cases)
    EXPECT_EQ(settings::MessageLanguageFor(c.uiLanguages), c.language)
        << c.uiLanguages.join(',').toStdString();
}

// The English of every message, through the translation the programs install.
TEST(MessageLanguage, TheEnglishTranslationIsInstalledForOtherLanguagesOnly) {
  // A null result means no translator is installed, so the German source texts stay.
  EXPECT_EQ(settings::InstallMessageTranslation({"de-DE"}), nullptr);
  EXPECT_EQ(settings::InstallMessageTranslation({"C"}), nullptr);
  EXPECT_EQ(device::NoReplyText(), "Pexilo antwortet nicht!");

  // The translator is held in english for the rest of the test, so the texts below are read while
  // it is installed.
  const std::unique_ptr<QTranslator> english = settings::InstallMessageTranslation({"en-US"});
  ASSERT_NE(english, nullptr);
  const struct {
    QString text;
    const char* english;
  } cases[] = {
      {device::NoReplyText(), "Pexilo does not answer!"},
      {device::NoDataText(), "No data received!"},
      {program::ImageTooLongText(), "Record too large"},
      {program::InOutErrorText(ENOENT, "x.pxo"), "The specified file was not found"},
      {program::InOutErrorText(ENAMETOOLONG, "x.pxo"), "Invalid file name - x.pxo"},
      {program::InOutErrorText(EMFILE, "x.pxo"), "Too many open files"},
      {program::InOutErrorText(EACCES, "x.pxo"), "File access denied"},
      {program::InOutErrorText(ENOSPC, "x.pxo"), "I/O error 28"},
      {QString::fromStdString(settings::CreateErrorText("/x/terminal.ini", ENOENT)),
       "File \"/x/terminal.ini\" cannot be created. No such file or directory"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, c.english);
}

}  // namespace
