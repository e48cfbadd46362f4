// Where terminal.ini lives: beside a portable program, in the user's configuration folder for
// an installed one; and the folder made at the close.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "settings/MemIniFile.h"
#include "settings/PortSettingsFile.h"
#include "settings/SettingsLocation.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"

using namespace settings;
using testsupport::WriteBytes;

namespace {

enum class Beside { Nothing, File, DanglingLink };
// Where the system prefix lies: none holds the program's folder (a folder whose name begins
// like the program's folder's is no prefix of it), the test folder holding it, or a link to
// that folder.
enum class Prefix { None, Parent, LinkToParent };
enum class Expected { Beside, XdgConfigHome, HomeConfig };

struct LocationCase {
  const char* name;
  bool programFolderWritable;
  Beside beside;
  const char* xdgConfigHome;  // relative to the test folder when it begins without '/'
  Prefix prefix;
  Expected expected;
};

const LocationCase kLocationCases[] = {
    {"portable folder, no file", true, Beside::Nothing, "/xdg", Prefix::None, Expected::Beside},
    {"portable folder with a file", true, Beside::File, "/xdg", Prefix::None, Expected::Beside},
    {"read-only folder with a file", false, Beside::File, "/xdg", Prefix::None, Expected::Beside},
    {"read-only folder with a link to nothing", false, Beside::DanglingLink, "/xdg", Prefix::None,
     Expected::Beside},
    {"read-only folder, no file", false, Beside::Nothing, "/xdg", Prefix::None,
     Expected::XdgConfigHome},
    {"read-only folder, XDG_CONFIG_HOME unset", false, Beside::Nothing, "", Prefix::None,
     Expected::HomeConfig},
    {"read-only folder, XDG_CONFIG_HOME relative", false, Beside::Nothing, "xdg", Prefix::None,
     Expected::HomeConfig},
    // Installed: per user, whoever runs it (root may write into the folder) and whatever an
    // earlier run left beside it.
    {"installed, writable folder, no file", true, Beside::Nothing, "/xdg", Prefix::Parent,
     Expected::XdgConfigHome},
    {"installed, writable folder with a file", true, Beside::File, "/xdg", Prefix::Parent,
     Expected::XdgConfigHome},
    {"installed, read-only folder with a file", false, Beside::File, "/xdg", Prefix::Parent,
     Expected::XdgConfigHome},
    {"installed, a link to nothing beside", false, Beside::DanglingLink, "/xdg", Prefix::Parent,
     Expected::XdgConfigHome},
    {"installed, XDG_CONFIG_HOME unset", true, Beside::Nothing, "", Prefix::Parent,
     Expected::HomeConfig},
    {"installed under a prefix that is a link", true, Beside::File, "/xdg", Prefix::LinkToParent,
     Expected::XdgConfigHome},
};

TEST(SettingsFileLocation, ChoosesBesideTheProgramOrTheUsersConfigFolder) {
  for (const LocationCase& c : kLocationCases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    // The program's folder as the system names it, as the running program learns it.
    const QDir dir(QFileInfo(temporary.path()).canonicalFilePath());
    const QString program = dir.filePath("program");
    ASSERT_TRUE(QDir().mkpath(program));
    const QString beside = QDir(program).filePath("terminal.ini");
    if (c.beside == Beside::File)
      WriteBytes(beside, "[ComPort]\r\n");
    if (c.beside == Beside::DanglingLink) {
      ASSERT_TRUE(QFile::link(dir.filePath("gone.ini"), beside));
    }

    QStringList askedAbout;
    LocationEnvironment env;
    env.isWritableDir = [&](const QString& folder) {
      askedAbout << folder;
      return c.programFolderWritable;
    };
    env.configHome = c.xdgConfigHome[0] == '/' ? dir.path() + QString::fromUtf8(c.xdgConfigHome)
                                               : QString::fromUtf8(c.xdgConfigHome);
    env.home = dir.filePath("home");
    switch (c.prefix) {
      case Prefix::None:
        env.systemPrefixes = {dir.filePath("prog")};
        break;
      case Prefix::Parent:
        env.systemPrefixes = {dir.path()};
        break;
      case Prefix::LinkToParent:
        ASSERT_TRUE(QFile::link(dir.path(), dir.filePath("linked")));
        env.systemPrefixes = {dir.filePath("linked")};
        break;
    }

    const QString expected = c.expected == Expected::Beside ? beside
                             : c.expected == Expected::XdgConfigHome
                                 ? dir.filePath("xdg/pexilo-commander/terminal.ini")
                                 : dir.filePath("home/.config/pexilo-commander/terminal.ini");
    EXPECT_EQ(SettingsFileLocation(program, env), expected);
    EXPECT_TRUE(askedAbout.isEmpty() || askedAbout == QStringList{program})
        << askedAbout.join(',').toStdString();
    // Deciding makes nothing: a portable run must not leave folders in the user's home.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("xdg")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("home")));
  }
}

// The running program's own prefixes: /usr (with /usr/local) and /opt, each a whole folder
// name. Every folder here is writable, as root finds them all.
TEST(SettingsFileLocation, ProgramsUnderUsrAndOptAreInstalledOnes) {
  QTemporaryDir xdg;
  ASSERT_TRUE(xdg.isValid());
  LocationEnvironment env = CurrentLocationEnvironment();
  env.isWritableDir = [](const QString&) { return true; };
  env.configHome = xdg.path();
  const struct {
    const char* folder;
    bool installed;
  } cases[] = {
      {"/usr/bin", true},
      {"/usr/bin/", true},
      {"/usr/local/bin", true},
      {"/opt/pexilo-commander/bin", true},
      {"/usr", true},
      {"/opt", true},
      {"/usrlocal/bin", false},
      {"/optional/bin", false},
      {"/usr/../home/user/pexilo/build/app", false},
      {"/home/user/pexilo/build/app", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const QString folder = QString::fromUtf8(c.folder);
    EXPECT_EQ(SettingsFileLocation(folder, env), c.installed
                                                     ? xdg.filePath("pexilo-commander/terminal.ini")
                                                     : SettingsFilePath(folder));
  }
}

class CreateSettingsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QTemporaryDir dir_;
};

TEST_F(CreateSettingsFolderTest, MissingFoldersAreMadeSoTheCloseCanWrite) {
  const QString file = dir_.filePath("xdg/pexilo-commander/terminal.ini");
  TMemIniFile ini(file);
  ini.WriteString("ComPort", "ComPort", "COM1");

  CreateSettingsFolder(file);
  ini.UpdateFile();

  EXPECT_EQ(testsupport::ReadBytes(file), QByteArray("[ComPort]\r\nComPort=COM1\r\n\r\n"));
  // Settings are the user's own business: the made folder is private.
  struct stat st;
  ASSERT_EQ(::stat(QFile::encodeName(dir_.filePath("xdg/pexilo-commander")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CreateSettingsFolderTest, AFolderThatIsThereAlreadyIsNoError) {
  ASSERT_TRUE(QDir().mkpath(dir_.filePath("xdg/pexilo-commander")));
  CreateSettingsFolder(dir_.filePath("xdg/pexilo-commander/terminal.ini"));
}

// The folder cannot be made: the close fails as a settings file that cannot be written does,
// with the system's text of the reason.
TEST_F(CreateSettingsFolderTest, FailureIsTheSettingsFilesWriteError) {
  WriteBytes(dir_.filePath("xdg"), "not a folder");
  const QString file = dir_.filePath("xdg/pexilo-commander/terminal.ini");

  const auto error = testsupport::Caught<EFCreateError>([&] { CreateSettingsFolder(file); });

  ASSERT_TRUE(error);
  EXPECT_EQ(QString::fromStdString(error->what()),
            "Datei \"" + file + "\" kann nicht erstellt werden. " + qt_error_string(ENOTDIR));
}

// The real decision and close, as the user "nobody", for whom a folder of root's is read-only.
// Root alone can become another user; CI runs as root.
struct UserCase {
  const char* name;
  bool programFolderOwnedByUser;
  bool fileBeside;
  bool expectBeside;
  bool expectWritten;
};

const UserCase kUserCases[] = {
    {"own program folder", true, false, true, true},
    {"read-only program folder, no file", false, false, false, true},
    // The file stays where it is; that the folder refuses the close's write is as before.
    {"read-only program folder with a file", false, true, true, false},
};

constexpr uid_t kNobody = 65534;

TEST(SettingsFileLocationAsUser, InstalledProgramWritesIntoTheUsersConfigFolder) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to run the probe as the user nobody";
  if (QStandardPaths::findExecutable("setpriv").isEmpty())
    GTEST_SKIP() << "setpriv (util-linux) is missing";

  for (const UserCase& c : kUserCases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString program = dir.filePath("program");
    const QString xdg = dir.filePath("xdg");
    const QString home = dir.filePath("home");
    ASSERT_TRUE(QDir().mkpath(program) && QDir().mkpath(xdg) && QDir().mkpath(home));
    for (const QString& own : {xdg, home})
      ASSERT_EQ(::chown(QFile::encodeName(own).constData(), kNobody, kNobody), 0);
    if (c.programFolderOwnedByUser) {
      ASSERT_EQ(::chown(QFile::encodeName(program).constData(), kNobody, kNobody), 0);
    }
    const QString beside = QDir(program).filePath("terminal.ini");
    if (c.fileBeside)
      WriteBytes(beside, "[ComPort]\r\nComPort=ttyUSB0\r\n\r\n");

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", xdg);
    env.insert("HOME", home);
    probe.setProcessEnvironment(env);
    probe.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                            SETTINGS_LOCATION_PROBE, program});
    ASSERT_TRUE(probe.waitForFinished(10000)) << "the probe did not end";
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const QStringList lines = QString::fromLocal8Bit(probe.readAllStandardOutput()).split('\n');
    ASSERT_GE(lines.size(), 2);

    const QString expected = c.expectBeside ? beside : xdg + "/pexilo-commander/terminal.ini";
    EXPECT_EQ(lines[0], "location=" + expected);
    if (c.expectWritten) {
      EXPECT_EQ(lines[1], "written");
      EXPECT_TRUE(QFileInfo::exists(expected));
    } else {
      EXPECT_TRUE(
          lines[1].startsWith("error=Datei \"" + expected + "\" kann nicht erstellt werden. "))
          << lines[1].toStdString();
    }
  }
}

}  // namespace
