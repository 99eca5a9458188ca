// Packing an application file into a program.
#include "host/zv_packer.h"

#include "engine/value/error_codes.h"
#include "host/appended_image.h"
#include "host/extension_loader.h"
#include "host/shell_runtime.h"
#include "runtime/consistency_check.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_image.h"
#include "runtime/zv_loading.h"

namespace qel {

// Builds the program in memory: one runtime loads the application, its image is saved behind a
// copy of the shell, and a second runtime restores it as a test. `*stage` is set before each step,
// so after an error it names the step that failed. From "save" on, `*program` has been overwritten
// even when the call fails.
int PackApplication(const PackRequest& request, std::vector<uint8_t>* program,
                    const char** stage, std::string* missing, std::string* message) {
  // Each runtime below loads the extensions into its own host's registry.
  ExtensionSearch search{nullptr, request.extensionFolders, {}};
  // Hands rc back unchanged so that it can wrap a return; `missing` receives only the first
  // extension not found and stays untouched when there is none.
  const auto noteMissing = [&search, missing](int rc) {
    if (missing != nullptr && !search.missing.empty()) *missing = search.missing.front();
    return rc;
  };
  const size_t memMax = request.memMax != 0 ? request.memMax : kDefaultMemMax;
  *stage = "create";
  ReservedRuntimeHost host(kDefaultMemMin, memMax);
  ShellLibraryTables tables;
  if (int rc = CreateShellRuntime(&host, request.services, &tables); rc != 0) return rc;
  // Needed before the load, which reaches the registry through `search`.
  search.registry = &host.extensions;

  *stage = "load";
  int32_t instance = -1;
  bool wasDataFile = false;
  const std::string& text = request.applicationText;
  // The length is passed on as int32_t, so a longer text is refused before the cast.
  if (text.size() > INT32_MAX) return kErrExhaustedRsrc;
  const ApplicationText source = {.name = request.applicationName.c_str(),
                                  .sourceName = request.applicationName.c_str(),
                                  .text = text.data(),
                                  .length = static_cast<int32_t>(text.size()),
                                  .extension = &LoadExtensionFromFolders,
                                  .context = &search};
  if (int rc = LoadApplicationText(&host.runtime, source, &instance, nullptr, &wasDataFile);
      rc != 0) {
    // Worded while the runtime still knows where the error happened.
    if (message != nullptr) *message = GetRuntimeErrorMessage(host.runtime, rc);
    return noteMissing(rc);
  }
  *stage = "check";
  (void)CheckApplicationConsistency(host.runtime, 0);

  *stage = "save";
  // Replaces whatever the vector held; the shell's bytes must be in place before the writer adds
  // the image.
  program->assign(request.shell.begin(), request.shell.end());
  AppendedImageWriter writer{program};
  RuntimeImageSave save;
  // The limit is stored in 32 bits: the default gives 134,217,728, and anything above
  // 4,294,967,295 is stored as that value.
  save.hostValue = static_cast<uint32_t>(memMax > UINT32_MAX ? UINT32_MAX : memMax);
  save.hostText = request.infoLine.data();
  save.hostTextLength = static_cast<int32_t>(request.infoLine.size());
  save.discardHistory = true;
  save.write = &WriteImageItem;
  save.position = &AppendedImageWriterPosition;
  save.user = &writer;
  const int rc = SaveRuntimeImage(&host.runtime, save);
  // kResultRepaint does not count as a failed save; the writer's own flag is still tested after
  // it.
  if (rc != 0 && rc != kResultRepaint) return rc;
  if (!writer.ok) return kIoErr;

  // The program must be able to restore what was written: the image is
  // restored once in a runtime made as the shell makes it.
  *stage = "restore";
  ReservedRuntimeHost check(kDefaultMemMin, memMax);
  ShellLibraryTables checkTables;
  if (int code = CreateShellRuntime(&check, request.services, &checkTables); code != 0) {
    return code;
  }
  // `search` still points at the first host's registry; the extensions restored now belong to the
  // second.
  search.registry = &check.extensions;
  return noteMissing(
      RestoreAppendedImage(&check.runtime, *program, &LoadExtensionFromFolders, &search, nullptr));
}

}  // namespace qel
