// pexilo against a slow device (the simulator's --delay): a reply still arriving when its window
// closes is waited for and judged whole, never taken in part for the device's program.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "PexiloRun.h"
#include "SampleProgram.h"
#include "support/core/FileBytes.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::PexiloRun;
using testsupport::ReadBytes;
using testsupport::RunPexilo;
using testsupport::SeededImage;
using testsupport::SimProcess;

class CliSlowReplies : public testsupport::ProgramFolder {
 protected:
  // A device holding image that starts each reply 900 ms after the command: Read's reply (200
  // bytes, about 230 ms at 9600 bit/s) straddles the end of Read's 1 s window.
  std::unique_ptr<SimProcess> SlowDevice(const QByteArray& image) {
    return std::make_unique<SimProcess>(
        QStringList{"--delay", "900", "--program", Program("held.pxo", image)});
  }
};

TEST_F(CliSlowReplies, AReadStraddlingItsWindowIsSavedWhole) {
  const QByteArray image = SeededImage(200, 11);
  const auto device = SlowDevice(image);
  const PexiloRun run = RunPexilo({"read", "-p", device->PortPath(), "-o", File("backup.pxo")});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(ReadBytes(File("backup.pxo")), image);
  EXPECT_TRUE(run.Err().contains("read ok: 100 steps, 200 bytes")) << run.Err().toStdString();
}

// --if-different compares the device's whole program with the file: a device that already holds
// the file's program is left alone, though only its first steps came inside the window.
TEST_F(CliSlowReplies, TheWholeProgramIsComparedWithTheFile) {
  const QByteArray image = SeededImage(200, 12);
  const auto device = SlowDevice(image);
  const PexiloRun same = RunPexilo({"write", Program("same.pxo", image), "-p", device->PortPath(),
                                    "--if-different", "--dry-run", "--json"});
  EXPECT_EQ(same.exitCode, 0) << same.Err().toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(same.out).object()["action"].toString(), "unchanged")
      << same.out.toStdString();

  QByteArray lastStepChanged = image;
  lastStepChanged[199] = static_cast<char>(~lastStepChanged[199]);
  const PexiloRun other = RunPexilo({"write", Program("other.pxo", lastStepChanged), "-p",
                                     device->PortPath(), "--if-different", "--dry-run", "--json"});
  EXPECT_EQ(other.exitCode, 0) << other.Err().toStdString();
  const QJsonObject result = QJsonDocument::fromJson(other.out).object();
  EXPECT_EQ(result["action"].toString(), "would-write") << other.out.toStdString();
}

}  // namespace
