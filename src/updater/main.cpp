// kiv_update: one update run of the product, then exit status 0 whatever happened; the console
// lines tell the outcome. Takes no arguments.
#include "journal_console.h"
#include "kiv_update_controller.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    JournalConsole::PrefixStdoutForJournal();
    // Whoever reads the console through a pipe sees each step as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    KivUpdateController controller;
    controller.Run();
    return 0;
}
