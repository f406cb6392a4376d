#pragma once

#include <QtGlobal>

#include <initializer_list>
#include <string>
#include <string_view>

// The engine's own message texts. Each is written in Chinese, marked for
// Qt's translation tools in the context "quiltora" and translated when it is
// raised: the window installs the translation of the user's language, the
// batch run none, so the Chinese text stands there. Texts that come from the
// system (strerror, a codec's own reason) are passed in as arguments and stay
// as the system gives them.
namespace quiltora::imaging {

// The translation of `source` (a QT_TRANSLATE_NOOP("quiltora", ...) text)
// with %1, %2, ... replaced by `args` in order.
std::string message(const char* source, std::initializer_list<std::string_view> args = {});

} // namespace quiltora::imaging
