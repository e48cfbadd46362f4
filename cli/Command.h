#pragma once

namespace cli {

// The commands of pexilo; CommandTable.h tells what each takes and how it runs.
enum class Command { None, Ports, Info, Read, Write, Verify, Show, Diff, Convert, UdevRule };

}  // namespace cli
