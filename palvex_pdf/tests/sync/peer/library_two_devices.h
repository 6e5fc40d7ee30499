#pragma once

#include "sync/library_engine_support.h"
#include "sync/peer/library_device.h"
#include "support/manual_timer_source.h"
#include "palvex_pdf/vault/vault_idle_settings.h"

#include <QFile>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

namespace app::testing {

// One device of a shared account with its cloud library engine. The realtime signal only counts:
// another device's changes arrive at this device's own runs, which the test starts.
struct SyncedDevice {
    std::unique_ptr<LibraryDevice> device;
    std::shared_ptr<LibraryAccountSync> engine;

    SyncedDevice() = default;
    SyncedDevice(const SyncedDevice&) = delete;
    SyncedDevice& operator=(const SyncedDevice&) = delete;
    ~SyncedDevice()
    {
        if (engine) {
            engine->dispose();
        }
    }

    [[nodiscard]] DocumentRepository& library() const { return *device->repository; }
    // One run, waited for; a run already under way is waited for first, and this one follows it.
    void sync() const
    {
        eventually([&] { return !engine->syncing(); }, "the run under way ends");
        run(engine->syncNow());
        eventually([&] { return !engine->syncing(); }, "the run ends");
    }
    [[nodiscard]] std::optional<LibraryDocument> document(const QString& id) const { return library().findDocument(id); }
    [[nodiscard]] std::optional<LibraryFolder> folder(const QString& id) const { return library().findFolder(id); }
    [[nodiscard]] QByteArray storedBytes(const LibraryDocument& document) const
    {
        QFile file(library().documentPath(document));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Ids of every item still waiting in one of the six pending sets.
    [[nodiscard]] QSet<QString> pendingIds() const
    {
        const LibrarySyncState& s = engine->state();
        QSet<QString> ids;
        for (const OrderedIdSet* set : {&s.newFolders, &s.changedFolders, &s.deletedFolders, &s.newDocuments, &s.changedDocuments, &s.deletedDocuments}) {
            for (const QString& id : set->ids()) {
                ids.insert(id);
            }
        }
        return ids;
    }
};

// What a library holds for the cloud, as the user sees it: folders (name, parent) and documents
// (name, folder, favourite) by id.
struct LibraryPicture {
    std::map<QString, std::tuple<QString, std::optional<QString>>> folders;
    std::map<QString, std::tuple<QString, std::optional<QString>, bool>> documents;

    static LibraryPicture of(const DocumentRepository& library)
    {
        LibraryPicture picture;
        for (const LibraryFolder& f : library.folders()) {
            picture.folders[f.id()] = {f.name(), f.parentId()};
        }
        // One that may never reach the cloud (a PDF recovered into the library) stays local.
        for (const LibraryDocument& d : library.documents()) {
            if (d.cloudEligible()) {
                picture.documents[d.id()] = {d.name(), d.folderId(), d.isFavorite()};
            }
        }
        return picture;
    }
    bool operator==(const LibraryPicture&) const = default;
};

// Devices of one account on the run's devserver, each with its own library root, keyring and
// backend client.
class TwoDeviceSyncTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        email = backend::testing::DevServerControl::uniqueEmail(QStringLiteral("library-devices"));
        server->createUser(email, devicePassword);
    }

    // A signed-in device with a started engine; `rootPath` opens a library folder left by an
    // earlier device instead of a new one.
    std::unique_ptr<SyncedDevice> startedDevice(const QString& rootPath = {})
    {
        auto made = std::make_unique<SyncedDevice>();
        made->device = std::make_unique<LibraryDevice>(*config, *transport, email, grace, QList<LibraryFolder>{},
                                                       std::function<void(const LibraryRoot&)>{}, true, rootPath);
        made->engine = made->device->engine(std::make_unique<CountingSignal>(std::make_shared<CountingSignal::Counts>()), timers);
        run(made->engine->start());
        EXPECT_TRUE(made->engine->started()) << lastErrorText(*made->engine).toStdString();
        return made;
    }

    // Runs every device in turn until a whole round changes neither a library nor what an engine
    // knows of the cloud; false when ten rounds never get there.
    static bool syncToQuiet(const std::vector<SyncedDevice*>& devices)
    {
        const auto knowledge = [&] {
            std::vector<std::tuple<LibraryPicture, std::map<QString, std::int64_t>, std::map<QString, std::int64_t>>> all;
            for (const SyncedDevice* d : devices) {
                const LibrarySyncState& s = d->engine->state();
                all.emplace_back(LibraryPicture::of(d->library()), s.folderRevisions, s.documentRevisions);
            }
            return all;
        };
        for (int round = 0; round < 10; ++round) {
            const auto before = knowledge();
            for (SyncedDevice* d : devices) {
                d->sync();
            }
            if (knowledge() == before) {
                return true;
            }
        }
        return false;
    }

    TempFolder support;
    VaultIdleSettings idle{[this] { return support.path(); }};
    VaultRouteGrace grace{idle};
    ManualTimerSource timers;
    QString email;
};

} // namespace app::testing
