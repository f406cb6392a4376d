// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QFileDialog;

namespace quiltora::ui {

// Ties the completion popups of `dialog` (the list under its file name field)
// to the dialog: when the dialog finishes, its popups close, and a popup that
// would show while the dialog is hidden closes at once. Without this, Enter on
// a typed name closes the dialog and leaves the popup standing over the window
// below, where it swallows the next click.
void closeCompletionWithDialog(QFileDialog& dialog);

} // namespace quiltora::ui
