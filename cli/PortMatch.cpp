/*
 * Turns --match values into either USB ids (vendor, product, optional serial number) or a glob on
 * /dev/serial names, refusing a bad value with a UsageError that says what is wrong. A PortMatch
 * whose glob stays empty is an id match, so ParsePortMatch fills glob only on the name path.
 * AnyMatches tests a port against every parsed value, and MatchValueOf builds a value from a port
 * that ParsePortMatch accepts back. TheSystemRoots and DeviceFolder move sysfs and /dev under
 * PEXILO_SYSTEM_ROOT when it is set.
 */
#include "cli/PortMatch.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "cli/Options.h"
#include "cli/Output.h"

namespace cli {

namespace {

// Groups: 1 vendor, 2 product, 3 everything after a second colon; "0403:6001:A1" gives "0403",
// "6001", "A1". The empty-capable hex groups let ":" or "403:6001" reach the id path so they get
// the id message.
const QRegularExpression& UsbIdForm() {
  // Anything that starts as hex:hex is meant as USB ids, and is refused when it is not four
  // digits each.
  // Anchored at the very end: $ would also match before a final line break.
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("([0-9A-Fa-f]*):([0-9A-Fa-f]*)(?::(.*))?")));
  return form;
}

bool IsHexId(const QString& text) {
  static const QRegularExpression id(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{4}")));
  return id.match(text).hasMatch();
}

// Only chooses the wording of the control-character refusal.
bool IsLineBreak(QChar c) {
  return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\v') ||
         c == QLatin1Char('\f') || c == QChar(0x85);
}

// What udev writes into the names under /dev/serial (it replaces everything else), and the
// glob's own characters.
bool IsGlobCharacter(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
         (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
         QStringLiteral("#+-.:=@_,*?[]!").contains(c);
}

// A serial number has to stand in udev's quotes and be compared as it is.
bool IsSerialCharacter(QChar c) {
  // Printable ASCII other than space, minus the quote, backslash and glob characters.
  return c.unicode() > 0x20 && c.unicode() < 0x7f && !QStringLiteral("\"\\*?[]|").contains(c);
}

QRegularExpression GlobExpression(const QString& glob) {
  return QRegularExpression(QRegularExpression::wildcardToRegularExpression(glob));
}

bool AnyNameMatches(const QRegularExpression& glob, const QStringList& paths) {
  return std::any_of(paths.begin(), paths.end(), [&](const QString& path) {
    return glob.match(QFileInfo(path).fileName()).hasMatch();
  });
}

}  // namespace

PortMatch ParsePortMatch(const QString& text) {
  const auto refuse = [&](const QString& why) {
    throw UsageError(QStringLiteral("--match '%1': %2").arg(Shown(text), why));
  };
  // The checks run in this order, so each value gets the most specific message that fits it.
  if (text.isEmpty())
    refuse(QStringLiteral("needs VID:PID, VID:PID:SERIAL or a by-id or by-path name"));
  // Nothing to match holds one, and the value goes into udev-rule's lines.
  if (const auto control = std::find_if(
          text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
      control != text.end())
    refuse(QStringLiteral("holds a %1, which no USB id, serial number or name in /dev/serial holds")
               .arg(IsLineBreak(*control) ? QStringLiteral("line break")
                                          : QStringLiteral("control character")));
  PortMatch match;
  match.text = text;
  if (const QRegularExpressionMatch ids = UsbIdForm().match(text); ids.hasMatch()) {
    // "403:6001" has a three-digit vendor and is refused here rather than read as a glob.
    if (!IsHexId(ids.captured(1)) || !IsHexId(ids.captured(2)))
      refuse(QStringLiteral("USB ids are four hex digits each, such as 0403:6001"));
    match.vendor = ids.captured(1).toLower();
    match.product = ids.captured(2).toLower();
    // "0403:6001:" has group 3 captured but empty, which is refused below.
    if (ids.hasCaptured(3)) {
      match.serialNumber = ids.captured(3);
      if (match.serialNumber.isEmpty())
        refuse(QStringLiteral("the serial number after VID:PID: is missing"));
      if (!std::all_of(match.serialNumber.begin(), match.serialNumber.end(), IsSerialCharacter))
        refuse(
            QStringLiteral("a serial number with spaces, quotes, backslashes or *?[]| cannot "
                           "be matched; match its by-id name with a glob instead"));
    }
    return match;
  }
  static const QRegularExpression vendorAlone(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{1,8}")));
  // A lone "0403" (one to eight hex digits) is taken as ids missing their product.
  if (vendorAlone.match(text).hasMatch())
    refuse(QStringLiteral("USB ids are VID:PID, such as 0403:6001"));
  if (text.contains(QLatin1Char('/')))
    refuse(
        QStringLiteral("give the name in /dev/serial/by-id or /dev/serial/by-path without "
                       "its folder, such as usb-FTDI_*"));
  if (!std::all_of(text.begin(), text.end(), IsGlobCharacter))
    refuse(
        QStringLiteral("names in /dev/serial hold only letters, digits and #+-.:=@_, and a "
                       "glob adds * ? [...]"));
  // Both tests are needed: "usb-[ab" fails the bracket count even where the built expression is
  // valid.
  if (!GlobExpression(text).isValid() ||
      text.count(QLatin1Char('[')) != text.count(QLatin1Char(']')))
    refuse(QStringLiteral("an unclosed [ in the glob"));
  // A non-empty glob is what makes IsUsbId false.
  match.glob = text;
  return match;
}

bool AnyMatches(const QList<PortMatch>& matches, const PortDescription& port) {
  return std::any_of(matches.begin(), matches.end(), [&](const PortMatch& match) {
    if (!match.IsUsbId()) {
      // Only the file name of each by-id or by-path link is matched, never its folder.
      const QRegularExpression glob = GlobExpression(match.glob);
      return AnyNameMatches(glob, port.byIdNames) || AnyNameMatches(glob, port.byPathNames);
    }
    // Ids compare in any case; the serial number must be exact, and an empty one accepts any.
    return port.usbId.compare(match.vendor + QLatin1Char(':') + match.product,
                              Qt::CaseInsensitive) == 0 &&
           (match.serialNumber.isEmpty() || port.serialNumber == match.serialNumber);
  });
}

QString MatchValueOf(const PortDescription& port) {
  // Falls back to VID:PID when the serial number is missing or holds a character ParsePortMatch
  // would refuse; an empty usbId gives an empty value.
  if (port.usbId.isEmpty() || port.serialNumber.isEmpty() ||
      !std::all_of(port.serialNumber.begin(), port.serialNumber.end(), IsSerialCharacter))
    return port.usbId;
  return port.usbId + QLatin1Char(':') + port.serialNumber;
}

SystemRoots TheSystemRoots() {
  const QString root = qEnvironmentVariable("PEXILO_SYSTEM_ROOT");
  // Unset or empty leaves both roots empty, meaning the machine's own paths.
  if (root.isEmpty())
    return {};
  return {root + QStringLiteral("/sys/class/tty"), root + QStringLiteral("/dev")};
}

QString DeviceFolder() {
  const QString dev = TheSystemRoots().dev;
  // cleanPath tidies a root with a trailing slash: "/tmp/r/" gives "/tmp/r//dev", cleaned to
  // "/tmp/r/dev".
  return dev.isEmpty() ? QStringLiteral("/dev") : QDir::cleanPath(dev);
}

}  // namespace cli
