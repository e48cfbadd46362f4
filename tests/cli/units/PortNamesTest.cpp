// Names of ports: which name one device, and labels that tell ports apart. Real nodes and
// links; a pseudo-terminal stands in for a serial port.
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include "cli/PortNames.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"

namespace {

// Each label drops /dev/ and otherwise starts as the file name. Folders are added one at a time
// only to labels still equal to another. Example: /x/a/port, /y/a/port and /x/b/port all clash as
// "port". One folder gives a/port twice and b/port once, so only the first two grow again, to
// x/a/port and y/a/port.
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

// What {port} stands for in -o: nothing in it that Linux or Windows treats specially in a file
// name.
TEST(PortFileName, IsAFileNameOnEverySystem) {
  struct Case {
    const char* what;
    QString port;
    QString file;
  };
  const Case cases[] = {
      {"a name under /dev", "ttyUSB0", "ttyUSB0"},
      {"a path's file name", "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0",
       "usb-FTDI_FT232R_A1-if00-port0"},
      {"a by-path name's colons", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0",
       "pci-0000_00_14.0-usb-0_1.2_1.0-port0"},
      {"an RFC 2217 port", "rfc2217://bench1:4001", "bench1_4001"},
      {"a raw port, scheme in capitals", "SOCKET://10.0.0.5:2000", "10.0.0.5_2000"},
      {"an IPv6 host", "rfc2217://[::1]:4001", "__1_4001"},
      {"an IPv6 host with its zone", "socket://[fe80::1%eth0]:4001", "fe80__1%eth0_4001"},
      {"a network name without its port", "rfc2217://bench1", "bench1"},
      {"Windows' reserved characters", "/x/a<b>c\"d|e?f*g\\h", "a_b_c_d_e_f_g_h"},
      {"control characters", QStringLiteral("/x/sim\x1B[2J\n\u0085"), "sim_[2J__"},
      {"trailing dots and spaces", "/x/port. .", "port___"},
      {"dots alone", "/x/..", "__"},
      {"a dot and a space inside stay", "/x/my port.1", "my port.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cli::PortFileName(c.port), c.file);
    // OutputFileFor puts that same file name in place of {port} and leaves the rest of the pattern
    // unchanged.
    EXPECT_EQ(cli::OutputFileFor("out/board-{port}.pxo", c.port), "out/board-" + c.file + ".pxo");
  }
}

// The link leads to the pty already listed, so it is reported as repeated with the slave path as
// the first name. The second slave path is dropped the same way, making two repeats. The
// nonexistent path is kept in place.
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
