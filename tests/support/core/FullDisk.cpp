#include "support/core/FullDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace testsupport {

FullDisk::FullDisk() {
  if (!dir_.isValid()) {
    why_ = QStringLiteral("no temporary folder");
    return;
  }
  // Small enough to fill at once, large enough for the files a test puts there first.
  if (::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=256k,mode=0777") != 0) {
    why_ = QString::fromLocal8Bit(std::strerror(errno));
    return;
  }
  mounted_ = true;
}

FullDisk::~FullDisk() {
  if (mounted_)
    ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
}

void FullDisk::Fill() {
  const int fd = ::open(QFile::encodeName(Path(QStringLiteral(".filler"))).constData(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  const QByteArray block(4096, '\0');
  while (::write(fd, block.constData(), static_cast<size_t>(block.size())) > 0) {
  }
  // The last partial block too.
  while (::write(fd, block.constData(), 1) > 0) {
  }
  ::close(fd);
}

}  // namespace testsupport
