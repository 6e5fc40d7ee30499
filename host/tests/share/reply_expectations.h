#pragma once

#include <channels/method_channel.h>

#include <QString>

#include <gtest/gtest.h>

namespace host::testing {

// A channel call that was refused: its error code and the message the user would read.
inline void expectError(const channels::MethodReply& reply, const QString& code, const QString& message)
{
    ASSERT_EQ(reply.kind, channels::MethodReply::Kind::error);
    EXPECT_EQ(reply.error.code, code);
    EXPECT_EQ(reply.error.message.value_or(QString()), message);
}

} // namespace host::testing
