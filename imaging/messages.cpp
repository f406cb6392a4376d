#include "messages.h"

#include <QCoreApplication>
#include <QString>

namespace quiltora::imaging {

std::string message(const char* source, std::initializer_list<std::string_view> args) {
    const std::string text = QCoreApplication::translate("quiltora", source).toStdString();
    // One pass over the text, so that an argument holding "%2" (a file name
    // may) is never taken for a place of its own.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const auto index = static_cast<std::size_t>(text[i + 1] - '1');
            if (index < args.size()) {
                out += *(args.begin() + index);
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace quiltora::imaging
