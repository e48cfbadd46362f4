// The lines that say what to do after a port or device error: the node's group from a real
// node, the holders of a port from a fake /proc tree.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "cli/Hints.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"

using cli::BusyHint;
using cli::MissingPortHint;
using cli::PermissionHint;
using testsupport::WriteBytes;

namespace {

void Link(const QString& target, const QString& link) {
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
            0)
      << link.toStdString();
}

// A group other than root that this process may give a file it owns: any group for root
// (dialout where it exists), else its own group.
std::optional<gid_t> SomeOtherGroup() {
  if (::geteuid() == 0) {
    const group* dialout = ::getgrnam("dialout");
    return dialout != nullptr ? dialout->gr_gid : gid_t(54321);
  }
  if (::getegid() != 0)
    return ::getegid();
  return std::nullopt;
}

QString UserText(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QString GroupText(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

TEST(PermissionHintTest, NamesTheNodesGroupAndHowToJoinIt) {
  const std::optional<gid_t> gid = SomeOtherGroup();
  if (!gid)
    GTEST_SKIP() << "no group other than root to give the node";
  const QString group = GroupText(*gid);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString node = dir.filePath("ttyUSB0");
  WriteBytes(node, "");
  ASSERT_EQ(::chown(QFile::encodeName(node).constData(), ::geteuid(), *gid), 0);

  const QString noRights =
      QString(
          "Your user may not use %1: its group %2 may not read and write it; ask %3 for "
          "access, or add a udev rule that gives it a group such as dialout with read and "
          "write rights.")
          .arg(node, group, UserText(::geteuid()));
  struct Case {
    mode_t mode;
    QString hint;
  };
  const Case cases[] = {
      {0660, QString("Your user may not use %1: it belongs to group %2. Join it with: sudo "
                     "usermod -aG %2 $USER, then log in again.")
                 .arg(node, group)},
      // Joining a group that may not read and write the node would not help.
      {0600, noRights},
      {0640, noRights},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(QString::number(row.mode, 8).toStdString());
    ASSERT_EQ(::chmod(QFile::encodeName(node).constData(), row.mode), 0);
    EXPECT_EQ(PermissionHint(node), row.hint);
  }
}

TEST(PermissionHintTest, NodeOfGroupRootPointsToItsOwnerOrAUdevRule) {
  // /dev/null is root's and group root's everywhere.
  const QString hint = PermissionHint("/dev/null");

  EXPECT_TRUE(
      hint.startsWith("Your user may not use /dev/null: it belongs to user root and "
                      "group root; ask root for access, or add a udev rule"))
      << hint.toStdString();
  EXPECT_FALSE(hint.contains("usermod")) << hint.toStdString();
}

TEST(PermissionHintTest, MissingNodeGivesNoHint) {
  QTemporaryDir dir;
  EXPECT_EQ(PermissionHint(dir.filePath("ttyUSB9")), QString());
}

// A fake /proc with a device node to hold.
class BusyHintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    ASSERT_TRUE(QDir(root_.path()).mkpath("dev/serial/by-id"));
    ASSERT_TRUE(QDir(root_.path()).mkpath("proc/self"));
    WriteBytes(Device(), "");
    WriteBytes(root_.filePath("dev/ttyUSB1"), "");
  }

  QString Device() const { return root_.filePath("dev/ttyUSB0"); }
  QString Proc() const { return root_.filePath("proc"); }

  // A process with comm (none when null) and one fd link per target, from fd 0 up.
  void AddProcess(const QString& pid, const QByteArray& comm, const QStringList& targets) {
    const QString folder = Proc() + "/" + pid;
    ASSERT_TRUE(QDir().mkpath(folder + "/fd"));
    if (!comm.isNull())
      WriteBytes(folder + "/comm", comm);
    for (qsizetype fd = 0; fd < targets.size(); ++fd)
      Link(targets[fd], folder + "/fd/" + QString::number(fd));
  }

  QTemporaryDir root_;
};

TEST_F(BusyHintTest, NamesTheProcessThatHoldsThePort) {
  AddProcess("1", "systemd\n", {"/dev/null", "socket:[4711]"});
  AddProcess("1234", "minicom\n", {"/dev/null", "pipe:[12]", "anon_inode:[eventfd]", Device()});
  AddProcess("2000", "screen\n", {root_.filePath("dev/ttyUSB1")});

  EXPECT_EQ(BusyHint(Device(), Proc()),
            "The port is held by PID 1234 (minicom); close that program first.");
}

TEST_F(BusyHintTest, FindsTheHolderThroughALinkToThePort) {
  // The user named the port by its by-id link; the process holds the node itself.
  const QString byId = root_.filePath("dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
  Link("../../ttyUSB0", byId);
  AddProcess("1234", "minicom\n", {Device()});

  EXPECT_EQ(BusyHint(byId, Proc()),
            "The port is held by PID 1234 (minicom); close that program first.");
}

TEST_F(BusyHintTest, NamesEveryHolderInTheOrderOfTheirPids) {
  AddProcess("1234", "minicom\n", {Device()});
  AddProcess("99", "screen\n", {"/dev/null", Device()});
  // A process that has gone but for its fd folder: known by its PID alone.
  AddProcess("500", QByteArray(), {Device()});

  EXPECT_EQ(BusyHint(Device(), Proc()),
            "The port is held by PID 99 (screen), PID 500, PID 1234 (minicom); close those "
            "programs first.");
}

TEST_F(BusyHintTest, WithoutAVisibleHolderSaysAnotherProgramHoldsIt) {
  const QString ownPid = QString::number(::getpid());
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no process holds it", [&] { AddProcess("1234", "minicom\n", {"/dev/null"}); }},
      // The holder is our own process, which failed to open it a second time.
      {"only we hold it", [&] { AddProcess(ownPid, "pexilo\n", {Device()}); }},
      // Another user's process: its fd folder cannot be read.
      {"holder not visible", [&] { ASSERT_TRUE(QDir(Proc()).mkpath("4321")); }},
      {"no /proc", [&] { QDir(Proc()).removeRecursively(); }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    QDir(Proc()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Proc()));
    row.arrange();

    EXPECT_EQ(BusyHint(Device(), Proc()),
              "Another program holds the port (one this user cannot see); close it first.");
  }
}

TEST(MissingPortHintTest, NamesTheExistingPorts) {
  struct Case {
    QStringList ports;
    QString hint;
  };
  const Case cases[] = {
      {{}, "No serial ports were found on this machine."},
      {{"ttyS0"}, "Ports on this machine: ttyS0."},
      {{"ttyS0", "ttyUSB0"}, "Ports on this machine: ttyS0, ttyUSB0."},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.ports.join(' ').toStdString());
    EXPECT_EQ(MissingPortHint(row.ports), row.hint);
  }
}

}  // namespace
