/*
 * Takes PDF bytes from the application, writes them to a private temporary copy and offers that
 * copy to the share menu or to a new e-mail draft. handle checks the call, writes the copy and
 * registers an Operation, which then travels through the picker, the worker jobs and their
 * continuations. A running operation ends in one of two places: finish deletes the copy and then
 * answers, while handOver keeps the folder because another program may still read it. The alive_
 * flag, shared with the callbacks, lets late ones notice that the channel is gone.
 */
#include "share/vault_share_channel.h"

#include "child_process.h"
#include "conversion/private_files.h"
#include "engine_view.h"
#include "off_thread.h"

#include <palvex_pdf/core/private_temp.h>

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMenu>
#include <QProcessEnvironment>
#include <QTimer>

namespace host {
namespace {

Q_LOGGING_CATEGORY(lcShare, "share")

using channels::EncodableValue;
using channels::MethodResultPtr;

const QString sharePdfMethod = QStringLiteral("sharePdf");
const QString emailPdfMethod = QStringLiteral("emailPdf");
const QString invalidMessage = QStringLiteral("PDF inválido.");
constexpr std::chrono::seconds launchLimit{10};

const QString fileManagerUnavailableMessage = QStringLiteral("No hay un administrador de archivos para mostrar el PDF.");

// bytes points into the arguments of the call and is not a copy, so a Request must not outlive
// handle. The content is written to the file before any asynchronous work starts.
struct Request {
    const channels::Uint8List* bytes = nullptr;
    QString name;
    ShareMenuTexts texts;
};

// The menu's texts, each one optional; anything but a map of texts is refused.
bool readTexts(const channels::EncodableMap& map, ShareMenuTexts& texts)
{
    const EncodableValue* labels = channels::findKey(map, u"labels");
    if (labels == nullptr) {
        return true;
    }
    const auto* entries = labels->asMap();
    if (entries == nullptr) {
        return false;
    }
    const std::pair<QStringView, QString*> fields[] = {
        {u"email", &texts.email}, {u"openWith", &texts.openWith}, {u"showInFolder", &texts.showInFolder}};
    for (const auto& [key, field] : fields) {
        const EncodableValue* value = channels::findKey(*entries, key);
        if (value == nullptr) {
            continue;
        }
        // A blank text counts as wrong, not as missing, and the whole request is refused.
        // trimmed() serves the test alone; an accepted text keeps its spaces. Earlier fields may
        // already be overwritten here, which does not matter because requestOf drops the request.
        if (value->asString() == nullptr || value->asString()->trimmed().isEmpty()) {
            return false;
        }
        *field = *value->asString();
    }
    return true;
}

// The name becomes a file name inside the private folder: one path component, nothing that the
// file system would read differently.
bool acceptableName(const QString& name)
{
    // "Report.PDF" passes because the ending is compared in lower case; "a/b.pdf" would point into
    // another folder and is refused, and so is "..", which lacks the ending.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0')) &&
           name.toLower().endsWith(QLatin1String(".pdf"));
}

std::optional<Request> requestOf(const EncodableValue& arguments)
{
    const auto* map = arguments.asMap();
    if (map == nullptr) {
        return std::nullopt;
    }
    const EncodableValue* bytes = channels::findKey(*map, u"bytes");
    const EncodableValue* name = channels::findKey(*map, u"name");
    if (bytes == nullptr || bytes->asBytes() == nullptr || name == nullptr || name->asString() == nullptr ||
        !acceptableName(*name->asString())) {
        return std::nullopt;
    }
    Request request{bytes->asBytes(), *name->asString(), {}};
    if (!readTexts(*map, request.texts)) {
        return std::nullopt;
    }
    return request;
}

double numberOr(const channels::EncodableMap& map, QStringView key, double fallback)
{
    const EncodableValue* value = channels::findKey(map, key);
    const auto number = value != nullptr ? value->asNumber() : std::nullopt;
    return number && std::isfinite(*number) ? *number : fallback;
}

// Dereferences the map unchecked, so call it only with arguments requestOf has accepted. Sizes
// below 1 are raised to 1 to keep the rectangle from being empty, and toAlignedRect rounds
// outwards: x 10.4 with width 1 reaches 11.4 and becomes left 10, width 2.
QRect anchorOf(const EncodableValue& arguments)
{
    const channels::EncodableMap& map = *arguments.asMap();
    const double x = numberOr(map, u"x", 0);
    const double y = numberOr(map, u"y", 0);
    const double width = std::max(1.0, numberOr(map, u"width", 1));
    const double height = std::max(1.0, numberOr(map, u"height", 1));
    return QRectF(x, y, width, height).toAlignedRect();
}

} // namespace

// One share from the written copy to the answer, kept alive by operations_ and by the callbacks
// that capture it. finished turns true once, in finish or in handOver, and guards result against a
// second answer. After handOver, directory is null.
struct VaultShareChannel::Operation {
    QString id;
    std::unique_ptr<app::PrivateTempDir> directory;
    QString file;
    MethodResultPtr result;
    bool finished = false;
};

VaultShareChannel::VaultShareChannel(QWidget* view, Settings settings) : view_(view), settings_(std::move(settings)) {}

// Callbacks hold their own pointer to the flag, so it can still be read once the channel is
// destroyed; they must test it before touching any member.
VaultShareChannel::~VaultShareChannel() { *alive_ = false; }

VaultShareChannel::Settings VaultShareChannel::defaultSettings()
{
    Settings settings;
    settings.temporaryRoot = [] { return app::privateRuntimeRoot(); };
    settings.mail = MailDraftComposer::defaultSettings();
    settings.reveal = FileManagerReveal::defaultSettings();
    settings.environment = QProcessEnvironment::systemEnvironment().toStringList();
    settings.picker = menuPicker();
    return settings;
}

void VaultShareChannel::removeCopiesLeftByAnEarlierTermination(const QString& root)
{
    app::sweepAbandonedTempDirs(root, {sharePrefix, mailPrefix});
}

void VaultShareChannel::sweepOnce()
{
    if (std::exchange(swept_, true)) {
        return;
    }
    // Earlier versions kept the copies in the cache's private root.
    QStringList roots;
    for (const auto& root : {settings_.temporaryRoot, std::function<QString()>([] { return app::privateTempRoot(); })}) {
        // Each root has its own try: when one folder cannot be had, the other is still swept. If
        // both functions give the same path, it is swept once.
        try {
            const QString path = root();
            if (!roots.contains(path)) {
                roots << path;
                removeCopiesLeftByAnEarlierTermination(path);
            }
        } catch (const std::exception& e) {
            qCWarning(lcShare) << "no private folder to sweep:" << e.what();
        }
    }
}

channels::MethodCallHandler VaultShareChannel::handlerFor(std::shared_ptr<VaultShareChannel> channel)
{
    return [channel](const channels::MethodCall& call, MethodResultPtr result) { channel->handle(call, result); };
}

void VaultShareChannel::handle(const channels::MethodCall& call, const MethodResultPtr& result)
{
    const bool share = call.method == sharePdfMethod;
    if (!share && call.method != emailPdfMethod) {
        result->notImplemented();
        return;
    }
    const auto request = requestOf(call.arguments);
    if (!request) {
        result->error(QStringLiteral("invalid_arguments"), invalidMessage);
        return;
    }
    // Only once the application runs, which it does only while it holds its library: a second
    // program started beside this one never reaches this point.
    sweepOnce();
    auto operation = std::make_shared<Operation>();
    operation->id = upperCaseUuid();
    operation->result = result;
    // The root, the folder and the writing can all throw, and all end in the same answer. The
    // operation is not registered yet, so a failure has no entry in operations_ to take back.
    try {
        operation->directory = std::make_unique<app::PrivateTempDir>(settings_.temporaryRoot(), share ? sharePrefix : mailPrefix);
        operation->file = operation->directory->filePath(request->name);
        const auto* bytes = request->bytes;
        // Decrypted vault content: kept in memory where the session allows, never flushed to a disk.
        app::writePrivateCopy(operation->file, QByteArrayView(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
    } catch (const std::exception& e) {
        qCWarning(lcShare) << "the private copy could not be written:" << e.what();
        operation->directory.reset();
        result->error(QStringLiteral("vaultShareFailed"), QStringLiteral("No se pudo preparar el PDF."));
        return;
    }
    // Registered before the picker runs, because a picker may call back straight away. If the
    // entry were added afterwards, finish would have nothing to remove and the operation would
    // stay in the table.
    operations_.insert(operation->id, operation);
    if (share) {
        present(operation, anchorOf(call.arguments), request->texts);
    } else {
        presentEmail(operation);
    }
}

// anchor and texts are references and applications is a local, so a picker that returns before the
// user has chosen must copy what it needs from them.
void VaultShareChannel::present(const std::shared_ptr<Operation>& operation, const QRect& anchor, const ShareMenuTexts& texts)
{
    const auto applications = DesktopEntries(settings_.environment).forMimeType(QStringLiteral("application/pdf"));
    settings_.picker(view_.data(), anchor, applications, texts, [this, alive = alive_, operation](std::optional<ShareChoice> choice) {
        if (!*alive) {
            return;
        }
        if (!choice) {
            finish(operation, false, std::nullopt);
            return;
        }
        switch (choice->kind) {
        case ShareChoice::Kind::email:
            // The worker gets its own copy of the mail settings and leaves the channel alone;
            // members are touched in the continuation, after the alive test. The captured
            // operation keeps the private folder in place while the draft is being made.
            runOffThread([this, alive, operation, mail = settings_.mail]() -> GuiContinuation {
                const auto error = MailDraftComposer::createDraft(operation->file, mail);
                if (error) {
                    qCWarning(lcShare) << "the e-mail draft failed:" << error->message;
                }
                // In the menu a failing service is a share that did not happen, not an error.
                return [this, alive, operation, shared = !error] {
                    if (*alive) {
                        finish(operation, shared, std::nullopt);
                    }
                };
            });
            break;
        case ShareChoice::Kind::openWith:
            launchWith(operation, choice->desktopEntryPath);
            break;
        case ShareChoice::Kind::showInFolder:
            // Unlike a mail program that failed, a missing file manager is something the user can
            // only learn from us: the menu offered it.
            FileManagerReveal::reveal(operation->file, settings_.reveal, [this, alive, operation](bool shown) {
                if (!*alive) {
                    return;
                }
                if (shown) {
                    handOver(operation);
                } else {
                    finish(operation, false, ShareError{QStringLiteral("fileManagerUnavailable"), fileManagerUnavailableMessage});
                }
            });
            break;
        }
    });
}

void VaultShareChannel::launchWith(const std::shared_ptr<Operation>& operation, const QString& desktopEntry)
{
    runOffThread([this, alive = alive_, operation, desktopEntry, gio = settings_.gio,
                  environment = settings_.environment]() -> GuiContinuation {
        bool launched = false;
        try {
            const auto end = runLauncher({gio, {QStringLiteral("launch"), desktopEntry, operation->file}, environment}, launchLimit);
            // An empty end means gio was still running after the 10 seconds of launchLimit and
            // counts as launched, as does a normal exit with status 0. Status 1 or a signal does
            // not: the copy is then deleted and the answer is false, without an error.
            launched = !end || (end->reason == ProcessEnd::normalExit && end->status == 0);
        } catch (const ProcessStartError& e) {
            qCWarning(lcShare) << "gio could not be started:" << e.what();
        }
        return [this, alive, operation, launched] {
            if (*alive) {
                launched ? handOver(operation) : finish(operation, false, std::nullopt);
            }
        };
    });
}

// Unlike the e-mail entry of the menu, a failure here reaches the caller as the code and message
// from createDraft. Either way the operation goes through finish, so the copy does not outlive the
// answer.
void VaultShareChannel::presentEmail(const std::shared_ptr<Operation>& operation)
{
    runOffThread([this, alive = alive_, operation, mail = settings_.mail]() -> GuiContinuation {
        const auto error = MailDraftComposer::createDraft(operation->file, mail);
        return [this, alive, operation, error] {
            if (*alive) {
                finish(operation, !error, error);
            }
        };
    });
}

// Ends an operation whose copy nobody needs any more. A closed menu answers false, a created draft
// true, and a given error replaces both. A second call for the same operation does nothing.
void VaultShareChannel::finish(const std::shared_ptr<Operation>& operation, bool shared, const std::optional<ShareError>& error)
{
    if (operation->finished) {
        return;
    }
    operation->finished = true;
    operations_.remove(operation->id);
    try {
        operation->directory->remove();
    } catch (const std::exception& e) {
        qCWarning(lcShare) << "the private copy could not be deleted:" << e.what();
        // A copy that could not be deleted outranks the outcome: even a draft that was created is
        // answered with this error, since the content may still lie in the folder.
        operation->result->error(QStringLiteral("vaultShareCleanupFailed"), QStringLiteral("No se pudo borrar la copia temporal."));
        return;
    }
    if (error) {
        operation->result->error(error->code, error->message);
    } else {
        operation->result->success(shared);
    }
}

// Counterpart of finish for a copy another program still needs. The folder moves to handedOver_,
// so releasing the operation afterwards does not take the folder along.
void VaultShareChannel::handOver(const std::shared_ptr<Operation>& operation)
{
    if (operation->finished) {
        return;
    }
    operation->finished = true;
    operations_.remove(operation->id);
    // Held until the program quits: the program that got the path reads it meanwhile.
    handedOver_.push_back(std::move(operation->directory));
    operation->result->success(true);
}

QStringList VaultShareChannel::handedOverFolders() const
{
    QStringList folders;
    for (const auto& folder : handedOver_) {
        folders << folder->path();
    }
    return folders;
}

void VaultShareChannel::removeHandedOverCopies() { handedOver_.clear(); }

SharePicker VaultShareChannel::menuPicker()
{
    return [](QWidget* view, const QRect& anchor, const std::vector<DesktopEntry>& applications, const ShareMenuTexts& texts,
              std::function<void(std::optional<ShareChoice>)> chosen) {
        auto* menu = new QMenu(view);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->setObjectName(QStringLiteral("shareMenu"));
        // Shared between the actions, which write the choice, and the hide handler, which passes
        // it on. It stays empty when the menu is dismissed, and chosen then receives that empty
        // value.
        auto decided = std::make_shared<std::optional<ShareChoice>>();
        auto add = [&](QMenu* into, const QString& text, const QString& objectName, ShareChoice choice) {
            QAction* action = into->addAction(text);
            action->setObjectName(objectName);
            QObject::connect(action, &QAction::triggered, menu, [decided, choice] { *decided = choice; });
        };
        add(menu, texts.email, QStringLiteral("shareEmail"), {ShareChoice::Kind::email, {}});
        QMenu* openWith = menu->addMenu(texts.openWith);
        openWith->setObjectName(QStringLiteral("shareOpenWith"));
        for (const DesktopEntry& entry : applications) {
            add(openWith, entry.name.isEmpty() ? entry.id : entry.name, QStringLiteral("shareOpenWith:") + entry.id,
                {ShareChoice::Kind::openWith, entry.path});
        }
        openWith->setEnabled(!applications.empty());
        add(menu, texts.showInFolder, QStringLiteral("shareShowInFolder"), {ShareChoice::Kind::showInFolder, {}});
        // The menu hides before its action fires: decide once both have happened.
        QObject::connect(menu, &QMenu::aboutToHide, menu, [decided, chosen] {
            // The timer has no context object, so it still fires when the menu deletes itself on
            // closing; decided and chosen live on in the lambda.
            QTimer::singleShot(0, [decided, chosen] { chosen(*decided); });
        });
        // Without a view the anchor is taken as screen coordinates.
        const QPoint at = view != nullptr ? view->mapToGlobal(anchor.bottomLeft()) : anchor.bottomLeft();
        menu->popup(at);
    };
}

HostChannelService VaultShareChannel::hostService()
{
    return {channelName, [](EngineView& view) {
                auto service = std::make_shared<VaultShareChannel>(&view, defaultSettings());
                // The connection holds its own reference to the service, so the handed-over
                // folders last until the application quits even if the method handler is dropped
                // earlier.
                QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [service] { service->removeHandedOverCopies(); });
                view.createChannel(channelName).setMethodCallHandler(handlerFor(service));
            }};
}

} // namespace host
