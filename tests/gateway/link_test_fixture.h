#pragma once

#include "gateway_test_env.h"
#include "kiv_communicator.h"

#include <gtest/gtest.h>

#include <memory>

// Each test starts with a fresh certificate set installed in the data folder.
class LinkTest : public testing::Test
{
protected:
    void SetUp() override;

    // A link to host:port whose thread has already been stopped, so that the test makes the
    // connections itself on its own thread; the status list is emptied.
    static std::unique_ptr<KivCommunicator>
    StoppedLink(const QString &host, int port, int deadlineMs = KivCommunicator::kDefaultDeadlineMs);

    CertificateSet m_set;
};

// Bytes whose first three hold their own length, as a frame's size field does.
QByteArray SizedBytes(int size, char fill);
