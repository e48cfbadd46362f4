#pragma once

#include <QString>

namespace serial {

// The system's path for a local port name, from the platform's unit (PortName_linux.cpp,
// PortName_win.cpp). On Linux: "/dev/" followed by the name; a name beginning with "/" is a path
// as it is. On Windows: "\\.\" followed by the name; a name beginning with "\\.\" stays as it
// is.
QString PortPath(const QString& name);

}  // namespace serial
