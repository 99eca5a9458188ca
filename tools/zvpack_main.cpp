// zvpack [--extensions DIR] APP.zv SHELL OUT: packs an application file
// into a program, a copy of the shell program SHELL (zvrun, which carries
// the shell's mark; any other file is refused) with the runtime image
// appended, written to OUT and marked executable. The image sits at the end
// of the file and is found through the file's last four bytes: a packed
// program must not be stripped or otherwise rewritten. The extensions the
// application names are loaded from DIR, else from ZVRuntimeExt beside
// SHELL, as the program will load them; one found in neither fails the
// packing, and so does an image the program could not restore.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/shown_text.h"
#include "host/extension_folder.h"
#include "host/shell_marker.h"
#include "host/zv_packer.h"

namespace {

int ConsoleWrite(qel::EngineContext*, int32_t fd, const uint8_t* bytes, int32_t length,
                 uintptr_t) {
  if (fd != 1 && fd != 2) return qel::kBadFileID;
  std::FILE* stream = fd == 1 ? stdout : stderr;
  if (length > 0 && std::fwrite(bytes, 1, static_cast<size_t>(length), stream) !=
                        static_cast<size_t>(length)) {
    return qel::kIoErr;
  }
  return 0;
}

// A folder opens as a file but fails at the first read, which the stream
// reports by throwing: any failed read is a file that cannot be read.
bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  try {
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;
  }
  return !in.bad();
}

// The text may hold what the application wrote (a load error's message, a
// name from its text): it is written whole, its control characters as
// escapes, which no terminal acts on.
int Fail(const std::string& text) {
  std::fputs("zvpack: ", stderr);
  (void)qel::WriteShownText(text.data(), static_cast<int32_t>(text.size()),
                            [](void*, const char* part, int32_t n) {
                              std::fwrite(part, 1, static_cast<size_t>(n), stderr);
                              return 0;
                            },
                            nullptr);
  std::fputc('\n', stderr);
  return 1;
}

int Pack(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<std::string> extensionFolders;
  int first = 1;
  if (argc == 6 && std::strcmp(argv[1], "--extensions") == 0) {
    std::error_code error;
    extensionFolders.push_back(fs::absolute(argv[2], error).lexically_normal().string());
    first = 3;
  }
  if (argc - first != 3) {
    std::fputs("usage: zvpack [--extensions DIR] APP.zv SHELL OUT\n"
               "Writes OUT, a copy of the program SHELL with APP.zv appended as a saved\n"
               "runtime image. Never strip OUT: the image must stay at its end. The\n"
               "extensions APP.zv names come from DIR, else from ZVRuntimeExt beside SHELL.\n",
               stderr);
    return 2;
  }
  const char* app = argv[first];
  const char* shellPath = argv[first + 1];
  const char* outPath = argv[first + 2];
  std::vector<uint8_t> text;
  if (!ReadFile(app, &text)) return Fail(std::string("cannot read ") + app);
  std::vector<uint8_t> shell;
  if (!ReadFile(shellPath, &shell)) return Fail(std::string("cannot read ") + shellPath);
  // Any other file would make a program that cannot run.
  if (!qel::IsShellProgram(shell)) {
    return Fail(std::string(shellPath) + " is not a shell program (zvrun); nothing written");
  }
  // The program looks for its extensions beside itself; the packer beside
  // the shell it packs.
  std::error_code error;
  const fs::path shellFile = fs::absolute(shellPath, error).lexically_normal();
  extensionFolders.push_back(qel::ExtensionFolderOf(shellFile.string()));

  qel::PackRequest request;
  request.applicationName = fs::path(app).filename().string();
  request.applicationText.assign(text.begin(), text.end());
  request.shell = std::move(shell);
  request.infoLine = "Packed from " + request.applicationName + " by zvpack";
  request.services.consoleWrite = &ConsoleWrite;
  request.extensionFolders = extensionFolders;
  std::vector<uint8_t> program;
  const char* stage = "";
  std::string missing;
  std::string message;
  if (int rc = qel::PackApplication(request, &program, &stage, &missing, &message); rc != 0) {
    if (!missing.empty()) {
      return Fail(std::string(app) + " needs the extension " + missing +
                  ", which is not there; nothing written");
    }
    if (std::strcmp(stage, "restore") == 0) {
      return Fail(std::string("the image of ") + app + " does not restore (code " +
                  std::to_string(rc) + "); nothing written");
    }
    // A load error reads as `qel --zv` prints it: the message and its line.
    if (!message.empty()) return Fail(std::string(app) + ": " + message);
    return Fail(std::string(stage) + " of " + app + " failed with code " + std::to_string(rc));
  }

  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  if (!out) return Fail(std::string("cannot write ") + outPath);
  out.write(reinterpret_cast<const char*>(program.data()),
            static_cast<std::streamsize>(program.size()));
  out.close();
  if (!out) return Fail(std::string("cannot write ") + outPath);
  fs::permissions(outPath,
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, error);
  if (error) return Fail(std::string("cannot mark ") + outPath + " executable");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The copies of the shell program and the runtimes that load and check
  // the image need memory that a limit on the address space may refuse:
  // the packing then ends with a message, before anything is written.
  try {
    return Pack(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail("not enough memory to pack the application; nothing written");
  }
}
