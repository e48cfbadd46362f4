// The watch for new ports: links to a real pseudo-terminal appear in and vanish from a temporary
// folder while the watcher runs on the test's event loop.
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "cli/PortWatcher.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"

using cli::IsWatchedName;
using cli::PortWatcher;
using testsupport::PtyPair;
using testsupport::WriteBytes;

namespace {

constexpr int kWaitMs = 5000;

TEST(IsWatchedNameTest, DevHoldsOnlyUsbAdaptersWhileOtherFoldersHoldAnyEntry) {
  struct Case {
    const char* folder;
    const char* name;
    bool watched;
  };
  const Case cases[] = {
      {"/dev", "ttyUSB0", true},
      {"/dev", "ttyACM12", true},
      {"/dev/", "ttyUSB1", true},
      // The machine's own terminals come and go in /dev without being adapters.
      {"/dev", "ttyS0", false},
      {"/dev", "tty5", false},
      {"/dev", "pts", false},
      {"/dev/serial/by-id", "usb-FTDI_FT232R_USB_UART_A12345-if00-port0", true},
      {"/tmp/rig", "board3", true},
      // udev makes its links under a hidden name first and renames them into place.
      {"/dev/serial/by-id", ".#usb-FTDI_FT232R_USB_UART_A12345-if00-port0f3a9", false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.folder) + " " + row.name);
    EXPECT_EQ(IsWatchedName(row.folder, row.name), row.watched);
  }
}

class PortWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.isValid()); }

  QString Path(const QString& name) const { return root_.filePath(name); }
  static void Link(const QString& target, const QString& link) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0)
        << link.toStdString();
  }
  void LinkToTerminal(const QString& name) { Link(pty_.SlavePath(), Path(name)); }
  void Remove(const QString& name) { ASSERT_TRUE(QFile::remove(Path(name))) << name.toStdString(); }

  // Starts watching folders (the test's folder when none are given); every event is recorded as
  // "+path" or "-path", the path relative to the test's folder.
  void Watch(QStringList folders = {}) {
    if (folders.isEmpty())
      folders = {root_.path()};
    watcher_ = std::make_unique<PortWatcher>(folders);
    QObject::connect(watcher_.get(), &PortWatcher::portAppeared, [this](const QString& path) {
      events_.append("+" + QDir(root_.path()).relativeFilePath(path));
    });
    QObject::connect(watcher_.get(), &PortWatcher::portGone, [this](const QString& path) {
      events_.append("-" + QDir(root_.path()).relativeFilePath(path));
    });
  }

  // Runs the event loop until count events are recorded in all, or kWaitMs has passed.
  QStringList WaitForEvents(qsizetype count) {
    const QDeadlineTimer deadline(kWaitMs);
    while (events_.size() < count && !deadline.hasExpired()) {
      QEventLoop loop;
      QTimer::singleShot(deadline.remainingTime(), &loop, &QEventLoop::quit);
      QObject::connect(watcher_.get(), &PortWatcher::portAppeared, &loop, &QEventLoop::quit);
      QObject::connect(watcher_.get(), &PortWatcher::portGone, &loop, &QEventLoop::quit);
      loop.exec();
    }
    return events_;
  }

  QTemporaryDir root_;
  PtyPair pty_;
  std::unique_ptr<PortWatcher> watcher_;
  QStringList events_;
};

TEST_F(PortWatcherTest, ReportsANewLinkToATerminalByThePathItAppearedUnder) {
  Watch();
  LinkToTerminal("board1");

  EXPECT_EQ(WaitForEvents(1), QStringList{"+board1"});
}

TEST_F(PortWatcherTest, ReportsATerminalDeviceItselfInAnyFolderButDev) {
  // The pty's own folder: any terminal device there counts, not only ttyUSB*/ttyACM* names.
  const QString folder = QFileInfo(pty_.SlavePath()).path();
  watcher_ = std::make_unique<PortWatcher>(QStringList{folder});
  // Other programs may open pseudo-terminals meanwhile; ours must be among those reported.
  QStringList appeared;
  QObject::connect(watcher_.get(), &PortWatcher::portAppeared,
                   [&](const QString& path) { appeared.append(path); });
  PtyPair second;

  const QDeadlineTimer deadline(kWaitMs);
  while (!appeared.contains(second.SlavePath()) && !deadline.hasExpired()) {
    QEventLoop loop;
    QTimer::singleShot(deadline.remainingTime(), &loop, &QEventLoop::quit);
    QObject::connect(watcher_.get(), &PortWatcher::portAppeared, &loop, &QEventLoop::quit);
    loop.exec();
  }
  EXPECT_TRUE(appeared.contains(second.SlavePath())) << appeared.join(' ').toStdString();
}

TEST_F(PortWatcherTest, IgnoresRegularFilesAndFolders) {
  Watch();
  WriteBytes(Path("notes.txt"), "not a port");
  ASSERT_TRUE(QDir(root_.path()).mkdir("boards"));
  Link(Path("notes.txt"), Path("link-to-file"));
  // Events come in order: once this one is reported, the others were looked at.
  LinkToTerminal("board1");

  EXPECT_EQ(WaitForEvents(1), QStringList{"+board1"});
}

TEST_F(PortWatcherTest, LeavesOutPortsPresentAtTheStart) {
  LinkToTerminal("early");
  Watch();
  LinkToTerminal("late");

  EXPECT_EQ(WaitForEvents(1), QStringList{"+late"});
}

TEST_F(PortWatcherTest, ReportsAPortPresentAtTheStartWhenItComesBack) {
  LinkToTerminal("early");
  Watch();
  Remove("early");
  LinkToTerminal("early");

  EXPECT_EQ(WaitForEvents(1), QStringList{"+early"});
}

TEST_F(PortWatcherTest, ReportsALinkAgainWhenItComesBack) {
  Watch();
  LinkToTerminal("board1");
  ASSERT_EQ(WaitForEvents(1).size(), 1);
  Remove("board1");
  ASSERT_EQ(WaitForEvents(2).size(), 2);
  LinkToTerminal("board1");

  EXPECT_EQ(WaitForEvents(3), (QStringList{"+board1", "-board1", "+board1"}));
}

TEST_F(PortWatcherTest, ReportsALinkMadeBeforeItsTargetOnceTheTargetIsThere) {
  Watch();
  // udev may make the link before the node it points to is ready.
  Link(Path("staging/node"), Path("board1"));
  LinkToTerminal("marker");
  ASSERT_EQ(WaitForEvents(1), QStringList{"+marker"});
  ASSERT_TRUE(QDir(root_.path()).mkdir("staging"));
  Link(pty_.SlavePath(), Path("staging/node"));

  EXPECT_EQ(WaitForEvents(2), (QStringList{"+marker", "+board1"}));
}

TEST_F(PortWatcherTest, WatchesAFolderMadeAfterTheStart) {
  // As /dev/serial/by-id, made with the first adapter's link, beside a watched /dev.
  Watch({root_.path(), Path("serial/by-id")});
  ASSERT_TRUE(QDir(root_.path()).mkpath("serial/by-id"));
  LinkToTerminal("serial/by-id/usb-board1");

  EXPECT_EQ(WaitForEvents(1), QStringList{"+serial/by-id/usb-board1"});
}

TEST_F(PortWatcherTest, WatchesAFolderAgainAfterItWasRemoved) {
  // The last adapter unplugged takes /dev/serial/by-id with it; the next one makes it again.
  ASSERT_TRUE(QDir(root_.path()).mkpath("serial/by-id"));
  Watch({Path("serial/by-id")});
  LinkToTerminal("serial/by-id/usb-board1");
  ASSERT_EQ(WaitForEvents(1).size(), 1);
  ASSERT_TRUE(QDir(Path("serial")).removeRecursively());
  ASSERT_EQ(WaitForEvents(2).size(), 2);
  ASSERT_TRUE(QDir(root_.path()).mkpath("serial/by-id"));
  LinkToTerminal("serial/by-id/usb-board2");

  EXPECT_EQ(WaitForEvents(3), (QStringList{"+serial/by-id/usb-board1", "-serial/by-id/usb-board1",
                                           "+serial/by-id/usb-board2"}));
}

TEST_F(PortWatcherTest, ReportsThePortsOfAFolderMovedAwayAsGone) {
  ASSERT_TRUE(QDir(root_.path()).mkpath("rig"));
  Watch({Path("rig")});
  LinkToTerminal("rig/board1");
  ASSERT_EQ(WaitForEvents(1).size(), 1);
  ASSERT_TRUE(QDir(root_.path()).rename("rig", "old-rig"));
  ASSERT_EQ(WaitForEvents(2).size(), 2);
  // A new folder under the old name holds new ports, the same name included.
  ASSERT_TRUE(QDir(root_.path()).mkpath("rig"));
  LinkToTerminal("rig/board1");

  EXPECT_EQ(WaitForEvents(3), (QStringList{"+rig/board1", "-rig/board1", "+rig/board1"}));
}

}  // namespace
