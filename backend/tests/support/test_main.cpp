#include "support/test_database.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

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
