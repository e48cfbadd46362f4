#pragma once

#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <memory>

// The language of the program's messages. Their source texts are the system's own (German
// where the device's and the files' messages are German); users of any language but German
// read them in English.
namespace settings {

// The translation context of the messages.
inline constexpr char kMessageContext[] = "Messages";

enum class MessageLanguage { Source, English };

// By the first of the user's languages (as QLocale::uiLanguages() gives them, from LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG): German and the C/POSIX locale keep the source texts, every
// other language reads English.
MessageLanguage MessageLanguageFor(const QStringList& uiLanguages);

// Installs the English messages into the application when the languages ask for them. The
// translator returned must outlive their use; null when none was needed.
std::unique_ptr<QTranslator> InstallMessageTranslation(
    const QStringList& uiLanguages = QLocale::system().uiLanguages());

}  // namespace settings
