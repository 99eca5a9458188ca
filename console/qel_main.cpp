// The console host: runs QEL source from a file, from -e TEXT or from the
// standard input, with standard output and error on the process's streams.
// Exit status 0 when the run ended without error, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console_session.h"

namespace {

constexpr size_t kBlockBytes = size_t{256} << 20;  // engine block until the host can grow it

void WriteTo(void* stream, const char* bytes, size_t length) {
  std::fwrite(bytes, 1, length, static_cast<FILE*>(stream));
}
void WriteOut(void*, const char* bytes, size_t length) { WriteTo(stdout, bytes, length); }
void WriteErr(void*, const char* bytes, size_t length) {
  std::fflush(stdout);
  WriteTo(stderr, bytes, length);
  std::fflush(stderr);
}

bool ReadAll(FILE* f, std::string* text) {
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
  return std::ferror(f) == 0;
}

int Usage() {
  std::fputs("usage: qel [FILE | -e TEXT | -]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string text;
  if (argc == 3 && std::strcmp(argv[1], "-e") == 0) {
    text = argv[2];
  } else if (argc == 2 && std::strcmp(argv[1], "-") != 0 && argv[1][0] == '-') {
    return Usage();
  } else if (argc == 2 && std::strcmp(argv[1], "-") != 0) {
    FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
      std::fprintf(stderr, "qel: cannot open %s\n", argv[1]);
      return 2;
    }
    bool ok = ReadAll(f, &text);
    std::fclose(f);
    if (!ok) return 2;
  } else if (argc == 1 || argc == 2) {
    if (!ReadAll(stdin, &text)) return 2;
  } else {
    return Usage();
  }
  qel::ConsoleSession session(kBlockBytes, WriteOut, WriteErr, nullptr);
  if (session.status() != 0) {
    std::fprintf(stderr, "qel: the engine could not be set up (%d)\n", session.status());
    return 1;
  }
  int rc = session.Run(text.data(), text.size());
  std::fflush(stdout);
  return rc == 0 ? 0 : 1;
}
