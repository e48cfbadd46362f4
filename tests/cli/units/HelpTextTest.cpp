// The help texts, byte for byte as help/ holds them: the program's and each command's.
#include <algorithm>

#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "cli/HelpText.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"

namespace {

using cli::Command;

struct HelpCase {
  Command command;
  const char* file;  // under help/, without .txt
};

void PrintTo(const HelpCase& c, std::ostream* os) {
  *os << c.file;
}

class Help : public testing::TestWithParam<HelpCase> {};

TEST_P(Help, IsThePinnedText) {
  // PEXILO_HELP_DIR is a string macro joined to the literal, so UdevRule reads udev-rule.txt from
  // that folder.
  const QByteArray pinned =
      testsupport::ReadBytes(QStringLiteral(PEXILO_HELP_DIR "/%1.txt").arg(GetParam().file));
  // A missing help file also reads as empty; stopping here keeps it from being compared as an
  // empty text.
  ASSERT_FALSE(pinned.isEmpty()) << GetParam().file;
  EXPECT_EQ(cli::HelpText(GetParam().command), QString::fromUtf8(pinned));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Help,
    testing::Values(HelpCase{Command::None, "pexilo"}, HelpCase{Command::Ports, "ports"},
                    HelpCase{Command::Info, "info"}, HelpCase{Command::Read, "read"},
                    HelpCase{Command::Write, "write"}, HelpCase{Command::Verify, "verify"},
                    HelpCase{Command::Show, "show"}, HelpCase{Command::Diff, "diff"},
                    HelpCase{Command::Convert, "convert"},
                    HelpCase{Command::UdevRule, "udev-rule"}),
    [](const testing::TestParamInfo<HelpCase>& info) {
      std::string name = info.param.file;
      // Generated test names may hold only letters, digits and underscores, so udev-rule becomes
      // udev_rule.
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
