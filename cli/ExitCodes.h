#pragma once

namespace cli {

// The exit codes, stable for scripts; with several ports the highest one counts.
enum ExitCode : int {
  kExitOk = 0,
  kExitDeviceFailed = 1,  // no reply, no data, reply too long, verify or diff mismatch
  kExitUsage = 2,
  kExitPortError = 3,
  kExitFileError = 4,
  kExitInterrupted = 130,  // Ctrl+C or SIGTERM; the ports were closed first
};

}  // namespace cli
