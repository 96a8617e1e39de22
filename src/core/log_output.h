#pragma once

#include <QByteArray>

// Where the console lines of Kiv::Log go: standard output, through the C library's stream that
// the program's own printf lines share, so that both keep their order. While a batch is open
// (Kiv::LogBatch), lines that may wait (debug lines) gather in a fixed buffer and go out ahead
// of the next line that may not, when the last batch closes, when the buffer is full, at exit,
// or, on a fatal signal, from the signal's handler.
namespace LogOutput {

// Writes line (whole lines, or a piece that a later one completes), or keeps it for later when
// mayWait and a batch is open.
void Write(const QByteArray &line, bool mayWait);

void OpenBatch();
// The last close writes what waits.
void CloseBatch();

} // namespace LogOutput
