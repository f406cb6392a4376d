#pragma once

#include "merge/merger.h"
#include "ui/print_service.h"

#include <QString>

namespace quiltora::ui {

// Prints the in-memory copy: writes it whole to "PrintImg" with the
// extension its bytes call for in `folder` (ending in a separator), then
// hands that file to `service` for the window `owner`. Throws when the copy
// is empty (after a failed merge), of no known type, or cannot be written;
// returns what the print service answered.
PrintResult printMergedCopy(const merge::MergedCopy& copy, const QString& folder, PrintService& service,
                            NativeWindow owner);

} // namespace quiltora::ui
