// Guards the storage routes against the schema's object rules: uploads that never overwrite
// (but the avatar may be replaced), bucket limits and types, info, listing with folder entries,
// pruning of the owner's snapshots only, names that never become paths, and faults a
// downloading client must survive.
#include "devserver_fixture.h"

#include <QCryptographicHash>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

using namespace backend::testing;

namespace {

const QString vault = QStringLiteral("0123456789abcdef0123456789abcdef");

// Gives the 64 lower-case hex digits of the SHA-256 of the bytes. The library upload uses it as
// the file name, so the name follows from the content.
QString hashOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The helpers below all end in storage(), so key, token and route prefix are set in one place.
// Only the malformed names, the stalled download and the truncated download bypass them, because
// those need control over the raw request or the running reply.
class Storage : public DevServerTest {
protected:
    // The apikey header goes with each request, while Authorization is left out for an empty
    // token, which is how a test acts as a caller who has not signed in. The path is appended as
    // given, so it has no leading slash and may carry a query string.
    HttpResult storage(const QByteArray& method, const QString& path, const QByteArray& body, const QByteArray& token,
                       const QList<QPair<QByteArray, QByteArray>>& extra = {})
    {
        QList<QPair<QByteArray, QByteArray>> headers{{"apikey", server->publishableKey().toLatin1()}};
        if (!token.isEmpty()) {
            headers.append({"Authorization", "Bearer " + token});
        }
        headers.append(extra);
        return client->request(method, server->origin() + QStringLiteral("/storage/v1/") + path, headers, body);
    }
    // Sends x-upsert explicitly as true or false, never by omission. Both path parts are filled by
    // one arg() call, so a percent sign inside a name is not taken for another placeholder. The
    // name is not escaped here, so callers pass names that are valid in a URL.
    HttpResult upload(const QString& bucket, const QString& name, const QByteArray& bytes, const QByteArray& token,
                      const QByteArray& type = "application/octet-stream", bool upsert = false)
    {
        return storage("POST", QStringLiteral("object/%1/%2").arg(bucket, name), bytes, token,
                       {{"Content-Type", type}, {"x-upsert", upsert ? "true" : "false"}, {"Cache-Control", "max-age=0"}});
    }
    // The bucket is part of the route, while prefix, limit, offset and sort order travel in the
    // JSON body. A test that leaves one of them out exercises the server's own default for it.
    HttpResult list(const QString& bucket, const QJsonObject& body, const QByteArray& token)
    {
        return storage("POST", QStringLiteral("object/list/") + bucket, QJsonDocument(body).toJson(QJsonDocument::Compact), token,
                       {{"Content-Type", "application/json"}});
    }
    // Takes full object names although the field is called prefixes. The answer is an array of the
    // removed objects, so tests read its length: a name the caller may not delete is missing from
    // it and raises no error.
    HttpResult remove(const QString& bucket, const QStringList& names, const QByteArray& token)
    {
        return storage("DELETE", QStringLiteral("object/") + bucket,
                       QJsonDocument(QJsonObject{{QStringLiteral("prefixes"), QJsonArray::fromStringList(names)}}).toJson(QJsonDocument::Compact), token,
                       {{"Content-Type", "application/json"}});
    }
};

// The code inside the JSON body, a string, may differ from the HTTP status: a duplicate upload
// answers HTTP 400 with "409" in the body. Tests therefore check both. A body without the field
// gives an empty string, which matches none of the expected codes.
QString statusCode(const HttpResult& result)
{
    return result.json()[QStringLiteral("statusCode")].toString();
}

TEST_F(Storage, UploadsAreOwnedByTheirFolderAndNeverOverwritten)
{
    const Account a = account(QStringLiteral("storage-a"));
    const Account b = account(QStringLiteral("storage-b"));
    // 9 header bytes and 1000 filler bytes make 1009, the size that both info fields must report
    // at the end of the test.
    const QByteArray pdf = "%PDF-1.7\n" + QByteArray(1000, 'p');
    const QString name = a.id + QLatin1Char('/') + hashOf(pdf) + QStringLiteral(".pdf");

    // Everything below builds on this object: its name for the refused uploads and reads, its Id
    // for the row lookup at the end. That is why its status is asserted and not merely expected.
    const HttpResult stored = upload(QStringLiteral("pdf-velmora-library"), name, pdf, a.token, "application/pdf");
    ASSERT_EQ(stored.status, 200) << stored.body.toStdString();
    EXPECT_EQ(stored.json()[QStringLiteral("Key")].toString(), QStringLiteral("pdf-velmora-library/") + name);
    EXPECT_FALSE(stored.json()[QStringLiteral("Id")].toString().isEmpty());

    // The body differs from the stored one on purpose. If a refused upload did replace the object,
    // the download below would return "other" instead of the PDF bytes.
    const HttpResult duplicate = upload(QStringLiteral("pdf-velmora-library"), name, "other", a.token, "application/pdf");
    EXPECT_EQ(duplicate.status, 400);
    EXPECT_EQ(statusCode(duplicate), QStringLiteral("409"));
    // The same refusal can also be answered with a plain HTTP 409, and a client has to understand
    // either form. The switch is set for this account's email and stays in force until the reset
    // further down.
    server->setSwitches({{QStringLiteral("storage_duplicate_form"), QStringLiteral("409")}}, a.email);
    EXPECT_EQ(upload(QStringLiteral("pdf-velmora-library"), name, "other", a.token, "application/pdf").status, 409);
    // Upsert does not overwrite a library object either: the rules give no update there.
    EXPECT_EQ(upload(QStringLiteral("pdf-velmora-library"), name, "other", a.token, "application/pdf", true).status, 403);
    // The query string must not become part of the object name, or the lookup would fail. Since
    // the download follows all three refused uploads, comparing it with the original bytes proves
    // that none of them changed the object.
    const HttpResult download = storage("GET", QStringLiteral("object/authenticated/pdf-velmora-library/") + name + QStringLiteral("?cacheNonce=123"), {}, a.token);
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, pdf);
    EXPECT_EQ(download.headers.value("content-type"), QByteArray("application/pdf"));

    // B cannot write into A's folder, nor read from it.
    const HttpResult intruder = upload(QStringLiteral("pdf-velmora-library"), a.id + QStringLiteral("/x.pdf"), pdf, b.token, "application/pdf");
    EXPECT_EQ(intruder.status, 403);
    EXPECT_EQ(statusCode(intruder), QStringLiteral("403"));
    // Reads by a stranger answer 404, not 403, so the answer does not tell whether the object
    // exists. The three calls cover the plain route and the info route with B's token, and the
    // plain route with no token at all.
    EXPECT_EQ(storage("GET", QStringLiteral("object/pdf-velmora-library/") + name, {}, b.token).status, 404);
    EXPECT_EQ(storage("GET", QStringLiteral("object/info/pdf-velmora-library/") + name, {}, b.token).status, 404);
    EXPECT_EQ(storage("GET", QStringLiteral("object/pdf-velmora-library/") + name, {}, {}).status, 404);

    // The avatar may be replaced in place.
    const QString avatar = a.id + QStringLiteral("/avatar.jpg");
    // Upsert is already set on the first upload, when there is nothing to replace, so it must
    // create as well as overwrite. The second upload then takes the same name, and the download
    // has to show its bytes.
    ASSERT_EQ(upload(QStringLiteral("pdf-velmora-avatars"), avatar, "first", a.token, "image/jpeg", true).status, 200);
    ASSERT_EQ(upload(QStringLiteral("pdf-velmora-avatars"), avatar, "second", a.token, "image/jpeg", true).status, 200);
    EXPECT_EQ(storage("GET", QStringLiteral("object/authenticated/pdf-velmora-avatars/") + avatar, {}, a.token).body, QByteArray("second"));
    // The right to replace does not lift the bucket's type rule: a PNG is refused with 415
    // although its owner, name and upsert flag are the same as before.
    EXPECT_EQ(upload(QStringLiteral("pdf-velmora-avatars"), avatar, "png!", a.token, "image/png", true).status, 415);

    // Absent objects in either form.
    const QString missing = QStringLiteral("object/info/authenticated/pdf-velmora-library/") + a.id + QStringLiteral("/missing.pdf");
    EXPECT_EQ(storage("GET", missing, {}, a.token).status, 404);
    // The second form answers HTTP 400 and carries "404" only in the body. A client that looks at
    // the HTTP status alone would take a missing object for a bad request.
    server->setSwitches({{QStringLiteral("storage_absent_form"), QStringLiteral("400")}}, a.email);
    const HttpResult absent = storage("GET", missing, {}, a.token);
    EXPECT_EQ(absent.status, 400);
    EXPECT_EQ(statusCode(absent), QStringLiteral("404"));
    // Ends the changed answer forms for this account before the info checks, so they run against
    // the default behaviour.
    server->resetSwitches(a.email);

    // Info: the size twice, the second a number inside metadata.
    const HttpResult info = storage("GET", QStringLiteral("object/info/authenticated/pdf-velmora-library/") + name, {}, a.token);
    // Comparing QJsonValues also compares their type: the number 1009 passes and the string "1009"
    // would not. Clients may read either field, so both have to agree with the uploaded length.
    EXPECT_EQ(info.json()[QStringLiteral("size")], QJsonValue(pdf.size()));
    EXPECT_EQ(info.json()[QStringLiteral("metadata")][QStringLiteral("size")], QJsonValue(pdf.size()));
    // The stored file is named by the row's id, not by the object's name.
    EXPECT_TRUE(server->sql(QStringLiteral("select 1 from storage.objects where id::text = ? and name = ?"),
                            {stored.json()[QStringLiteral("Id")].toString(), name})
                    .size() == 1);
}

TEST_F(Storage, LimitsPerBucketAndNamesThatAreNotPaths)
{
    const Account a = account(QStringLiteral("storage-limits"));
    // The largest size a bucket accepts, with a type it allows. An allowed type matters: with a
    // wrong one the upload could be refused for its type, and the size rule would go untested.
    struct Limit {
        QString bucket;
        qint64 bytes;
        QByteArray type;
    };
    // The limits are 2 MiB, 48 MiB and 50 MiB, written out in bytes. They have to match the bucket
    // limits the server enforces, so a change there needs one here.
    for (const Limit& limit : {Limit{QStringLiteral("pdf-velmora-avatars"), 2097152, "image/jpeg"},
                               Limit{QStringLiteral("pdf-velmora-vault"), 50331648, "application/octet-stream"},
                               Limit{QStringLiteral("pdf-velmora-library"), 52428800, "application/pdf"}}) {
        // One byte over the limit, for example 2097153 for the avatars, is the smallest body that
        // must be refused. The matching upload of exactly 2097152 bytes below shows that the limit
        // itself is still allowed.
        const HttpResult over = upload(limit.bucket, a.id + QStringLiteral("/big"), QByteArray(limit.bytes + 1, 'x'), a.token, limit.type);
        EXPECT_EQ(over.status, 413) << limit.bucket.toStdString();
        EXPECT_EQ(statusCode(over), QStringLiteral("413")) << limit.bucket.toStdString();
    }
    EXPECT_EQ(upload(QStringLiteral("pdf-velmora-avatars"), a.id + QStringLiteral("/avatar.jpg"), QByteArray(2097152, 'x'), a.token, "image/jpeg").status, 200);
    // Sent raw: a client library would clean dot segments out of the path itself.
    for (const QByteArray& name : {QByteArray("//x"), QByteArray("/./x"), QByteArray("/../x"), QByteArray("/a%5Cb"), QByteArray("/tab%09here"),
                                   QByteArray("/x/")}) {
        bool closed = false;
        // Each name starts with its own slash and is joined directly to the owner id, giving for
        // example <id>//x with an empty segment or <id>/../x. The escaped cases decode to a
        // backslash and a tab. Content-Length is 1 for the single body byte x, so the name is the
        // only thing wrong with the request.
        const QByteArray answer = client->rawExchange(server->origin(),
                                                      "POST /storage/v1/object/pdf-velmora-vault/" + a.id.toLatin1() + name +
                                                          " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + server->publishableKey().toLatin1() +
                                                          "\r\nAuthorization: Bearer " + a.token +
                                                          "\r\nContent-Type: application/octet-stream\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx",
                                                      &closed);
        // Compares the start of the status line, because the raw exchange returns the answer
        // unparsed. The message prints name and answer, since the loop runs through several names.
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << name.constData() << ": " << answer.constData();
    }
}

TEST_F(Storage, ListingShowsFoldersOnceAndPagesInOrder)
{
    const Account a = account(QStringLiteral("storage-list"));
    const QString folder = a.id + QLatin1Char('/') + vault;
    for (const QString& name : {QStringLiteral("snapshots/c.aead"), QStringLiteral("snapshots/a.aead"), QStringLiteral("snapshots/b.aead"),
                                QStringLiteral("snapshots-v2/d.json"), QStringLiteral("objects/e.aead"), QStringLiteral("objects/f.aead")}) {
        // Each object's body is its own relative name, so its size is known without a table:
        // "snapshots/b.aead" has 16 bytes, the number checked in the listing below. The uploads
        // are out of alphabetical order, so a listing in upload order would fail.
        ASSERT_EQ(upload(QStringLiteral("pdf-velmora-vault"), folder + QLatin1Char('/') + name, name.toUtf8(), a.token).status, 200);
    }
    // Keeps the order of the answer, since the comparisons below are about sorting and paging as
    // much as about content.
    const auto names = [](const HttpResult& result) {
        QStringList out;
        for (const QJsonValue& entry : result.json().array()) {
            out.append(entry[QStringLiteral("name")].toString());
        }
        return out;
    };
    const QJsonObject byName{{QStringLiteral("column"), QStringLiteral("name")}, {QStringLiteral("order"), QStringLiteral("asc")}};
    // Sorted by name the folder holds a, b and c. Offset 1 skips a, and limit 2 takes b and c. The
    // prefix has no trailing slash, yet snapshots-v2/d.json must not appear: a prefix names a
    // whole folder, not the beginning of a text.
    const HttpResult page = list(QStringLiteral("pdf-velmora-vault"),
                                 {{QStringLiteral("prefix"), folder + QStringLiteral("/snapshots")}, {QStringLiteral("limit"), 2},
                                  {QStringLiteral("offset"), 1}, {QStringLiteral("sortBy"), byName}},
                                 a.token);
    ASSERT_EQ(page.status, 200) << page.body.toStdString();
    EXPECT_EQ(names(page), (QStringList{QStringLiteral("b.aead"), QStringLiteral("c.aead")}));
    EXPECT_EQ(page.json()[0][QStringLiteral("metadata")][QStringLiteral("size")], QJsonValue(16));
    // Here the prefix ends in a slash and the offset is left out. Both spellings of the prefix
    // have to address the same folder, and the listing has to start at the first entry.
    const HttpResult descending = list(QStringLiteral("pdf-velmora-vault"),
                                       {{QStringLiteral("prefix"), folder + QStringLiteral("/snapshots/")}, {QStringLiteral("limit"), 100},
                                        {QStringLiteral("sortBy"), QJsonObject{{QStringLiteral("column"), QStringLiteral("name")}, {QStringLiteral("order"), QStringLiteral("desc")}}}},
                                       a.token);
    EXPECT_EQ(names(descending), (QStringList{QStringLiteral("c.aead"), QStringLiteral("b.aead"), QStringLiteral("a.aead")}));

    // The owner's folder lists the vault once, as a folder entry.
    const HttpResult owner = list(QStringLiteral("pdf-velmora-vault"),
                                  {{QStringLiteral("prefix"), a.id}, {QStringLiteral("limit"), 1025}, {QStringLiteral("sortBy"), byName}}, a.token);
    // Six objects lie below the owner's folder, but all share the vault segment and collapse into
    // one entry. The size is asserted because the lines below read entry 0.
    ASSERT_EQ(owner.json().array().size(), 1) << owner.body.toStdString();
    EXPECT_EQ(owner.json()[0][QStringLiteral("name")].toString(), vault);
    // A null id and null metadata are what tells a folder entry from an object. Folders have no
    // row of their own, so there is nothing to fill in.
    EXPECT_TRUE(owner.json()[0][QStringLiteral("id")].isNull());
    EXPECT_TRUE(owner.json()[0][QStringLiteral("metadata")].isNull());
    const HttpResult inside = list(QStringLiteral("pdf-velmora-vault"), {{QStringLiteral("prefix"), folder}, {QStringLiteral("sortBy"), byName}}, a.token);
    EXPECT_EQ(names(inside), (QStringList{QStringLiteral("objects"), QStringLiteral("snapshots"), QStringLiteral("snapshots-v2")}));

    // Another user lists nothing of it.
    const Account b = account(QStringLiteral("storage-list-b"));
    EXPECT_EQ(list(QStringLiteral("pdf-velmora-vault"), {{QStringLiteral("prefix"), a.id}}, b.token).json().array().size(), 0);

    // Pruning: the owner's snapshots go, parts and other owners' snapshots stay.
    EXPECT_EQ(remove(QStringLiteral("pdf-velmora-vault"), {folder + QStringLiteral("/snapshots/a.aead")}, b.token).json().array().size(), 0);
    EXPECT_EQ(remove(QStringLiteral("pdf-velmora-vault"), {folder + QStringLiteral("/objects/e.aead")}, a.token).json().array().size(), 0);
    const HttpResult pruned = remove(QStringLiteral("pdf-velmora-vault"),
                                     {folder + QStringLiteral("/snapshots/a.aead"), folder + QStringLiteral("/snapshots-v2/d.json")}, a.token);
    EXPECT_EQ(pruned.status, 200);
    EXPECT_EQ(pruned.json().array().size(), 2);
    // The snapshots folder is still listed because b and c remain. The snapshots-v2 folder is gone
    // with its only object, since a folder exists just as long as something lies in it. The
    // objects folder shows that the refused removal left its parts alone.
    EXPECT_EQ(names(list(QStringLiteral("pdf-velmora-vault"), {{QStringLiteral("prefix"), folder}, {QStringLiteral("sortBy"), byName}}, a.token)),
              (QStringList{QStringLiteral("objects"), QStringLiteral("snapshots")}));
}

TEST_F(Storage, DownloadFaultsAreSeenByARawClient)
{
    const Account a = account(QStringLiteral("storage-faults"));
    // Long enough that a stall after 100,000 bytes leaves 200,000 still to come.
    const QByteArray bytes(300000, 'z');
    const QString name = a.id + QStringLiteral("/") + vault + QStringLiteral("/objects/part.aead");
    ASSERT_EQ(upload(QStringLiteral("pdf-velmora-vault"), name, bytes, a.token).status, 200);
    // The same text serves as request path and as the path a fault is armed for. If the two
    // differed, the fault would not meet this download.
    const QString path = QStringLiteral("/storage/v1/object/authenticated/pdf-velmora-vault/") + name;

    // A stall after 100,000 bytes holds the rest until the control port releases it.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("stall")}, {QStringLiteral("after_bytes"), 100000},
                      {QStringLiteral("path"), path}, {QStringLiteral("scope"), a.email}});
    // storage() returns a finished result, so it cannot show a download that is stuck half way. A
    // reply of its own can be watched while it is still running.
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(server->origin() + path)};
    request.setRawHeader("apikey", server->publishableKey().toLatin1());
    request.setRawHeader("Authorization", "Bearer " + a.token);
    QNetworkReply* reply = manager.get(request);
    // Runs the event loop until the condition holds or the time is up.
    const auto waitUntil = [](const std::function<bool()>& done, int ms) {
        QElapsedTimer elapsed;
        elapsed.start();
        // The network reply only advances while events are processed, so a plain sleep here would
        // receive nothing. Each pass handles events for up to 10 ms and then checks the condition
        // again.
        while (!done() && elapsed.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    };
    // Also stops when the reply has finished, so a download that fails early is reported at once
    // by the next line instead of after 30 seconds.
    waitUntil([reply] { return reply->bytesAvailable() >= 100000 || reply->isFinished(); }, 30000);
    ASSERT_EQ(reply->bytesAvailable(), 100000) << reply->errorString().toStdString();
    // Held there: nothing more arrives while the stall lasts.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(reply->bytesAvailable(), 100000);
    EXPECT_FALSE(reply->isFinished());
    server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), a.email}});
    waitUntil([reply] { return reply->isFinished(); }, 30000);
    // Nothing has been read from the reply so far, so this returns the 100,000 bytes held before
    // the stall together with the 200,000 released after it.
    EXPECT_EQ(reply->readAll().size() + 0, bytes.size());
    reply->deleteLater();

    // A body closed early: fewer bytes than announced.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("truncate")}, {QStringLiteral("after_bytes"), 1000},
                      {QStringLiteral("path"), path}, {QStringLiteral("scope"), a.email}});
    bool closed = false;
    // A network library would report a short body as an error of its own, so the answer is read
    // raw. The request does not ask for the connection to be closed, which makes the close the
    // server's doing.
    const QByteArray raw = client->rawExchange(server->origin(),
                                               "GET " + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + server->publishableKey().toLatin1() +
                                                   "\r\nAuthorization: Bearer " + a.token + "\r\n\r\n",
                                               &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(raw.contains("Content-Length: 300000"));
    // The 4 skips the blank line that ends the headers. What remains is the body: 1000 bytes,
    // although the header announces 300000.
    EXPECT_EQ(raw.size() - (raw.indexOf("\r\n\r\n") + 4), 1000);

    // A HEAD answers the object's length without its bytes.
    const HttpResult head = storage("HEAD", QStringLiteral("object/authenticated/pdf-velmora-vault/") + name, {}, a.token);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.value("content-length"), QByteArray("300000"));
    EXPECT_TRUE(head.body.isEmpty());

    // A delay holds the download's first byte, and that download uses it up.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 1500},
                      {QStringLiteral("path"), path}, {QStringLiteral("scope"), a.email}});
    QElapsedTimer delayed;
    delayed.start();
    // The timer starts before the request, so its reading covers the armed delay of 1500 ms. The
    // second download must stay below that, which shows the fault served one answer only. The full
    // length in both cases shows that a delay loses no bytes.
    EXPECT_EQ(storage("GET", QStringLiteral("object/authenticated/pdf-velmora-vault/") + name, {}, a.token).body.size(), 300000);
    EXPECT_GE(delayed.elapsed(), 1500);
    delayed.restart();
    EXPECT_EQ(storage("GET", QStringLiteral("object/authenticated/pdf-velmora-vault/") + name, {}, a.token).body.size(), 300000);
    EXPECT_LT(delayed.elapsed(), 1500) << "not left armed for the next answer";

    // A row that claims another size than the stored bytes (a fixture): info and download differ.
    server->sql(QStringLiteral("update storage.objects set metadata = jsonb_set(metadata, '{size}', '299999') where name = ?"), {name});
    EXPECT_EQ(storage("GET", QStringLiteral("object/info/authenticated/pdf-velmora-vault/") + name, {}, a.token).json()[QStringLiteral("size")],
              QJsonValue(299999));
    EXPECT_EQ(storage("GET", QStringLiteral("object/authenticated/pdf-velmora-vault/") + name, {}, a.token).body.size(), 300000);
}

} // namespace
