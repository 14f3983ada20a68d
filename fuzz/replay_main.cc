// Replays kept fuzz inputs without libFuzzer, so that the ordinary test runs
// (also with g++) catch a past crash again. Linked with one fuzz target's
// LLVMFuzzerTestOneInput, it runs the target once on every file named on the
// command line and on every file of every folder named there, a folder's
// files in name order. Each input is handed over in a heap block of exactly
// its size, as libFuzzer does, so that a sanitizer sees a read past its end.
// A broken property stops the process as it does under the fuzzer; the input
// named last on the standard error is the one. Exits 1 when an argument names
// neither a folder nor a file, or when there was no input at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The inputs an argument names, in order; false when it names neither a
// folder nor a regular file.
bool Inputs(const fs::path& name, std::vector<fs::path>* inputs) {
  std::error_code error;
  if (fs::is_regular_file(name, error)) {
    inputs->push_back(name);
    return true;
  }
  if (!fs::is_directory(name, error)) return false;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(name, error))
    if (entry.is_regular_file()) files.push_back(entry.path());
  if (error) return false;
  std::sort(files.begin(), files.end());
  inputs->insert(inputs->end(), files.begin(), files.end());
  return true;
}

bool ReadInput(const fs::path& name, std::string* bytes) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!Inputs(argv[i], &inputs)) {
      std::fprintf(stderr, "replay: no folder or file '%s'\n", argv[i]);
      return 1;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 1;
  }
  std::string bytes;
  for (const fs::path& input : inputs) {
    if (!ReadInput(input, &bytes)) {
      std::fprintf(stderr, "replay: cannot read '%s'\n", input.string().c_str());
      return 1;
    }
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", input.string().c_str(), bytes.size());
    std::fflush(stderr);
    // new[] of 0 bytes still gives a valid pointer, as libFuzzer passes.
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
  }
  std::fprintf(stderr, "replay: %zu inputs passed\n", inputs.size());
  return 0;
}
