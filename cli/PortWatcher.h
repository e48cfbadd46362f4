#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "cli/PortWatch.h"

namespace cli {

class FolderWatch;

// Whether an entry named name in folder can be a serial port to watch: in /dev only ttyUSB*
// and ttyACM* (everything else there is the machine's own), in any other folder every name.
bool IsWatchedName(const QString& folder, const QString& name);

// Watches the folders (FolderWatch); emits portAppeared(path) once for each new terminal device
// or link to one (the path as it appeared), and portGone(path) when a reported one goes.
// A folder that does not exist yet is watched for from the nearest parent that does, and its
// entries count as new when it appears. Default folders: /dev (ttyUSB*, ttyACM*),
// /dev/serial/by-id and /dev/serial/by-path.
class PortWatcher : public PortWatch {
 public:
  // Throws std::runtime_error when the system cannot watch folders.
  explicit PortWatcher(const QStringList& folders, QObject* parent = nullptr);
  ~PortWatcher() override;

  static QStringList DefaultFolders();

  // How long a new entry that is not ready yet (a link to a node udev has not made, a node it
  // has not given its rights yet) gets before it is checked once more.
  static constexpr int kSettleMs = 300;

 private:
  struct Folder {
    QString path;
    int watch = -1;              // the folder's own watch; -1 while it does not exist
    QString waitingIn;           // the parent watched meanwhile
    QHash<QString, bool> ports;  // present devices by name: true when reported
  };

  void Arm(Folder& folder, bool atStart);
  int Watch(const QString& dir);
  void OnEnded(int watch);
  void OnChange(int watch, const QString& name, bool gone);
  void OnEntry(Folder& folder, const QString& name, bool gone);
  void Check(Folder& folder, const QString& name, bool last);
  void Settle(const QString& folderPath, const QString& name);
  void Lost(Folder& folder);
  void Rescan();

  std::unique_ptr<FolderWatch> watch_;
  std::vector<Folder> folders_;
  QHash<int, QString> watched_;  // watch -> folder path
  QSet<QString> settling_;       // full paths with a check pending
};

}  // namespace cli
