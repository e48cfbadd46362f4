// The Windows side of choosing ports. The registry tells a port's COM name and driver only: no
// USB ids, serial numbers or stable names to match, so --match is refused, and the watch runs
// every port that enters the system's list of serial ports.
#include "cli/PortMatch.h"

namespace cli {

QString NoPortMatchReason() {
  return QStringLiteral(
      "Windows does not tell pexilo the USB ids or stable names of its ports "
      "yet; name the ports with -p");
}

bool HasUdev() {
  return false;
}

WatchChoice ChooseWatched(const QString&, const QList<PortMatch>&, bool) {
  return {true, QString()};
}

}  // namespace cli
