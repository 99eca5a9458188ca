// Writes the sample engine image to the file named by the first argument.
#include <cstdio>

#include "fuzz/fuzz_entries.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qel_sample_image FILE\n");
    return 2;
  }
  const std::vector<uint8_t> image = qel::fuzz::MakeSampleEngineImage();
  if (image.empty()) return 1;
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) return 1;
  const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
