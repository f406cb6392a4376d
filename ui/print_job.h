// SPDX-License-Identifier: GPL-3.0-or-later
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

// What the window says when printing failed: `reason` is the print
// service's answer. The reasons `lp` gives that we know (no printer, no
// print service) are said in the window's language; any other line of
// `lp`'s own follows a translated lead; the service's own texts, already
// translated, stand as they are.
QString printFailureText(const QString& reason);

} // namespace quiltora::ui
