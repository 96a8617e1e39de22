// Entry point of every test program. Each process gets a fresh temporary folder as its system
// settings location (Qt reads XDG_CONFIG_DIRS once, on first use), so no test reads or writes the
// machine's own settings, and a QCoreApplication exists before any network object.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    QTemporaryDir systemConfig;
    if (!systemConfig.isValid())
        return 2;
    setenv("XDG_CONFIG_DIRS", systemConfig.path().toLocal8Bit().constData(), 1);

    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
