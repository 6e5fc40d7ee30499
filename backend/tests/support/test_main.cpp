#include "support/test_database.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

extern "C" {

// Read by LeakSanitizer at start-up when the program is built with it; the suppressions add to
// those every test program carries.
const char* __lsan_default_options()
{
    return "suppressions=" VELMORA_SOURCE_DIR "/backend/tests/support/backend_leaks.supp";
}

} // extern "C"

namespace {

// The program's database lives from the first test that asks for it to the end of the program.
class DatabaseEnvironment : public ::testing::Environment {
public:
    void TearDown() override { backend::testing::TestDatabase::dropShared(); }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DatabaseEnvironment);
    return RUN_ALL_TESTS();
}
