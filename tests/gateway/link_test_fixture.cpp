/*
 * Sets up link tests by checking and installing the fixture's client certificates, builds links
 * whose own thread is already stopped, and fills byte buffers that carry their own length in the
 * first three bytes.
 */
#include "link_test_fixture.h"

#include "settings_sandbox.h"

void LinkTest::SetUp()
{
    ASSERT_TRUE(m_set.IsValid());
    ASSERT_TRUE(InstallClientCertificates(m_set));
}

std::unique_ptr<KivCommunicator> LinkTest::StoppedLink(const QString &host, int port,
                                                       int deadlineMs)
{
    auto link = std::make_unique<KivCommunicator>(host, port, 0, 10, deadlineMs);
    link->Stop();
    Kiv::TakeStatusMessages();
    return link;
}

QByteArray SizedBytes(int size, char fill)
{
    QByteArray bytes(size, fill);
    // The lowest byte comes first. A size of 300 gives 0x2c, 0x01, 0x00, and the fill byte follows
    // from index 3 on.
    bytes[0] = char(size & 0xff);
    bytes[1] = char((size >> 8) & 0xff);
    bytes[2] = char((size >> 16) & 0xff);
    return bytes;
}
