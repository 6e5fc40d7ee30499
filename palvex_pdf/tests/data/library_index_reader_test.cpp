// Guards the strict index reader: which texts are accepted and which failure class each refusal gets.
#include "library_fixtures.h"

#include "palvex_pdf/core/errors.h"

#include <gtest/gtest.h>

namespace app::testing {
namespace {

// One value for success and one for each exception type that read() catches. An exception of
// another type is not mapped to a value: it leaves read() and fails the test.
enum class Outcome { accepted, format, type, unsupported };

// The id is filled in first and the extra text is then appended raw before the closing brace, so
// extra must bring its own leading comma, as in ,"folderId":"...". Name and dates are fixed, which
// leaves the id as the only difference between two plain documents.
std::string documentJson(const QString& id, const QString& extra = {})
{
    return (QStringLiteral(R"({"id":"%1","name":"a.pdf","importedAt":"2024-03-05T14:07:09.120","lastOpenedAt":"2024-03-05T14:07:09.120")").arg(id) +
            extra + QLatin1Char('}'))
        .toStdString();
}

// The parent goes in without quotes, so callers pass either null or an id already wrapped by
// quoted(). The name is not escaped either: the two characters \t in a case below reach the reader
// as a JSON escape for a tab.
std::string folderJson(const QString& id, const QString& name, const QString& parent = QStringLiteral("null"))
{
    return QStringLiteral(R"({"id":"%1","name":"%2","parentId":%3})").arg(id, name, parent).toStdString();
}

std::string quoted(const QString& s) { return ("\"" + s + "\"").toStdString(); }

// Turns the reader's exceptions into a value, so that one table can hold accepted and refused
// texts side by side. The index itself is discarded; its content is checked in the round-trip
// test.
Outcome read(const std::string& text)
{
    try {
        (void)LibraryIndex::read(QByteArray::fromStdString(text));
        return Outcome::accepted;
    } catch (const UnsupportedError& e) {
        // Runs for each unsupported version in the table, so version 5 and the huge number must
        // both give this exact message. A mismatch is reported, but the outcome is still returned
        // and compared.
        EXPECT_EQ(e.message(), QStringLiteral("Versión de biblioteca desconocida"));
        return Outcome::unsupported;
    } catch (const FormatException&) {
        return Outcome::format;
    } catch (const TypeError&) {
        return Outcome::type;
    }
}

TEST(LibraryIndexReaderTest, ClassifiesEveryRule)
{
    const std::string d1 = documentJson(docId(1));
    const std::string d2 = documentJson(docId(2));
    // The content hash differs from the document's own id. The same record is accepted under
    // version 4 and refused under version 3.
    const std::string copy = documentJson(docId(1), QStringLiteral(R"(,"contentHash":"%1")").arg(docId(2)));
    // Refused when the index has no such folder, accepted together with f1, and refused in version
    // 1 even though the reference is well formed.
    const std::string inF1 = documentJson(docId(1), QStringLiteral(R"(,"folderId":"%1")").arg(folderId(1)));
    const std::string f1 = folderJson(folderId(1), QStringLiteral("A"));
    // Alone it has a missing parent; after f1 it is a valid nested folder. Its counterpart
    // f1under2 closes the loop for the cycle case.
    const std::string f2under1 = folderJson(folderId(2), QStringLiteral("B"), QString::fromStdString(quoted(folderId(1))));
    const std::string f1under2 = folderJson(folderId(1), QStringLiteral("A"), QString::fromStdString(quoted(folderId(2))));
    // The version is pasted in raw, so a case can pass 3, 3.0 or a quoted "3". Documents get their
    // brackets here, while folders must bring their own, which lets a case pass {} as a wrong
    // type.
    const auto index = [](const std::string& version, const std::string& documents, const std::string& folders = "[]") {
        return R"({"version":)" + version + R"(,"documents":[)" + documents + "],\"folders\":" + folders + "}";
    };
    // Its dates give a format refusal, while a bare 1 in the list gives a type refusal. Placing
    // the two in either order shows that the first faulty document decides the outcome.
    const std::string badDate = R"({"id":")" + docId(1).toStdString() + R"(","name":"a.pdf","importedAt":"x","lastOpenedAt":"x"})";
    struct Case {
        const char* what;
        std::string text;
        Outcome expected;
    };
    // Several rows sit on either side of a limit: folder names of 120 and 121 characters, ids one
    // digit short at 63 and 31. The huge version is 2^64 - 1, beyond a signed 64-bit integer, yet
    // must still count as unsupported. A plain [] is a type refusal, so the format result for 100
    // nested arrays shows that depth is judged before the top-level type.
    const Case cases[] = {
        {"empty v3", index("3", ""), Outcome::accepted},
        {"v1 without folders key", R"({"version":1,"documents":[)" + d1 + "]}", Outcome::accepted},
        {"v1 naming a folder", R"({"version":1,"documents":[)" + inF1 + "]}", Outcome::format},
        {"v2 needs folders", R"({"version":2,"documents":[]})", Outcome::type},
        {"v4 with a copy", index("4", copy), Outcome::accepted},
        {"v3 with a copy", index("3", copy), Outcome::format},
        {"version 5 before any other rule", R"({"version":5,"documents":7})", Outcome::unsupported},
        {"huge version", index("18446744073709551615", ""), Outcome::unsupported},
        {"version 0", index("0", ""), Outcome::format},
        {"version as text", index("\"3\"", ""), Outcome::format},
        {"version as real", index("3.0", ""), Outcome::format},
        {"no version", R"({"documents":[],"folders":[]})", Outcome::format},
        {"syntax error", R"({"version":3,)", Outcome::format},
        {"duplicate key", R"({"version":3,"version":3,"documents":[],"folders":[]})", Outcome::format},
        {"top level array", "[]", Outcome::type},
        {"documents not array", R"({"version":3,"documents":{},"folders":[]})", Outcome::type},
        {"document not object", index("3", "1"), Outcome::type},
        {"upper-case id", index("3", documentJson(docId(1).toUpper())), Outcome::format},
        {"short id", index("3", documentJson(docId(1).left(63))), Outcome::format},
        {"duplicate documents", index("3", d1 + "," + d1), Outcome::format},
        {"two documents", index("3", d1 + "," + d2), Outcome::accepted},
        {"folder ok", index("3", inF1, "[" + f1 + "]"), Outcome::accepted},
        {"unknown folder of document", index("3", inF1), Outcome::format},
        {"folder id 31 digits", index("3", "", "[" + folderJson(folderId(1).left(31), QStringLiteral("A")) + "]"), Outcome::format},
        {"folder name untrimmed", index("3", "", "[" + folderJson(folderId(1), QStringLiteral(" A")) + "]"), Outcome::format},
        {"folder name dot dot", index("3", "", "[" + folderJson(folderId(1), QStringLiteral("..")) + "]"), Outcome::format},
        {"folder name with tab", index("3", "", "[" + folderJson(folderId(1), QStringLiteral("a\\tb")) + "]"), Outcome::format},
        {"folder name with colon", index("3", "", "[" + folderJson(folderId(1), QStringLiteral("a:b?")) + "]"), Outcome::accepted},
        {"folder name 120", index("3", "", "[" + folderJson(folderId(1), QString(120, QLatin1Char('n'))) + "]"), Outcome::accepted},
        {"folder name 121", index("3", "", "[" + folderJson(folderId(1), QString(121, QLatin1Char('n'))) + "]"), Outcome::format},
        {"duplicate folders", index("3", "", "[" + f1 + "," + f1 + "]"), Outcome::format},
        {"nested folders", index("3", "", "[" + f1 + "," + f2under1 + "]"), Outcome::accepted},
        {"folder cycle", index("3", "", "[" + f1under2 + "," + folderJson(folderId(2), QStringLiteral("B"), QString::fromStdString(quoted(folderId(1)))) + "]"),
         Outcome::format},
        {"folder own parent", index("3", "", "[" + folderJson(folderId(1), QStringLiteral("A"), QString::fromStdString(quoted(folderId(1)))) + "]"),
         Outcome::format},
        {"missing parent", index("3", "", "[" + f2under1 + "]"), Outcome::format},
        {"folders not array", index("3", "", "{}"), Outcome::type},
        {"bad date", index("3", R"({"id":")" + docId(1).toStdString() + R"(","name":"a.pdf","importedAt":"20x4-03-05","lastOpenedAt":"2024-03-05"})"),
         Outcome::format},
        {"deep nesting", std::string(100, '[') + std::string(100, ']'), Outcome::format},
        // Documents are read as the text is parsed; a refusal among them still waits for the
        // rules that come first: the text as a whole, then the version, then the first document.
        {"version 5 after a document of the wrong type", R"({"documents":[1],"version":5,"folders":[]})", Outcome::unsupported},
        {"version 0 after a document of the wrong type", R"({"documents":[1],"version":0,"folders":[]})", Outcome::format},
        {"syntax error after a document of the wrong type", R"({"version":3,"documents":[1],"folders":[)", Outcome::format},
        {"bad date before a document of the wrong type", index("3", badDate + ",1"), Outcome::format},
        {"document of the wrong type before a bad date", index("3", "1," + badDate), Outcome::type},
        {"documents key inside a folder", index("3", d1, "[" + f1.substr(0, f1.size() - 1) + R"(,"documents":[1]})" + "]"), Outcome::accepted},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.text), c.expected) << c.what;
    }
}

TEST(LibraryIndexReaderTest, WrittenTextReadsBackWithItsVersion)
{
    // The document refers to folderId(1), so the same folder has to be written with it; otherwise
    // the reader would refuse the text for an unknown folder.
    const QList<LibraryDocument> plain = {doc(docId(1), QStringLiteral("a.pdf"), folderId(1))};
    const QList<LibraryFolder> folders = {LibraryFolder(folderId(1), QStringLiteral("A"))};
    const LibraryIndex three = LibraryIndex::read(LibraryIndex::text(plain, folders));
    EXPECT_EQ(three.version, 3);
    EXPECT_EQ(three.folders, folders);
    EXPECT_TRUE(three.documents.front().sameRecord(plain.front()));

    // The one added record, with docId(1) as its fourth argument, is enough to raise the written
    // version from 3 to 4.
    const QList<LibraryDocument> withCopy = {plain.front(), doc(docId(2), QStringLiteral("b.pdf"), std::nullopt, docId(1))};
    EXPECT_EQ(LibraryIndex::read(LibraryIndex::text(withCopy, folders)).version, 4);

    // Many documents come back all, in file order.
    QList<LibraryDocument> many;
    // Each number gives its own id, since the reader refuses duplicate documents.
    for (int i = 1; i <= 300; ++i) {
        many.append(doc(docId(i), QStringLiteral("n%1.pdf").arg(i)));
    }
    const LibraryIndex read = LibraryIndex::read(LibraryIndex::text(many, {}));
    // Stops the test on a size mismatch, because the loop below indexes both lists up to
    // many.size().
    ASSERT_EQ(read.documents.size(), many.size());
    for (qsizetype i = 0; i < many.size(); ++i) {
        EXPECT_TRUE(read.documents.at(i).sameRecord(many.at(i))) << i;
    }
    // Compares raw bytes, which fixes the key order and the absence of spaces as well as the
    // version.
    EXPECT_TRUE(LibraryIndex::text(withCopy, folders).startsWith(R"({"version":4,"documents":[)"));
}

} // namespace
} // namespace app::testing
