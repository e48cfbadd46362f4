// The committed seed corpus of every fuzz target, replayed as ordinary tests: each file must
// pass its target's checks.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "FuzzSupport.h"

namespace {

// One parameter of the suite: a seed folder's name and the target that each of its files is fed
// to; the target returns 0, and a broken property aborts the process instead.
struct Target {
  const char* corpus;  // folder under corpus/
  int (*run)(const std::uint8_t*, std::size_t);
};
// gtest uses this to print a parameter in failure messages, showing the folder name rather than
// raw bytes.
void PrintTo(const Target& target, std::ostream* os) {
  *os << target.corpus;
}

class CorpusReplay : public ::testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryFilePassesTheTargetsChecks) {
  // The corpus root is fixed when the tests are built, e.g. PEXILO_FUZZ_CORPUS_DIR "/ini".
  const QDir folder(QStringLiteral(PEXILO_FUZZ_CORPUS_DIR "/") + QLatin1String(GetParam().corpus));
  // Sorted by name so every run replays the seeds in the same order; subfolders are skipped.
  const QStringList files = folder.entryList(QDir::Files, QDir::Name);
  // A missing or empty folder fails the test, so a mistyped folder name cannot pass by replaying
  // nothing.
  ASSERT_FALSE(files.isEmpty()) << "no seeds in " << folder.path().toStdString();
  for (const QString& name : files) {
    SCOPED_TRACE(name.toStdString());
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(GetParam().run(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                             std::size_t(bytes.size())),
              0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay,
                         ::testing::Values(Target{"ini", fuzztargets::IniFile},
                                           Target{"terminal_ini", fuzztargets::TerminalIni},
                                           Target{"program_file", fuzztargets::ProgramFile},
                                           Target{"setting_texts", fuzztargets::SettingTexts},
                                           Target{"program_text", fuzztargets::ProgramText},
                                           Target{"intel_hex", fuzztargets::IntelHex},
                                           Target{"rfc2217_decoder", fuzztargets::Rfc2217Decoder},
                                           Target{"replay_log", fuzztargets::ReplayLog}),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           // The folder name becomes the test's suffix, e.g.
                           // Targets/CorpusReplay.EveryFilePassesTheTargetsChecks/ini, so every
                           // name must contain only letters, digits and underscores.
                           return std::string(info.param.corpus);
                         });

}  // namespace
