// SPDX-License-Identifier: GPL-3.0-or-later
#include "replace_file.h"

namespace quiltora::platform {

// Fetches the system's text at construction, so what() only returns a stored string.
FileFailure::FileFailure(Kind kind, ErrorCode code)
    : m_kind(kind), m_code(code), m_text(kind == Kind::System ? errorText(code) : std::string()) {}

} // namespace quiltora::platform
