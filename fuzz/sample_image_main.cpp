// Writes the samples the image corpora grow from:
//   qel_sample_image FILE                     the sample engine image
//   qel_sample_image --runtime APP.zv FILE    APP.zv's bare runtime image
//   qel_sample_image --appended APP.zv FILE   APP.zv packed after program bytes
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_entries.h"

namespace {

bool ReadText(const char* path, std::string* text) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  char chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text->append(chunk, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

bool WriteBytes(const char* path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> image;
  const char* out = nullptr;
  if (argc == 2) {
    image = qel::fuzz::MakeSampleEngineImage();
    out = argv[1];
  } else if (argc == 4 && (std::strcmp(argv[1], "--runtime") == 0 ||
                           std::strcmp(argv[1], "--appended") == 0)) {
    std::string text;
    if (!ReadText(argv[2], &text)) {
      std::fprintf(stderr, "qel_sample_image: cannot read %s\n", argv[2]);
      return 1;
    }
    // The application is named after its file, without its folders.
    const char* name = std::strrchr(argv[2], '/');
    name = name != nullptr ? name + 1 : argv[2];
    image = argv[1][2] == 'r' ? qel::fuzz::MakeSampleRuntimeImage(text, name)
                              : qel::fuzz::MakeSampleAppendedImage(text, name);
    out = argv[3];
  } else {
    std::fprintf(stderr,
                 "usage: qel_sample_image FILE\n"
                 "       qel_sample_image --runtime|--appended APP.zv FILE\n");
    return 2;
  }
  if (image.empty()) return 1;
  return WriteBytes(out, image) ? 0 : 1;
}
