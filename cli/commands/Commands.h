#pragma once

#include "cli/CommandTable.h"

// The commands, one unit each; CommandTable.cpp lists them.
namespace cli::commands {

extern const CommandEntry kPorts;
extern const CommandEntry kInfo;
extern const CommandEntry kRead;
extern const CommandEntry kWrite;
extern const CommandEntry kVerify;
extern const CommandEntry kShow;
extern const CommandEntry kDiff;
extern const CommandEntry kConvert;
extern const CommandEntry kUdevRule;

}  // namespace cli::commands
