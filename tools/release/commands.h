#pragma once

#include "release_options.h"

// The commands of kiv_release; each takes the whole command line (argv[1] is its name).
Failure Build(int argc, char **argv);
Failure Show(int argc, char **argv);
Failure Verify(int argc, char **argv);
Failure Keygen(int argc, char **argv);

// Exit statuses of verify beyond the shared ones.
constexpr int kBadSignatureStatus = 3;
constexpr int kNoSignatureStatus = 4;
constexpr int kBadKeyStatus = 5;
