#pragma once

#include <QString>
#include <memory>

#include "cli/PortWatch.h"

// The Windows system's port watch (SystemPortWatch_win.cpp) on a registry key of the caller's
// choice, written as serial::SystemPortNames takes it
// ("HKEY_CURRENT_USER\Software\Test\SERIALCOMM"; empty: the machine's own). Throws
// std::runtime_error, saying why, when the key cannot be watched.
namespace cli {

std::unique_ptr<PortWatch> MakeRegistryPortWatch(const QString& root);

}  // namespace cli
