// The version this program reports. It is the only file that knows it, and each executable compiles
// it with its own NALVEK_VERSION, so a second executable can share every other object.
#include "app/identity.h"

namespace nalvek::app {

const QString kVersion = QStringLiteral(NALVEK_VERSION);

}  // namespace nalvek::app
