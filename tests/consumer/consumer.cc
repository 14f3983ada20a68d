// Scans the file named by argv[1] with the installed engine and checks the
// status and record counts given as argv[2..5]: interchanges, TA1s, groups,
// transaction sets.
#include <cstdio>
#include <cstdlib>

#include "scanengine/scan_engine.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: consumer file interchanges ta1s groups sets\n");
    return 2;
  }
  scanengine::InterchangeArray interchanges(1);
  scanengine::Ta1Array ta1s(1);
  scanengine::GroupArray groups(1);
  scanengine::TransactionSetArray sets(1);
  scanengine::ScanControlBlock block{};
  scanengine::ScanStatus status =
      scanengine::ScanFile(argv[1], nullptr, interchanges, ta1s, groups, sets, block);
  const long got[] = {static_cast<long>(interchanges.size()) - 1,
                      static_cast<long>(ta1s.size()) - 1, static_cast<long>(groups.size()) - 1,
                      static_cast<long>(sets.size()) - 1};
  std::printf("status %d (%s), engine %s: %ld interchanges, %ld TA1s, %ld groups, %ld sets\n",
              status, scanengine::ScanStatusText(status).c_str(),
              scanengine::ScanEngineVersion(), got[0], got[1], got[2], got[3]);
  if (status != scanengine::StatusNoError) return 1;
  for (int i = 0; i < 4; ++i)
    if (got[i] != std::atol(argv[2 + i])) return 1;
  return 0;
}
