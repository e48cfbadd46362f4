#pragma once

#include <QString>

#include "program/ProgramFile.h"

// The command line's messages about files, in the system's words: the window's German texts
// (program::EInOutError's what()) name neither the file nor what was attempted.
namespace cli {

enum class FileAction { Open, Read, Write };

// "FILE: cannot ACTION: REASON (Error: N)", REASON being the system's text for its code N
// (fileio): "out.pxt: cannot write: No space left on device (Error: 28)". A file refused for not
// being a regular file (AccessDenied from fileio::OpenRegular) says what it is instead, as the
// system has no text for that; a FIFO opened without waiting for a reader (NoReader) adds that
// no one reads it yet. The name stands as given: output for people shows it through Shown().
QString FileErrorText(const QString& file, FileAction action, int code);
// The same for an error of the program files, with the code the system gave.
QString FileErrorText(const program::EInOutError& error, FileAction action);

}  // namespace cli
