/*
 * Picks the message language from the user's first UI language and, for English, installs the
 * built-in English translation. InstallMessageTranslation decides through MessageLanguageFor and
 * hands the translator to the caller, who must keep it alive.
 */
#include "settings/Language.h"

#include <QCoreApplication>
#include <QTranslator>

namespace settings {

MessageLanguage MessageLanguageFor(const QStringList& uiLanguages) {
  // An empty list yields an empty string here, which keeps the source texts.
  const QString first = uiLanguages.value(0);
  if (first.isEmpty() || first == QLatin1String("C") || first == QLatin1String("POSIX") ||
      first == QLatin1String("de") || first.startsWith(QLatin1String("de-")))
    return MessageLanguage::Source;
  return MessageLanguage::English;
}

std::unique_ptr<QTranslator> InstallMessageTranslation(const QStringList& uiLanguages) {
  if (MessageLanguageFor(uiLanguages) != MessageLanguage::English)
    return nullptr;
  auto translator = std::make_unique<QTranslator>();
  // Built into the program (settings/translations), so it cannot go missing.
  if (!translator->load(QStringLiteral(":/i18n/pexilo_en.qm")) ||
      !QCoreApplication::installTranslator(translator.get()))
    return nullptr;
  return translator;
}

}  // namespace settings
