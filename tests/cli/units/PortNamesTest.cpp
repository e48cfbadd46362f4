// Names of ports: which name one device, and labels that tell ports apart. Real nodes and
// links; a pseudo-terminal stands in for a serial port.
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include "cli/PortNames.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"

namespace {

TEST(DistinctLabels, AreTheUsualLabelsLengthenedOnlyWhereTheyClash) {
  struct Case {
    const char* what;
    QStringList ports;
    QStringList labels;
  };
  const Case cases[] = {
      {"names under /dev", {"ttyUSB0", "/dev/ttyUSB1"}, {"ttyUSB0", "ttyUSB1"}},
      {"pseudo-terminals keep their folder", {"/dev/pts/3", "/dev/pts/4"}, {"pts/3", "pts/4"}},
      {"one name in two folders", {"/x/a/port", "/x/b/port"}, {"a/port", "b/port"}},
      {"only the clashing ones grow",
       {"/x/a/port", "/y/a/port", "/x/b/port", "ttyS0"},
       {"x/a/port", "y/a/port", "b/port", "ttyS0"}},
      {"a node and a link of its name elsewhere",
       {"/dev/ttyUSB0", "/tmp/x/ttyUSB0"},
       {"dev/ttyUSB0", "x/ttyUSB0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cli::DistinctLabels(c.ports), c.labels);
  }
}

TEST(DropRepeatedPorts, KeepsTheFirstNameOfEachDevice) {
  testsupport::PtyPair pty;
  QTemporaryDir dir;
  const QString link = dir.filePath("link");
  ASSERT_TRUE(QFile::link(pty.SlavePath(), link));

  const cli::DistinctPorts distinct =
      cli::DropRepeatedPorts({pty.SlavePath(), link, "/nonexistent/a", pty.SlavePath()});
  EXPECT_EQ(distinct.ports, QStringList({pty.SlavePath(), "/nonexistent/a"}));
  ASSERT_EQ(distinct.repeated.size(), 2);
  EXPECT_EQ(distinct.repeated[0].name, link);
  EXPECT_EQ(distinct.repeated[0].first, pty.SlavePath());
}

}  // namespace
