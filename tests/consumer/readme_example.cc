#include <cstdio>
#include "scanengine/scan_engine.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  scanengine::InterchangeArray interchanges(1);  // element 0 stays empty
  scanengine::Ta1Array ta1s(1);
  scanengine::GroupArray groups(1);
  scanengine::TransactionSetArray sets(1);
  scanengine::ScanControlBlock block{};
  scanengine::ScanStatus status =
      scanengine::ScanFile(argv[1], nullptr, interchanges, ta1s, groups, sets, block);
  std::printf("%s: %zu interchanges\n", scanengine::ScanStatusText(status).c_str(),
              interchanges.size() - 1);
  return status == scanengine::StatusNoError ? 0 : 1;
}
