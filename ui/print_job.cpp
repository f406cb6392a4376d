// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/print_job.h"

#include "ui/clipboard_exchange.h"
#include "ui/local_paths.h"

#include <QCoreApplication>
#include <QSaveFile>

#include <optional>
#include <stdexcept>

namespace quiltora::ui {
namespace {

constexpr const char* kPrintFileStem = "PrintImg";
constexpr const char* kNothingToPrint = QT_TRANSLATE_NOOP("quiltora::ui::TfrmMerger", "没有可打印的图片");

// The extension the in-memory copy's bytes call for, dot included: the copy
// holds whatever type the last merge into it wrote, which need not be the
// type in force now (a Save changes the type, not the copy).
QString extensionForContent(const merge::MergedCopy& copy) {
    const std::optional<EncodedType> type = encodedTypeOf(copy);
    if (!type) {
        throw std::runtime_error(
            QCoreApplication::translate("quiltora::ui::TfrmMerger", "内存中的图片类型无法识别，无法打印")
                .toStdString());
    }
    return QString('.') + QLatin1String(type->suffix);
}

QString windowText(const char* text) {
    return QCoreApplication::translate("quiltora::ui::TfrmMerger", text);
}

} // namespace

QString printFailureText(const QString& reason) {
    // CUPS' lp writes "lp: Error - <reason>" (or "lp: error - ...") in
    // English whatever the desktop's language.
    struct Known {
        const char* words;
        const char* text;
    };
    static constexpr Known kKnown[] = {
        {"no default destination", QT_TRANSLATE_NOOP("quiltora::ui::TfrmMerger", "没有可用的打印机")},
        {"names default destination that does not exist",
         QT_TRANSLATE_NOOP("quiltora::ui::TfrmMerger", "没有可用的打印机")},
        {"printer or class does not exist", QT_TRANSLATE_NOOP("quiltora::ui::TfrmMerger", "打印机不存在")},
        {"scheduler not responding", QT_TRANSLATE_NOOP("quiltora::ui::TfrmMerger", "打印服务没有运行")},
        {"scheduler is not running", QT_TRANSLATE_NOOP("quiltora::ui::TfrmMerger", "打印服务没有运行")},
    };
    for (const Known& known : kKnown) {
        if (reason.contains(QLatin1String(known.words), Qt::CaseInsensitive)) {
            return windowText(known.text);
        }
    }
    if (reason.startsWith(QLatin1String("lp:"))) {
        return windowText(QT_TRANSLATE_NOOP("quiltora::ui::TfrmMerger", "打印失败：%1")).arg(reason);
    }
    return reason;
}

PrintResult printMergedCopy(const merge::MergedCopy& copy, const QString& folder, PrintService& service,
                            NativeWindow owner) {
    // Nothing merged yet, while the pane shows a single picture.
    if (copy.empty()) {
        throw std::runtime_error(
            QCoreApplication::translate("quiltora::ui::TfrmMerger", kNothingToPrint).toStdString());
    }
    const QString path = folder + kPrintFileStem + extensionForContent(copy);
    // Written whole before the printer sees it, or not at all.
    QSaveFile file(path);
    const bool written =
        file.open(QIODevice::WriteOnly) &&
        file.write(reinterpret_cast<const char*>(copy.data()), qint64(copy.size())) == qint64(copy.size()) &&
        file.commit();
    if (!written) {
        throw std::runtime_error(QCoreApplication::translate("quiltora", "无法创建文件 %1：%2")
                                     .arg(path, file.errorString())
                                     .toStdString());
    }
    return service.printFile(toPath(path), owner);
}

} // namespace quiltora::ui
