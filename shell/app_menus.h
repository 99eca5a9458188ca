// The application's own entries in the shell's menu bar: its menus spliced
// after "&Edit", its export and import formats as "Copy As" and "Paste As"
// and its languages as "Language" at the end of the Edit menu, and its plot
// choices as "&Plots". One table maps each generated entry back to the
// declaration it came from; states follow the application's "_menuFlags".
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;

namespace qel {

class GuiRuntimeHost;
struct RuntimeHeader;

// The table holds at most this many entries (separators count): the
// command-id ranges of each kind leave room for 200.
inline constexpr int32_t kMaxAppMenuItems = 256;
// States are kept by the runtime for the first 64 entries of each class.
inline constexpr int32_t kMaxStatefulMenuItems = 64;
// Menu and item texts are cut to 60 bytes, at a character boundary.
inline constexpr int32_t kMaxMenuTextBytes = 60;
// First command ids of each kind.
inline constexpr int32_t kAppItemBase = 11200;
inline constexpr int32_t kLanguageBase = 11400;
inline constexpr int32_t kImportBase = 11600;
inline constexpr int32_t kExportBase = 11800;
inline constexpr int32_t kRemovePlotId = 12000;
inline constexpr int32_t kPlotBase = 12001;

enum class AppMenuKind : int32_t { kItem = 0, kImport = 1, kExport = 2, kLanguage = 3, kPlot = 4 };

struct AppMenuItem {
  int32_t id;      // -1 for a separator
  int32_t value;   // declaration position; -1 for a separator
  AppMenuKind kind;
  QAction* action; // null for a separator
};

// UTF-8 text cut to at most `limit` bytes without splitting a character.
QString MenuText(const char* text, int32_t length, int32_t limit = kMaxMenuTextBytes);

// The hash of the clipboard's bytes that decides when menu states are
// recomputed: each byte rotates the hash left by one and is XORed in,
// sign-extended.
uint32_t ClipboardHash(const QByteArray& bytes);

class AppMenus {
 public:
  explicit AppMenus(GuiRuntimeHost* host) : host_(host) {}
  AppMenus(const AppMenus&) = delete;
  AppMenus& operator=(const AppMenus&) = delete;
  ~AppMenus();

  // Removes what the previous build added (its own list, so that a build
  // finds its menus even when Edit or Figure is gone), then adds the
  // application's entries: menus before `before` (the Figure menu's action,
  // or the end when null), the formats and languages into `edit` when it is
  // given, and "&Plots" when `withPlots`. Each action triggers Run.
  void Build(QMenuBar* bar, QAction* before, QMenu* edit, bool withPlots);
  // Runs the entry with this id: kResultRepaint,
  // kResultLanguageChanged language changed, 0 nothing, else an error code to
  // report.
  [[nodiscard]] int Run(int32_t id);
  // Enabled and checked states of the entries from the runtime, with the
  // clipboard's text.
  void UpdateStates();

  // The plot choice of the figure's context menu, built anew at each call
  // (the previous one goes); the same declarations get the same ids as in
  // "&Plots". Null when no plot can be chosen. The menu stays owned here.
  QMenu* BuildContextPlotsMenu();

  const std::vector<AppMenuItem>& Items() const { return items_; }
  const std::vector<AppMenuItem>& PlotItems() const { return plots_; }
  const std::vector<AppMenuItem>& ContextPlotItems() const { return contextPlots_; }
  // Called after an entry ran, with its result.
  std::function<void(int)> onResult;
  // Called before one of the menus this build added (or one of their
  // submenus) shows, so that its entries show current states.
  std::function<void()> beforeShow;

 private:
  // Takes the previous build's menus out; `now` deletes them at once, else
  // they go when control returns to the event loop.
  void Clear(bool now);
  void ClearContextPlots();
  QAction* AddItem(QMenu* menu, const QString& text, int32_t id, int32_t value, AppMenuKind kind,
                   std::vector<AppMenuItem>* table);
  void AddSeparator(QMenu* menu, AppMenuKind kind, std::vector<AppMenuItem>* table);
  bool Full() const { return static_cast<int32_t>(items_.size()) >= kMaxAppMenuItems; }
  QMenu* BuildPlotsMenu(std::vector<AppMenuItem>* table);
  // A top-level menu of this build, before `before` (at the end when null).
  void InsertOwnMenu(QMenuBar* bar, QAction* before, QMenu* menu);
  // The application's menus, their submenus and items, as declared.
  void BuildApplicationMenus(RuntimeHeader* rt, QMenuBar* bar, QAction* before);
  // Copy As, Paste As and Language at the end of the Edit menu, each when
  // it has entries.
  void AddEditMenuGroups(RuntimeHeader* rt, QMenu* edit);
  void UpdatePlotStates(RuntimeHeader* rt, const std::vector<AppMenuItem>& table);

  GuiRuntimeHost* host_;
  std::vector<AppMenuItem> items_;
  std::vector<AppMenuItem> plots_;
  std::vector<AppMenuItem> contextPlots_;
  QMenu* contextPlotsMenu_ = nullptr;
  std::vector<QMenu*> ownMenus_;     // top-level menus and Edit submenus this build added
  std::vector<QAction*> ownActions_; // their actions in the bars and menus
};

}  // namespace qel
