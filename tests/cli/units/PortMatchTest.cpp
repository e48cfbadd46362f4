// --match values: what they parse to, what they refuse, and which ports they match.
#include <gtest/gtest.h>
#include <ostream>

#include "cli/Options.h"
#include "cli/PortMatch.h"
#include "support/core/Printers.h"

namespace {

using cli::AnyMatches;
using cli::ParsePortMatch;
using cli::PortDescription;
using cli::PortMatch;

// One row of the parse table: the value given to --match and the four fields the parsed PortMatch
// is expected to hold. Fields that must stay empty are written as empty strings.
struct ParseCase {
  const char* text;
  const char* vendor;
  const char* product;
  const char* serialNumber;
  const char* glob;
};

// A value with four hex digits on each side of a colon parses as a USB id. Anything after a second
// colon is taken whole as the serial number. Every other value is kept entire as a glob, so the
// by-path rows parse as globs even though they hold colons.
TEST(PortMatchTest, ParsesUsbIdsAndGlobs) {
  const ParseCase cases[] = {
      {"0403:6001", "0403", "6001", "", ""},
      {"0403:6001:A12345", "0403", "6001", "A12345", ""},
      // Hex in any case, kept as sysfs and udev write it.
      {"10C4:EA60", "10c4", "ea60", "", ""},
      // The serial number as the adapter tells it, colons included.
      {"2341:0043:85:3A-x", "2341", "0043", "85:3A-x", ""},
      {"usb-FTDI_*", "", "", "", "usb-FTDI_*"},
      {"pci-0000:00:14.0-usb-0:1.2:1.0-port0", "", "", "", "pci-0000:00:14.0-usb-0:1.2:1.0-port0"},
      {"pci-0000:00:14.0-usb-0:1.[1-4]:1.0-port?", "", "", "",
       "pci-0000:00:14.0-usb-0:1.[1-4]:1.0-port?"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    const PortMatch match = ParsePortMatch(c.text);
    // The text field keeps the value exactly as typed, for example 10C4:EA60. Only vendor and
    // product are lower-cased, to 10c4 and ea60.
    EXPECT_EQ(match.text, c.text);
    EXPECT_EQ(match.vendor, c.vendor);
    EXPECT_EQ(match.product, c.product);
    EXPECT_EQ(match.serialNumber, c.serialNumber);
    EXPECT_EQ(match.glob, c.glob);
    // IsUsbId is expected to be true exactly when no glob was parsed. For example, "0403:6001"
    // leaves glob empty and is a USB id, while "usb-FTDI_*" sets glob and is not.
    EXPECT_EQ(match.IsUsbId(), QString(c.glob).isEmpty());
  }
}

// Each value must throw cli::UsageError. The message must start with the value quoted after
// --match and contain the listed reason, for example "--match '403:6001': " followed by text
// saying four hex digits each.
TEST(PortMatchTest, RefusesWhatCannotBeMatchedAndSaysWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "needs VID:PID"},
      {"403:6001", "four hex digits each"},
      {"0403:60011", "four hex digits each"},
      {"0403:", "four hex digits each"},
      {"0403", "USB ids are VID:PID"},
      {"0403:6001:", "serial number after VID:PID: is missing"},
      {"0403:6001:A 1", "cannot be matched"},
      {"0403:6001:A\"1", "cannot be matched"},
      {"/dev/serial/by-id/usb-FTDI_x", "without its folder"},
      {"usb FTDI", "only letters, digits"},
      {"usb-\"x", "only letters, digits"},
      {"pci-0000:00:14.0-usb-0:1.[1-4", "unclosed ["},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(text);
    try {
      ParsePortMatch(text);
      // ADD_FAILURE records the failure without leaving the loop, so the remaining values are
      // still checked.
      ADD_FAILURE() << "accepted";
    } catch (const cli::UsageError& error) {
      const QString message = QString::fromUtf8(error.what());
      EXPECT_TRUE(message.startsWith(QString("--match '%1': ").arg(text))) << error.what();
      EXPECT_TRUE(message.contains(why)) << error.what();
    }
  }
}

// A control character is nowhere to be matched, and a line break would end a line of
// udev-rule's output; the value is shown with it escaped.
TEST(PortMatchTest, RefusesControlCharactersAndShowsThem) {
  // The exact prefix shows the offending character as \x and two hex digits. U+0085 counts as a
  // line break like \n and \r and appears as \x85 followed by the next character, 1. Tab and
  // escape count only as control characters.
  const std::pair<QString, const char*> cases[] = {
      {"0403:6001\n", "--match '0403:6001\\x0A': holds a line break"},
      {"0403:6001:A1\r", "--match '0403:6001:A1\\x0D': holds a line break"},
      {"0403:6001:A\u00851", "--match '0403:6001:A\\x851': holds a line break"},
      {"usb-FTDI_*\x1B[2J", "--match 'usb-FTDI_*\\x1B[2J': holds a control character"},
      {"\t0403:6001", "--match '\\x090403:6001': holds a control character"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(message);
    try {
      ParsePortMatch(text);
      ADD_FAILURE() << "accepted";
    } catch (const cli::UsageError& error) {
      // The whole message is compared: the escaped prefix and reason, then the same tail for every
      // row.
      EXPECT_EQ(QString::fromUtf8(error.what()),
                QString(message) + ", which no USB id, serial number or name in /dev/serial holds");
    }
  }
}

// There are three ports. ftdi has an id, a serial number and one by-id and one by-path name;
// onBoard has nothing set; modem has an id and a by-id name. A glob is tested against a link's
// file name without its folder, and it must match the whole name.
TEST(PortMatchTest, APortMatchesWhenAnyValueDoes) {
  PortDescription ftdi;
  ftdi.usbId = "0403:6001";
  ftdi.serialNumber = "A12345";
  ftdi.byIdNames = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0"};
  ftdi.byPathNames = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0"};
  PortDescription onBoard;  // ttyS0: no USB ids, no stable names
  PortDescription modem;
  modem.usbId = "1199:9071";
  modem.byIdNames = {"/dev/serial/by-id/usb-Sierra_Wireless_EM7455-if02"};

  struct Case {
    QStringList matches;
    bool ftdi, onBoard, modem;
  };
  const Case cases[] = {
      {{"0403:6001"}, true, false, false},
      {{"0403:6001:A12345"}, true, false, false},
      {{"0403:6001:a12345"}, false, false, false},  // serial numbers as told
      {{"0403:6001:B1"}, false, false, false},
      {{"0403:6015"}, false, false, false},
      {{"usb-FTDI_*"}, true, false, false},
      {{"*-if00-port0"}, true, false, false},
      {{"usb-FTDI"}, false, false, false},  // the whole name, not a part
      {{"pci-0000:00:14.0-usb-0:1.2:1.0-port0"}, true, false, false},
      {{"pci-0000:00:14.0-usb-0:1.[3-4]:1.0-port0"}, false, false, false},
      {{"0403:6015", "usb-Sierra_*"}, false, false, true},
      {{"0403:6001", "1199:9071"}, true, false, true},
      {{"*"}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.matches.join(' ').toStdString());
    QList<PortMatch> matches;
    // Several values in one row act as alternatives: a port matches when any one of them does.
    for (const QString& text : c.matches)
      matches << ParsePortMatch(text);
    EXPECT_EQ(AnyMatches(matches, ftdi), c.ftdi);
    EXPECT_EQ(AnyMatches(matches, onBoard), c.onBoard);
    // onBoard stays unmatched in every row, "*" included, because it has no id and no name for a
    // value to match.
    EXPECT_EQ(AnyMatches(matches, modem), c.modem);
  }
}

// MatchValueOf gives the --match value for a port. It is empty without a USB id, VID:PID with one,
// and VID:PID:serial once a serial number is set.
TEST(PortMatchTest, TheMatchValueOfAnAdapter) {
  PortDescription port;
  EXPECT_EQ(cli::MatchValueOf(port), "");
  port.usbId = "0403:6001";
  EXPECT_EQ(cli::MatchValueOf(port), "0403:6001");
  port.serialNumber = "A12345";
  EXPECT_EQ(cli::MatchValueOf(port), "0403:6001:A12345");
  // A serial number --match cannot hold is left out.
  port.serialNumber = "A 1";
  EXPECT_EQ(cli::MatchValueOf(port), "0403:6001");
}

}  // namespace
