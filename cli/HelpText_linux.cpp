// The Linux side of the help texts: they are written with its port names.
#include "cli/HelpText.h"

namespace cli {

QString WithSystemPortNames(const QString& text) {
  return text;
}

}  // namespace cli
