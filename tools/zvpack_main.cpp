// zvpack app.zv SHELL OUT: packs an application file into a program, a
// copy of the shell program SHELL with the runtime image appended, written
// to OUT and marked executable. The image sits at the end of the file and
// is found through the file's last four bytes: a packed program must not
// be stripped or otherwise rewritten.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "host/zv_packer.h"

namespace {

int ConsoleWrite(qel::EngineContext*, int32_t fd, const uint8_t* bytes, int32_t length,
                 uintptr_t) {
  if (fd != 1 && fd != 2) return qel::kBadFileID;
  std::FILE* stream = fd == 1 ? stdout : stderr;
  // The runtime ends its lines with CR LF, as the shell wants; a terminal
  // wants LF.
  for (int32_t i = 0; i < length; ++i) {
    if (bytes[i] != '\r') std::fputc(bytes[i], stream);
  }
  return 0;
}

bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "zvpack: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: zvpack APP.zv SHELL OUT\n"
               "Writes OUT, a copy of the program SHELL with APP.zv appended as a saved\n"
               "runtime image. Never strip OUT: the image must stay at its end.\n",
               stderr);
    return 2;
  }
  std::vector<uint8_t> text;
  if (!ReadFile(argv[1], &text)) return Fail(std::string("cannot read ") + argv[1]);
  std::vector<uint8_t> shell;
  if (!ReadFile(argv[2], &shell)) return Fail(std::string("cannot read ") + argv[2]);

  qel::PackRequest request;
  request.applicationName = std::filesystem::path(argv[1]).filename().string();
  request.applicationText.assign(text.begin(), text.end());
  request.shell = shell;
  request.infoLine = "Packed from " + request.applicationName + " by zvpack";
  request.services.consoleWrite = &ConsoleWrite;
  std::vector<uint8_t> program;
  const char* stage = "";
  if (int rc = qel::PackApplication(request, &program, &stage); rc != 0) {
    return Fail(std::string(stage) + " of " + argv[1] + " failed with code " +
                std::to_string(rc));
  }

  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  if (!out) return Fail(std::string("cannot write ") + argv[3]);
  out.write(reinterpret_cast<const char*>(program.data()),
            static_cast<std::streamsize>(program.size()));
  out.close();
  if (!out) return Fail(std::string("cannot write ") + argv[3]);
  std::error_code error;
  namespace fs = std::filesystem;
  fs::permissions(argv[3],
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, error);
  if (error) return Fail(std::string("cannot mark ") + argv[3] + " executable");
  return 0;
}
