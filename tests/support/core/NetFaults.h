#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "tests/support/core/Ser2Net.h"

namespace testsupport {

// A network namespace of the test's own with a serial server inside it, whose link to this
// machine can lose packets or fail, as a real network does. Needs root, iproute2, nftables and
// ser2net: see Unavailable().
//
// The namespace is joined to the machine's (where the program under test runs) by a veth pair
// on a /30 subnet of 10.231.0.0/16 that no other instance, in this process or another, uses at
// the same time. ser2net runs inside and listens on the namespace's address; the device it
// serves is a pseudo-terminal, which namespaces do not separate, so a simulator in the
// machine's namespace can sit behind it. The faults are nftables rules inside the namespace, on
// its end of the link; they end with it. The destructor removes the namespace, its link and the
// server; namespaces that killed tests left behind are removed by the next instance made.
class NetFaults {
 public:
  // The ports ser2net's accepters have inside the namespace.
  static constexpr quint16 kRfc2217Port = 2217;
  static constexpr quint16 kRawPort = 4001;

  // Why faults cannot be made here ("" when they can): not root, or a tool missing. A test
  // without them says so: if (auto why = NetFaults::Unavailable(); !why.isEmpty()) GTEST_SKIP().
  static QString Unavailable();

  // Makes the namespace and its link; throws std::runtime_error, saying what failed.
  NetFaults();
  ~NetFaults();
  NetFaults(const NetFaults&) = delete;
  NetFaults& operator=(const NetFaults&) = delete;

  QString Name() const { return name_; }
  // The command prefix that runs a program inside: {"ip", "netns", "exec", NAME}.
  QStringList Wrapper() const;
  QString HostAddress() const;    // this machine's end of the link
  QString ServerAddress() const;  // the namespace's end, where ser2net listens

  // Starts ser2net inside for device at speed (8N1): RFC 2217 on kRfc2217Port, raw TCP on
  // kRawPort, both on ServerAddress(). A server already running is stopped first. Throws
  // std::runtime_error when it does not come up.
  Ser2Net& StartSer2Net(const QString& device, int speed = 9600);
  // The running server, or nullptr.
  Ser2Net* Server() const { return server_.get(); }
  // "rfc2217://ADDRESS:2217" and "socket://ADDRESS:4001".
  QString Rfc2217Name() const;
  QString RawName() const;

  // Each packet through the namespace's end of the link, either way, is dropped with this
  // chance (0 to 100; 100 drops all). TCP resends what is lost, so connections slow down and,
  // at high loss, time out.
  void Loss(int percent);
  // While on, every packet to or from ser2net's two ports is dropped: connections hang (nothing
  // is refused or reset) until it ends. Other traffic passes.
  void Outage(bool on);
  // No loss, no outage.
  void Clear();

  // Runs fn on a thread that has joined the namespace, and waits for it: a socket made there
  // belongs to the namespace (a server inside, say) and stays there.
  void RunInside(const std::function<void()>& fn) const;

 private:
  void Apply();

  int subnet_ = -1;  // the third byte of 10.231.X.0/30
  QString name_;
  QString hostLink_;
  QString innerLink_;
  std::unique_ptr<Ser2Net> server_;
  int lossPercent_ = 0;
  bool outage_ = false;
};

}  // namespace testsupport
