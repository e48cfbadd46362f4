#pragma once

#include <cstddef>

namespace serial::tty {

// What TComPort needs of the operating system for one serial device, in plain values: a
// descriptor, byte counts and errno codes. TComPort keeps the settings, the events and the
// error texts; each platform supplies this interface in a unit of its own (TtyDevice_linux.cpp
// for Linux), chosen by serial/CMakeLists.txt. The line itself is set and read through
// LineSettings.h, which the same unit implements.

// Opens the terminal device at path for reading and writing, without waiting and without
// making it the controlling terminal, held for this program alone. Returns 0 and the descriptor
// in fd, or the errno: ENOTTY when path is no terminal (a directory or a plain file), EBUSY when
// another holder has the device, either locked or in exclusive mode.
int OpenExclusive(const char* path, int& fd);

// Drops what the driver holds in both directions, received and not yet sent.
void DiscardQueues(int fd);

// Gives up the hold taken by OpenExclusive and closes fd.
void Release(int fd);

struct ReadResult {
  std::size_t bytes = 0;  // taken into the buffer; 0 when nothing was waiting
  int error = 0;          // 0, or the errno of a failure that leaves the device useless
  bool hungUp = false;    // the other side is gone (error is then EIO)
};
// Takes what is waiting, up to size bytes, without waiting.
ReadResult Read(int fd, char* buffer, std::size_t size);

// Sends all size bytes and returns once the driver has put them on the line, at most timeoutMs
// milliseconds after the call; bitsPerSecond paces the wait for the driver's queue. Returns 0 or
// the errno: ETIMEDOUT when the bytes could not leave in time (output stopped by flow control).
int WriteAll(int fd, const char* data, std::size_t size, long long timeoutMs, int bitsPerSecond);

}  // namespace serial::tty
