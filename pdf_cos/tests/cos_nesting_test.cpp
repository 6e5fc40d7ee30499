// Guards the one nesting budget: limits that each hold alone must not multiply into a stack
// overflow when arrays, nested loads, decryption and writing nest inside each other.

#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>
#include <functional>
#include <string>

#include "cos_nesting.h"
#include "cos_test_support.h"
#include "crypto/security_handler_access.h"
#include "pdf_cos/content_stream_parser.h"
#include "pdf_cos/cos_compactor.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_incremental_updater.h"
#include "pdf_cos/cos_parser.h"
#include "pdf_cos/cos_serializer.h"
#include "test_pdf_builder.h"

namespace pdf {
namespace {

using testing::TestPdfBuilder;
constexpr int kBudget = detail::Nesting::kBudget;

// Runs `work` on a thread whose stack is 1 MiB: an overflow crashes the test program.
void onSmallStack(const std::function<void()>& work)
{
    struct Job {
        const std::function<void()>* work;
        std::exception_ptr failure;
    } job { &work, nullptr };
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, std::size_t { 1 } << 20), 0);
    pthread_t thread;
    const auto run = [](void* argument) -> void* {
        auto* running = static_cast<Job*>(argument);
        try {
            (*running->work)();
        } catch (...) {
            running->failure = std::current_exception();
        }
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    if (job.failure) {
        std::rethrow_exception(job.failure);
    }
}

std::string nested(int depth, const std::string& inner)
{
    return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

// Object k (from 2) holds, `depth` arrays deep, a stream whose /Length is object k + 1: every
// load starts the next one while its arrays are still open.
TestPdfBuilder chainedDeepStreams(int objects, int depth)
{
    TestPdfBuilder file;
    file.object(1, "<< /Type /Catalog /Pages << /Type /Pages /Kids [] /Count 0 >> /Deep 2 0 R >>");
    for (int k = 2; k <= objects; ++k) {
        const std::string stream
            = "<< /Length " + std::to_string(k + 1) + " 0 R >> stream\ndata " + std::to_string(k) + "\nendstream";
        file.object(k, k < objects ? nested(depth, stream) : "6");
    }
    file.table("<< /Size " + std::to_string(objects + 1) + " /Root 1 0 R >>");
    return file;
}

TEST(CosNesting, EveryReaderAndWriterStopsAtTheSameBudget)
{
    const auto parse = [](const std::string& text) { (void)CosParser(byteView(text)).parseObject(); };
    const auto content = [](const std::string& text) { (void)ContentStreamParser::parse(byteView(text + " TJ")); };
    for (const auto& read : { std::function<void(const std::string&)>(parse), std::function<void(const std::string&)>(content) }) {
        EXPECT_NO_THROW(read(nested(kBudget, "1")));
        pdf::testing::expectParseFailure([&] { read(nested(kBudget + 1, "1")); }, "objects nested too deeply", kBudget);
        testing::expectFailure<CosParseException>([&] { (void)read(std::string(100000, '[')); }, "objects nested too deeply");
    }

    const auto deepObject = [](int depth) {
        CosObjectPtr object = std::make_shared<CosString>(Bytes { 'x' });
        for (int i = 0; i < depth; ++i) {
            object = std::make_shared<CosArray>(std::vector<CosObjectPtr> { object });
        }
        return object;
    };
    const auto handler = detail::SecurityHandlerAccess::withKey(PdfCipher::aes128, PdfCipher::aes128, true, 4, Bytes(16, 1));
    const auto keepNothing = [](const CosStream&) { return false; };
    EXPECT_NO_THROW((void)CosSerializer::serialize(*deepObject(kBudget)));
    testing::expectFailure<ArgumentError>([&] { (void)CosSerializer::serialize(*deepObject(kBudget + 1)); }, "nested too deeply to write (does a container contain itself?)");
    EXPECT_NO_THROW((void)handler->encryptObjectGraph(deepObject(kBudget), 1, 0, keepNothing, {}));
    testing::expectFailure<ArgumentError>([&] { (void)handler->encryptObjectGraph(deepObject(kBudget + 1), 1, 0, keepNothing, {}); }, "nested too deeply to encrypt (does a container contain itself?)");
    EXPECT_NO_THROW(handler->decryptObjectGraph(*deepObject(kBudget), 1, 0));
    testing::expectFailure<CosParseException>([&] { (void)handler->decryptObjectGraph(*deepObject(kBudget + 1), 1, 0); }, "object nested too deeply to decrypt");
    EXPECT_EQ(detail::Nesting::used(), 0) << "every level given back, failures included";
}

// A load refused by the budget deep inside another gives null for that path only: the same
// object asked for directly still loads.
TEST(CosNesting, LoadRefusedDeepInsideAnotherIsNotRemembered)
{
    // Deep enough that object 2's arrays fit beside its own load but the load of its /Length does not.
    const auto document = CosDocument::open(chainedDeepStreams(3, kBudget - 2 * detail::Nesting::kLoadCost + 1).bytes());
    const CosObjectPtr two = document->getObject(2, 0);
    ASSERT_TRUE(two->is<CosArray>());
    EXPECT_NE(document->getObject(2, 0), two) << "read cut short, so read again";
    EXPECT_EQ(document->getObject(3, 0)->to<CosInteger>().value(), 6);
}

// The file of the fault: a stream 255 arrays deep whose /Length starts another such load, a
// hundred times over, crashed an 8 MiB stack. Everything the layer does with it now fits in 1 MiB.
TEST(CosNesting, DeepestMixFitsInOneMebibyteOfStack)
{
    std::vector<Bytes> files;
    for (const int depth : { 255, 200, 120, 20, 0 }) {
        files.push_back(chainedDeepStreams(100, depth).bytes());
    }
    // The same objects added to an encrypted file, so that decryption and re-encryption nest too.
    files.push_back([] {
        const auto document = CosDocument::open(pdf::testing::readFixture("engine/crypto/r4_aes128.pdf"));
        CosIncrementalUpdater updater(document);
        const std::int64_t first = updater.nextObjectNumber();
        for (int k = 0; k < 40; ++k) {
            const std::string stream = "<< /Length " + std::to_string(first + k + 1) + " 0 R /S (secret) >> stream\n"
                "data\nendstream";
            const std::string text = nested(200, stream);
            updater.addObject(CosParser(CosBytes(Bytes(text.begin(), text.end()))).parseObject());
        }
        return updater.save();
    }());
    for (const Bytes& bytes : files) {
        onSmallStack([&] {
            const auto document = CosDocument::open(Bytes(bytes));
            CosIncrementalUpdater updater(document);
            for (const auto& [number, entry] : document->xrefEntries()) {
                const CosObjectPtr object = document->getObject(number, entry.generation);
                if (document->referenceTo(*object) && !object->is<CosNull>()) {
                    updater.markChanged(object);
                }
            }
            const Bytes saved = updater.save();
            (void)CosDocument::open(Bytes(saved))->getObject(2, 0);
            if (!document->securityHandler()) {
                (void)CosCompactor(document).run();
            }
        });
    }
}

} // namespace
} // namespace pdf
