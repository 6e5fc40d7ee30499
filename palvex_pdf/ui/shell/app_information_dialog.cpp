/*
 * Fills a dialog with the installed version and build number, which arrive asynchronously. The
 * constructor shows a spinner row and starts a single read, whose callback replaces that row with
 * either the two values or an error text. The state starts as loading and moves on together with
 * the content.
 */
#include "palvex_pdf/ui/shell/app_information_dialog.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/circular_spinner.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int contentWidth = 340;
constexpr int gap = 12;

// The key serves only as the object name here; the caller supplies the text.
QLabel* bodyLabel(const QString& key, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setFont(AppTheme::font(TextRole::bodyMedium));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(AppTheme::current().colors().onSurfaceVariant)));
    return label;
}

} // namespace

AppInformationDialog::AppInformationDialog(channels::BinaryMessenger& messenger, TimerSource& timers, QWidget* parent)
    : AppDialog(parent)
{
    setObjectName(QStringLiteral("app_information_dialog"));
    setIcon(QStringLiteral("info"));
    titleLabel()->setText(QStringLiteral("PDF VELMORA"));
    auto* close = addAction(AppButton::Variant::text, QString(), [this] { finish(); });
    bindText(close, QStringLiteral("common.close"));
    showLoading();
    // The one read of this opening; a dialog closed before it ends ignores the answer.
    PackageInfo::read(messenger, timers, readTimeout, [self = QPointer(this)](std::optional<PackageInfo> info) {
        if (!self) {
            return;
        }
        if (info) {
            self->showInformation(*info);
        } else {
            self->showFailure();
        }
    });
}

// " 2.1 " gives "2.1", and a text of spaces alone gives the translated notice.
QString AppInformationDialog::availableValue(const QObject* context, const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? app::tr(context, QStringLiteral("appInfo.notAvailable")) : trimmed;
}

void AppInformationDialog::showLoading()
{
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    layout->addWidget(new CircularSpinner(20, 2.0, row));
    auto* text = bodyLabel(QStringLiteral("app_information_loading"), row);
    bindText(text, QStringLiteral("appInfo.loading"));
    layout->addWidget(text, 1);
    setContent(row, contentWidth);
}

void AppInformationDialog::showInformation(const PackageInfo& info)
{
    state_ = State::loaded;
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    const auto line = [&](const QString& objectName, const QString& key, const QString& field, const QString& value) {
        auto* label = bodyLabel(objectName, column);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The key, field and value are captured as copies, so the binding does not depend on
        // `info`, which is only borrowed for this call. The label is both the bound object and the
        // context for translation.
        TextBinding::bind(label, [label, key, field, value] {
            label->setText(app::trArgs(label, key, {{field, availableValue(label, value)}}));
        });
        layout->addWidget(label);
    };
    line(QStringLiteral("app_information_version"), QStringLiteral("appInfo.installedVersion"), QStringLiteral("version"),
         info.version);
    line(QStringLiteral("app_information_build"), QStringLiteral("appInfo.updateNumber"), QStringLiteral("build"),
         info.buildNumber);
    setContent(column, contentWidth);
    // A widget added to a parent that is already visible stays hidden until it is shown, and the
    // answer can arrive while the dialog is open.
    content()->show();
}

void AppInformationDialog::showFailure()
{
    state_ = State::failed;
    // Built without a parent, as the spinner row and the column of values are; setContent places
    // it in the dialog.
    auto* text = bodyLabel(QStringLiteral("app_information_error"), nullptr);
    bindText(text, QStringLiteral("appInfo.loadError"));
    setContent(text, contentWidth);
    content()->show();
}

QCoro::Task<> showAppInformationDialog(QWidget* context, channels::BinaryMessenger& messenger, TimerSource& timers)
{
    // The dialog is constructed, and so its read started, before the coroutine waits for the route
    // to end.
    co_await DialogOverlay::showRoute(context, new AppInformationDialog(messenger, timers));
}

} // namespace app
