// The Windows side of the folder watch: there is none. A COM port is no entry in a folder that
// a link could name (its name lives in the device namespace, \\.\COM3), so a folder of port
// links, which --watch-dir is for, cannot exist; ReadDirectoryChangesW would watch files that
// never become ports. The ports plugged in are followed in the registry (SystemPortWatch_win.cpp).
#include <stdexcept>

#include "cli/FolderWatch.h"

namespace cli {

QString NoFolderWatchReason() {
  return QStringLiteral(
      "Windows keeps no serial ports in folders; --watch alone follows the ports plugged in");
}

struct FolderWatch::Native {};

FolderWatch::FolderWatch(QObject* parent) : QObject(parent) {
  throw std::runtime_error(NoFolderWatchReason().toStdString());
}

FolderWatch::~FolderWatch() = default;

int FolderWatch::Add(const QString&) {
  return -1;
}

}  // namespace cli
