// pexilo's messages in the user's language: the source texts for German and the C locale,
// English for every other language.
#include <gtest/gtest.h>

#include "PexiloRun.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::PexiloRun;
using testsupport::RunPexilo;
using testsupport::SimProcess;

// Every case runs info against a simulator started with --silent, so each run ends with exit code
// 1 and the device's "does not answer" message, in the language the case's environment picks.
TEST(CliLanguage, TheDevicesMessagesFollowTheUsersLanguage) {
  SimProcess sim({"--silent"});
  // The last two cases expect LC_MESSAGES to win over LANG, and LANGUAGE=en to win over a German
  // LANG.
  const struct {
    QStringList environment;  // what the user's session sets
    const char* message;
  } cases[] = {
      {{"LC_ALL=C.UTF-8"}, "Pexilo antwortet nicht!"},
      {{"LANG=de_DE.UTF-8"}, "Pexilo antwortet nicht!"},
      {{"LANG=en_US.UTF-8"}, "Pexilo does not answer!"},
      {{"LANG=fr_FR.UTF-8"}, "Pexilo does not answer!"},
      {{"LANG=en_US.UTF-8", "LC_MESSAGES=de_DE.UTF-8"}, "Pexilo antwortet nicht!"},
      {{"LANG=de_DE.UTF-8", "LANGUAGE=en"}, "Pexilo does not answer!"},
  };
  for (const auto& c : cases) {
    QProcessEnvironment env = testsupport::PexiloEnvironment();
    // All four locale variables are removed first, so the machine's own session cannot choose the
    // language and only the case's settings count.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
      env.remove(QString::fromLatin1(name));
    // Each setting is split at its first '=': "LC_MESSAGES=de_DE.UTF-8" gives the name LC_MESSAGES
    // and the value de_DE.UTF-8.
    for (const QString& setting : c.environment)
      env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    const PexiloRun run = RunPexilo({"info", "-p", sim.PortPath()}, 20000, env);
    EXPECT_EQ(run.exitCode, 1) << c.environment.join(' ').toStdString();
    EXPECT_TRUE(run.Err().contains(QString::fromUtf8(c.message)))
        << c.environment.join(' ').toStdString() << "\n"
        << run.Err().toStdString();
  }
}

}  // namespace
