// Network port names: which names are network ports, and their parts.
#include <gtest/gtest.h>

#include "serial/ComPort.h"
#include "serial/NetworkName.h"

namespace {

using serial::NetworkName;
using Scheme = serial::NetworkName::Scheme;

// One row of the name table, giving what IsNetworkName and ParseNetworkName should answer for a
// name. Host, port and shown are checked only when scheme is set.
struct NameCase {
  const char* name;
  bool network;                  // told apart as a network port
  std::optional<Scheme> scheme;  // nullopt: malformed
  const char* host = "";
  quint16 port = 0;
  const char* shown = "";  // HostAndPort
};

class NetworkNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(NetworkNames, AreToldApartAndTakenApart) {
  const NameCase& c = GetParam();
  EXPECT_EQ(serial::IsNetworkName(c.name), c.network);
  const std::optional<NetworkName> parsed = serial::ParseNetworkName(c.name);
  // ASSERT ends the row here, so a missing result is never dereferenced below.
  ASSERT_EQ(parsed.has_value(), c.scheme.has_value());
  if (!parsed)
    return;
  EXPECT_EQ(parsed->scheme, *c.scheme);
  EXPECT_EQ(parsed->host, c.host);
  EXPECT_EQ(parsed->port, c.port);
  // An IPv6 host goes back into brackets, as [::1]:4001 shows, while a plain host stays bare.
  EXPECT_EQ(serial::HostAndPort(*parsed), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetworkNames,
    ::testing::Values(
        NameCase{"rfc2217://bench1:4001", true, Scheme::Rfc2217, "bench1", 4001, "bench1:4001"},
        NameCase{"socket://10.0.0.7:2000", true, Scheme::Raw, "10.0.0.7", 2000, "10.0.0.7:2000"},
        NameCase{"RFC2217://Bench1:4001", true, Scheme::Rfc2217, "Bench1", 4001, "Bench1:4001"},
        NameCase{"rfc2217://[::1]:4001", true, Scheme::Rfc2217, "::1", 4001, "[::1]:4001"},
        NameCase{"socket://[fe80::1%eth0]:7", true, Scheme::Raw, "fe80::1%eth0", 7,
                 "[fe80::1%eth0]:7"},
        NameCase{"rfc2217://h:65535", true, Scheme::Rfc2217, "h", 65535, "h:65535"},
        // Malformed, yet never a local device.
        NameCase{"rfc2217://bench1", true, std::nullopt},
        NameCase{"rfc2217://bench1:", true, std::nullopt},
        NameCase{"rfc2217://:4001", true, std::nullopt},
        NameCase{"rfc2217://bench1:0", true, std::nullopt},
        NameCase{"rfc2217://bench1:65536", true, std::nullopt},
        NameCase{"rfc2217://bench1:+40", true, std::nullopt},
        NameCase{"rfc2217://bench1:4001/x", true, std::nullopt},
        NameCase{"socket://::1:4001", true, std::nullopt},
        NameCase{"socket://[::1]4001", true, std::nullopt},
        NameCase{"socket://[::1", true, std::nullopt},
        NameCase{"socket://a b:1", true, std::nullopt},
        // Local names.
        NameCase{"ttyUSB0", false, std::nullopt}, NameCase{"/dev/pts/3", false, std::nullopt},
        NameCase{"telnet://h:1", false, std::nullopt},
        NameCase{"ports/rfc2217://h:1", false, std::nullopt}));

TEST(NetworkNames, StandForThemselvesAsDevicePaths) {
  EXPECT_EQ(serial::TComPort::DevicePath("rfc2217://bench1:4001"), "rfc2217://bench1:4001");
  EXPECT_EQ(serial::TComPort::DevicePath("socket://h"), "socket://h");
  EXPECT_EQ(serial::TComPort::DevicePath("ttyS0"), "/dev/ttyS0");
}

}  // namespace
