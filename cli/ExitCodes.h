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
  // Standard output's reader has gone (| head): what the shell reports for a program that
  // SIGPIPE ended (128 + 13), as cat and grep end there.
  kExitBrokenPipe = 141,
};

}  // namespace cli
