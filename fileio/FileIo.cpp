// What a File is whatever the system: moved and closed through the platform unit's Close.
#include "fileio/FileIo.h"

#include <utility>

namespace fileio {

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

File::~File() {
  Close();
}

}  // namespace fileio
