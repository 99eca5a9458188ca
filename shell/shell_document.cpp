// Loading the appended application image and the document's texts.
#include "shell/shell_document.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <span>

#include "host/appended_image.h"
#include "host/extension_loader.h"
#include "runtime/runtime_errors.h"
#include "shell/gui_runtime_host.h"
#include "shell/shell_dialogs.h"

namespace qel {

namespace {

// LoadFromFile's outcome when the file could neither be mapped nor copied
// into memory.
constexpr int kNoRoomForFile = -2;

// One attempt on one file: 1 loaded, 0 failed (the dialog follows), -1 the
// file is shorter than 4 bytes or cannot be read, kNoRoomForFile (nothing
// more is tried).
int LoadFromFile(QFile* file, GuiRuntimeHost* host) {
  const qint64 size = file->size();
  if (size < 4) return -1;
  // The file's last 4 bytes tell where the image starts; only the image is
  // mapped, not the program before it (tens of megabytes of address space
  // a program under a limit on it may not have). A file that cannot be
  // mapped is read. Where the address space is too small for the mapping,
  // the copy is asked for without an exception: no room for it ends the
  // load with a message, not the program.
  uint8_t last[4];
  if (!file->seek(size - 4) || file->read(reinterpret_cast<char*>(last), 4) != 4) return -1;
  const int64_t start = AppendedImageStart(std::span<const uint8_t, 4>(last), size);
  if (start < 0) return 0;
  const qint64 imageBytes = size - start;
  std::unique_ptr<uchar[]> copy;
  const uchar* bytes = file->map(start, imageBytes);
  if (bytes == nullptr) {
    copy.reset(new (std::nothrow) uchar[static_cast<size_t>(imageBytes)]);
    if (copy == nullptr) return kNoRoomForFile;
    if (!file->seek(start) || file->read(reinterpret_cast<char*>(copy.get()), imageBytes) != imageBytes) {
      return -1;
    }
    bytes = copy.get();
  }
  AppendedImageReader reader;
  int result = 0;
  if (OpenAppendedImageTail(std::span<const uint8_t>(bytes, static_cast<size_t>(imageBytes)), start,
                            &reader)) {
    result = host->LoadApplicationImage(&ReadImageBlock, &SeekImageStream, &reader, size - reader.at) == 0
                 ? 1
                 : 0;
  }
  if (copy == nullptr) file->unmap(const_cast<uchar*>(bytes));
  return result;
}

}  // namespace

QString RunningProgramPath() {
  // /proc/self/exe names the program even when it was started through a
  // link or a relative path.
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  return self.isEmpty() ? QCoreApplication::applicationFilePath() : self;
}

int ShellDocument::LoadAppendedImage(const QString& programPath) {
  loadError_.clear();
  QFile file(programPath.isEmpty() ? RunningProgramPath() : programPath);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  for (;;) {
    const int rc = LoadFromFile(&file, host_);
    if (rc == 1) {
      AfterLoading();
      return 1;
    }
    if (rc == kNoRoomForFile) {
      loadError_ = "Not enough memory to read the application from " +
                   file.fileName().toStdString() + ".";
      return 0;
    }
    if (rc < 0) return 0;
    // An image whose extensions are not all here cannot run: its calls to
    // them would reach other built-ins. Another program would not help.
    if (!host_->MissingExtensions().empty()) {
      ReportMissingExtensions();
      host_->ResetForRetry();
      return 0;
    }
    // The restore may have loaded part of the image: start the next
    // attempt from an empty runtime.
    host_->ResetForRetry();
    if (dialogs_ == nullptr) return 0;
    std::optional<QString> chosen =
        dialogs_->ChooseOpenFile(QStringLiteral("Open"), QString::fromLatin1(kImageFileFilter));
    if (!chosen) return 0;
    file.close();
    file.setFileName(*chosen);
    if (!file.open(QIODevice::ReadOnly)) return 0;
  }
}

void ShellDocument::ReportMissingExtensions() {
  if (dialogs_ == nullptr) return;
  const std::string text =
      MissingExtensionText(host_->MissingExtensions().front(), host_->extensionSearch) +
      ". The application cannot run without it.";
  ShowErrorText(dialogs_, text);
}

void ShellDocument::AfterLoading() {
  // An image saved before its application ran has no standard texts yet:
  // its init handlers run now, so that the title and version can be read.
  // The figures are drawn by the view's first layout, at its size.
  (void)host_->InitInstanceForPainting(Instance());
  BuildAboutText();
  UpdateTitleText();
  std::string title;
  if (host_->GetInstanceTitleText(Instance(), &title) == 0) {
    documentTitle_ = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  }
}

void ShellDocument::AfterLanguageChange() {
  BuildAboutText();
  UpdateTitleText();
  // A language without a title leaves none: the caption says so rather
  // than keep the previous language's.
  documentTitle_ = title_;
}

void ShellDocument::BuildAboutText() {
  aboutText_.clear();
  std::string text;
  if (host_->GetInstanceTitleText(Instance(), &text) == 0) aboutText_ = text + "\r\n";
  aboutText_ += host_->InfoText();
  if (host_->GetInstanceVersionText(Instance(), &text) == 0) aboutText_ += "\r\n" + text;
}

void ShellDocument::UpdateTitleText() {
  std::string text;
  if (host_->GetInstanceTitleText(Instance(), &text) != 0) {
    title_.clear();
    return;
  }
  title_ = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Cut without splitting a surrogate pair.
  if (title_.size() > kMaxTitleUnits) {
    int n = kMaxTitleUnits;
    if (title_.at(n - 1).isHighSurrogate()) --n;
    title_.truncate(n);
  }
}

bool ShellDocument::UpdateViewsIfChanged() {
  if (!host_->InstanceNeedsRedraw(Instance())) return false;
  const int rc = host_->RedrawInstance(Instance());
  return rc == 0 || rc == kResultRepaint;
}

}  // namespace qel
